// Loader files and the "_K1" sibling: which files the job may open for the
// image's key, and whether they are there.
#include <cstdio>

#include "image_set.h"
#include "paths.h"

namespace odmtool {
namespace {

const char kKey1Loader[] = "PELLAN.vdh";
const char kKey2Loader[] = "PELLAN_key2.vdh";

// Loads one loader; false when it is missing.
bool AddLoader(const std::string& dir, const char* name, ImageSetReport& r) {
  FileCheck f;
  f.role = std::string("loader ") + name;
  f.path = JoinPath(dir, name);
  std::string text;
  f.readable = ReadWholeFile(f.path, text);
  if (!f.readable) return false;
  f.hex = InspectHexText(text, HexReadOptions{});
  if (f.hex.sections.empty()) {
    r.damage.push_back(f.role + " holds no records");
  }
  for (const HexSection& s : f.hex.sections) {
    for (int line : s.checksumErrorLines) {
      r.damage.push_back(f.role + ": record checksum wrong at line " + std::to_string(line));
    }
    for (int line : s.syntaxErrorLines) {
      r.damage.push_back(f.role + ": malformed record at line " + std::to_string(line));
    }
    if (!s.endRecord) r.damage.push_back(f.role + ": no end record");
  }
  r.loaders.push_back(std::move(f));
  return true;
}

void CheckSibling(ImageSetReport& r) {
  r.siblingPath = SiblingPath(r.main.path);
  if (r.siblingPath.empty()) {
    r.notes.push_back("the image path has no '.': KEY1 hardware refuses this KEY2 image");
    return;
  }
  FILE* file = std::fopen(r.siblingPath.c_str(), "rb");
  r.siblingPresent = file != nullptr;
  if (!r.siblingPresent) {
    r.notes.push_back("no _K1 sibling: KEY1 hardware refuses this KEY2 image");
    return;
  }
  int first = std::fgetc(file);
  std::fclose(file);
  r.siblingMarker = first == '#' || first == '*' ? static_cast<char>(first) : 0;
  if (r.siblingMarker != '#') {
    r.warnings.push_back("the _K1 sibling " + r.siblingPath +
                         " is not a KEY1 image: KEY1 hardware refuses the set");
  }
}

}  // namespace

void CheckLoaders(const ImageSetPaths& paths, ImageSetReport& r) {
  char key = r.main.hex.marker;
  if (!r.main.readable || key == 0) return;
  if (key == '*') CheckSibling(r);
  if (paths.loaderDir.empty()) {
    r.notes.push_back("loader files not checked (no loader folder given)");
    return;
  }
  const char* needed = key == '*' ? kKey2Loader : kKey1Loader;
  if (!AddLoader(paths.loaderDir, needed, r)) {
    r.refusals.push_back(std::string("loader ") + JoinPath(paths.loaderDir, needed) +
                         " is missing; a phone with the image's key needs it");
  }
  // KEY1 hardware flashing the _K1 image, and phones of unknown key, take
  // the KEY1 loader even for a KEY2 image.
  if (key == '*' && !AddLoader(paths.loaderDir, kKey1Loader, r)) {
    r.warnings.push_back(std::string("loader ") + JoinPath(paths.loaderDir, kKey1Loader) +
                         " is missing; KEY1 phones and phones of unknown key need it");
  }
}

}  // namespace odmtool
