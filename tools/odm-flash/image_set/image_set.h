// The pre-flight check of an image set: what the flash job would refuse,
// what is damaged in ways the job does not notice, and what the transfer
// will cost. Used by `inspect` and, for its refusals, by `flash`.
#ifndef ODM_FLASH_TOOL_IMAGE_SET_H
#define ODM_FLASH_TOOL_IMAGE_SET_H

#include <string>
#include <vector>

#include "image_set/hex_inspect.h"

namespace odmtool {

constexpr int kBaudRate = 115200;
constexpr double kLineBytesPerSecond = kBaudRate / 10.0;  // 8 data bits, start and stop bit

struct ImageSetPaths {
  std::string image;
  std::string loaderDir;  // may be empty: loaders not checked
  std::string lang;       // may be empty: none
  std::string flex;       // may be empty: none
};

struct FileCheck {
  std::string role;  // "main image", "LANGUAGE", "FLEX", "loader PELLAN.vdh", "_K1 image"
  std::string path;
  bool readable = false;
  std::string problem;  // why it was not read: "is a directory, not a file", ...
  char firstChar = 0;   // first character that is not blank
  HexFile hex;
};

// One thing the check found, tied to a file and a line where it can be.
struct Finding {
  std::string file;  // "" for the set as a whole
  int line = 0;      // 0: not one line
  std::string what;
  // "file:line: what", "file: what" or "what".
  std::string Text() const;
};

struct ImageSetReport {
  FileCheck main;
  FileCheck lang;  // path empty when none was given
  FileCheck flex;
  std::vector<FileCheck> loaders;  // the loaders this key may need
  FileCheck sibling;               // the "_K1" image, for a KEY2 image; path "" when none
  bool siblingPresent = false;
  char siblingMarker = 0;
  size_t wireBytes = 0;  // estimated bytes on the line, both directions
  double transferSeconds = 0;
  std::vector<Finding> refusals;  // the job would stop on these, or flash the wrong thing
  std::vector<Finding> damage;    // bad records the job would send anyway
  std::vector<Finding> warnings;
  std::vector<Finding> notes;

  // A file of the set is there but no regular file (a FIFO, a device, a
  // folder): the library could wait on it for ever, so not even --force
  // sends the set.
  bool notAFile = false;

  bool Refused() const { return !refusals.empty(); }
  bool Clean() const { return refusals.empty() && damage.empty(); }
  // Refusals and damage: what stops `flash` unless --force.
  std::vector<Finding> Problems() const;
};

// Name of a section code in a main image or FLEX file ("AMSS", "FLEX_FS").
std::string SectionName(int code);

// The library's "_K1" sibling of an image path, or "" when it has none.
std::string SiblingPath(const std::string& image);

ImageSetReport CheckImageSet(const ImageSetPaths& paths);

// A fingerprint of the files a job may read for this set (the images, both
// loaders, the "_K1" sibling): their paths, kinds, sizes and contents. Two
// equal fingerprints mean the same bytes in the same files. "" when a file
// of the set is no regular file: nothing may vouch for such a set.
std::string SetFingerprint(const ImageSetPaths& paths);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_IMAGE_SET_H
