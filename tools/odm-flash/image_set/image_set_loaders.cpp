// Loader files: which files the job may open for the image's key, whether
// they are there, and whether they are loaders at all.
#include <filesystem>

#include "image_set/image_set.h"
#include "paths/paths.h"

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
  f.readable = ReadWholeFile(f.path, text, &f.problem);
  if (!f.readable) {
    std::error_code failed;
    if (!std::filesystem::exists(f.path, failed)) return false;
    r.refusals.push_back({f.path, 0, "the loader " + f.problem});
    r.loaders.push_back(std::move(f));
    return true;
  }
  f.hex = InspectHexText(text, HexReadOptions{});
  size_t first = text.find_first_not_of(" \t\r\n");
  f.firstChar = first == std::string::npos ? 0 : text[first];
  if (f.firstChar == '#' || f.firstChar == '*') {
    r.refusals.push_back({f.path, 1, "a main image (key marker), not a loader"});
  } else if (f.hex.sections.empty()) {
    r.refusals.push_back({f.path, 0, "the loader holds no records"});
  }
  for (const HexSection& s : f.hex.sections) {
    std::string where = " (" + f.role + ")";
    if (s.code >= 0) {
      r.refusals.push_back(
          {f.path, s.line, "a section marker in a loader: an image, not a loader"});
    }
    for (int line : s.checksumErrorLines) {
      r.damage.push_back({f.path, line, "record checksum wrong" + where});
    }
    for (int line : s.syntaxErrorLines) {
      r.damage.push_back({f.path, line, "malformed record or text outside a record" + where});
    }
    if (!s.endRecord) r.damage.push_back({f.path, s.line, "no end record" + where});
  }
  r.loaders.push_back(std::move(f));
  return true;
}

}  // namespace

void CheckLoaders(const ImageSetPaths& paths, ImageSetReport& r) {
  char key = r.main.hex.marker;
  if (!r.main.readable || key == 0) return;
  if (paths.loaderDir.empty()) {
    r.notes.push_back({"", 0, "loader files not checked (no loader folder given)"});
    return;
  }
  const char* needed = key == '*' ? kKey2Loader : kKey1Loader;
  if (!AddLoader(paths.loaderDir, needed, r)) {
    r.refusals.push_back({JoinPath(paths.loaderDir, needed), 0,
                          "the loader is missing; a phone with the image's key needs it"});
  }
  // KEY1 hardware flashing the _K1 image, and phones of unknown key, take
  // the KEY1 loader even for a KEY2 image.
  if (key == '*' && !AddLoader(paths.loaderDir, kKey1Loader, r)) {
    r.warnings.push_back({JoinPath(paths.loaderDir, kKey1Loader), 0,
                          "the loader is missing; KEY1 phones and phones of unknown key need it"});
  }
}

}  // namespace odmtool
