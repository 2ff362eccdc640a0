// The pre-flight check of an image set, file by file.
#include "image_set/image_set.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include "paths/paths.h"

namespace odmtool {
namespace {

constexpr int kMainSections = 7;
constexpr int kFlexFsCode = 8;
// Framing, address and check bytes of one write request, plus its answer.
constexpr size_t kBlockOverheadBytes = 9 + 12;
// Block count and per-block exchange size of a partition-table erase, used only for the note at
// the end of EstimateTransfer.
constexpr size_t kEraseBlocks = 4096 - 189;
constexpr size_t kEraseExchangeBytes = 24;

// At most two ints into a 128-byte buffer; longer output is cut, and a one-conversion format
// ignores b.
std::string Format(const char* format, int a, int b = 0) {
  char buffer[128];
  std::snprintf(buffer, sizeof(buffer), format, a, b);
  return buffer;
}

// For example "(FLEX, section ;08 FLEX_FS)". It is appended to messages whose file and line
// already sit in the Finding.
std::string Where(const FileCheck& f, const HexSection& s) {
  std::string name =
      s.code >= 0 ? Format("section ;%02X ", s.code) + SectionName(s.code) : std::string("records");
  return "(" + f.role + ", " + name + ")";
}

// Damage inside a section: checksums, syntax, the end record.
void CheckSection(const FileCheck& f, const HexSection& s, ImageSetReport& r) {
  // Each bad line becomes its own Finding at that line; a missing end record, and records after
  // it, are reported at the section's own line.
  for (int line : s.checksumErrorLines) {
    r.damage.push_back({f.path, line, "record checksum wrong " + Where(f, s)});
  }
  for (int line : s.syntaxErrorLines) {
    r.damage.push_back({f.path, line, "malformed record or text outside a record " + Where(f, s)});
  }
  if (!s.endRecord) r.damage.push_back({f.path, s.line, "no end record " + Where(f, s)});
  if (s.recordsAfterEnd > 0) {
    r.warnings.push_back({f.path, s.line,
                          std::to_string(s.recordsAfterEnd) +
                              " records after the end record are not sent " + Where(f, s)});
  }
}

// Role and path are set before reading so refusals can name the file; on failure, problem holds
// ReadWholeFile's reason and hex stays empty.
bool LoadFile(FileCheck& f, const std::string& role, const std::string& path, bool keyMarker) {
  f.role = role;
  f.path = path;
  std::string text;
  f.readable = ReadWholeFile(path, text, &f.problem);
  if (!f.readable) return false;
  // firstChar is the first character that is not a blank, tab or line end, and 0 for an all-blank
  // text. CheckPlainImage uses it to spot a key marker, because plain reads do not parse one.
  size_t first = text.find_first_not_of(" \t\r\n");
  f.firstChar = first == std::string::npos ? 0 : text[first];
  f.hex = InspectHexText(text, HexReadOptions{keyMarker, false});
  return true;
}

// True only for a path that was not read, exists and is not a regular file, such as a directory.
// The error_code overloads keep a failing query from throwing, and a failed exists() yields false.
bool NotAFile(const FileCheck& f) {
  std::error_code failed;
  return !f.readable && !f.path.empty() && std::filesystem::exists(f.path, failed) &&
         !std::filesystem::is_regular_file(f.path, failed);
}

// Returns the first section with that code; the pointer stays valid only while f.hex is unchanged.
const HexSection* FindCode(const FileCheck& f, int code) {
  for (const HexSection& s : f.hex.sections) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

// The seven sections of a main image (or of its _K1 sibling) in order.
void CheckMainSections(const FileCheck& f, ImageSetReport& r) {
  int index = 0;
  for (const HexSection& s : f.hex.sections) {
    // Records before the first marker are both warned of and checked for damage, but take no
    // index.
    if (s.code < 0) {
      r.warnings.push_back(
          {f.path, s.line,
           std::to_string(s.records) + " records before the first section marker are not sent"});
      CheckSection(f, s, r);
      continue;
    }
    ++index;
    if (index > kMainSections) {
      r.warnings.push_back({f.path, s.line, "beyond the seven sections, not sent " + Where(f, s)});
      continue;
    }
    // index counts coded sections only: ;01 ;02 ;04 gives "section 3 has code 04, expected 03
    // (QCSBL)", and the end check then names the OEMSBL header as missing.
    if (s.code != index) {
      r.damage.push_back({f.path, s.line,
                          Format("section %d has code %02X", index, s.code) +
                              Format(", expected %02X (", index) + SectionName(index) + ")"});
    }
    CheckSection(f, s, r);
  }
  if (index < kMainSections) {
    r.refusals.push_back({f.path, 0,
                          "the " + SectionName(index + 1) + " section is missing (only " +
                              std::to_string(index) + " of 7 sections); the job stops there"});
  }
}

// A file without a key marker in the main image's slot: say what it is.
std::string NotAMainImage(const FileCheck& f) {
  // The order of tests decides the wording: a ;08 section names the file a FLEX file even when a
  // ;01 section is present too.
  if (const HexSection* flexFs = FindCode(f, kFlexFsCode)) {
    return "a FLEX file (it carries a FLEX_FS section ;08 at line " + std::to_string(flexFs->line) +
           "), not a main image";
  }
  if (FindCode(f, 1) != nullptr) {
    return "no key marker '#' or '*' before its sections: an image of an old format (the job "
           "refuses it)";
  }
  return "plain records without a key marker or sections: a LANGUAGE, FLEX or loader file, not "
         "a main image";
}

void CheckMain(ImageSetReport& r, const std::string& path) {
  if (!LoadFile(r.main, "main image", path, true)) {
    r.refusals.push_back({path, 0, "the main image " + r.main.problem});
    return;
  }
  if (r.main.hex.marker == 0) {
    r.refusals.push_back({path, 0, NotAMainImage(r.main)});
    return;
  }
  if (r.main.hex.markerLineSemicolon) {
    r.damage.push_back(
        {path, 1, "the key marker line holds ';', which the job takes for a section marker"});
  }
  CheckMainSections(r.main, r);
}

// LANGUAGE and FLEX: the image's records from the file's start; a FLEX file
// may carry a FLEX_FS section behind them.
void CheckPlainImage(FileCheck& f, const std::string& role, const std::string& path,
                     ImageSetReport& r) {
  // An empty path means the image is not in the set: no finding is made and f stays empty.
  if (path.empty()) return;
  if (!LoadFile(f, role, path, false)) {
    r.refusals.push_back({path, 0, "the " + role + " image " + f.problem});
    return;
  }
  // A key marker or a ;01 section marks a main image given in the wrong slot, and the file's
  // checks stop there.
  if (f.firstChar == '#' || f.firstChar == '*' || FindCode(f, 1) != nullptr) {
    r.refusals.push_back(
        {path, 0, "a main image (key marker or section ;01), not a " + role + " image"});
    return;
  }
  if (role == "LANGUAGE" && FindCode(f, kFlexFsCode) != nullptr) {
    r.refusals.push_back({path, FindCode(f, kFlexFsCode)->line,
                          "a FLEX file (it carries a FLEX_FS section ;08), not a LANGUAGE image"});
    return;
  }
  const auto& sections = f.hex.sections;
  // A readable file without a single record is refused rather than sent empty.
  if (sections.empty()) {
    r.refusals.push_back({path, 0, "the " + role + " image holds no records"});
    return;
  }
  CheckSection(f, sections[0], r);
  for (size_t i = 1; i < sections.size(); ++i) {
    // Only a ;08 section directly behind the leading records is checked for FLEX; every other
    // later section is warned of as not sent.
    if (role == "FLEX" && i == 1 && sections[i].code == kFlexFsCode) {
      CheckSection(f, sections[i], r);
    } else {
      r.warnings.push_back(
          {path, sections[i].line, "not sent by the job " + Where(f, sections[i])});
    }
  }
}

// Compares the three path strings as given, pair by pair (main/LANGUAGE, main/FLEX,
// LANGUAGE/FLEX). A pair is skipped when its first path is empty, so two omitted images are no
// duplicate.
void CheckSameFile(const ImageSetPaths& paths, ImageSetReport& r) {
  const std::pair<const char*, const std::string*> slots[] = {
      {"main image", &paths.image}, {"LANGUAGE", &paths.lang}, {"FLEX", &paths.flex}};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = i + 1; j < 3; ++j) {
      if (!slots[i].second->empty() && *slots[i].second == *slots[j].second) {
        r.refusals.push_back({*slots[i].second, 0,
                              std::string("the same file is given as ") + slots[i].first +
                                  " and as " + slots[j].first});
      }
    }
  }
}

}  // namespace

std::string Finding::Text() const {
  if (file.empty()) return what;
  return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what;
}

// Refusals come first, then damage; warnings and notes are not included.
std::vector<Finding> ImageSetReport::Problems() const {
  std::vector<Finding> all = refusals;
  all.insert(all.end(), damage.begin(), damage.end());
  return all;
}

std::string SectionName(int code) {
  static const std::map<int, std::string> kNames = {
      {1, "partition table"}, {2, "QCSBL header"}, {3, "QCSBL"}, {4, "OEMSBL header"},
      {5, "OEMSBL"},          {6, "AMSS header"},  {7, "AMSS"},  {8, "FLEX_FS"}};
  auto it = kNames.find(code);
  return it == kNames.end() ? "unknown" : it->second;
}

std::string SiblingPath(const std::string& image) {
  // The library's rule: the last '.' of the whole path, not at its start,
  // in a path shorter than its 512-byte buffer.
  size_t dot = image.rfind('.');
  if (dot == std::string::npos || dot == 0 || image.size() + 3 >= 512) return std::string();
  return image.substr(0, dot) + "_K1" + image.substr(dot);
}

void CheckLoaders(const ImageSetPaths& paths, ImageSetReport& r);
void CheckSibling(ImageSetReport& r);
void EstimateTransfer(ImageSetReport& r);

ImageSetReport CheckImageSet(const ImageSetPaths& paths) {
  ImageSetReport r;
  // Runs before any read, so a duplicate is reported even when the file cannot be read.
  CheckSameFile(paths, r);
  CheckMain(r, paths.image);
  CheckPlainImage(r.lang, "LANGUAGE", paths.lang, r);
  CheckPlainImage(r.flex, "FLEX", paths.flex, r);
  // Only a readable image with marker '*' gets its _K1 sibling checked; a '#' image is not checked
  // for one.
  if (r.main.readable && r.main.hex.marker == '*') CheckSibling(r);
  CheckLoaders(paths, r);
  EstimateTransfer(r);
  // Gathered last, after every FileCheck, including the sibling and the loaders, has been filled.
  // A slot with an empty path counts as false.
  r.notAFile = NotAFile(r.main) || NotAFile(r.lang) || NotAFile(r.flex) || NotAFile(r.sibling);
  for (const FileCheck& loader : r.loaders) r.notAFile = r.notAFile || NotAFile(loader);
  return r;
}

void CheckSibling(ImageSetReport& r) {
  std::string path = SiblingPath(r.main.path);
  // SiblingPath returns "" for a path such as "image", or one of 509 or more characters.
  if (path.empty()) {
    r.notes.push_back(
        {r.main.path, 0, "no '.' in the path: KEY1 hardware refuses this KEY2 image"});
    return;
  }
  r.siblingPresent = LoadFile(r.sibling, "_K1 image", path, true);
  std::error_code failed;
  // A sibling that exists but cannot be read is a warning carrying the read's reason; one that
  // does not exist is only a note.
  if (!r.siblingPresent && std::filesystem::exists(path, failed)) {
    r.warnings.push_back({path, 0, "the _K1 sibling " + r.sibling.problem});
    return;
  }
  if (!r.siblingPresent) {
    r.sibling.path = path;
    r.notes.push_back({path, 0, "no _K1 sibling: KEY1 hardware refuses this KEY2 image"});
    return;
  }
  r.siblingMarker = r.sibling.hex.marker;
  // A sibling with marker '*' or no marker gets no section checks.
  if (r.siblingMarker != '#') {
    r.warnings.push_back(
        {path, 1, "the _K1 sibling is not a KEY1 image ('#'): KEY1 hardware refuses the set"});
    return;
  }
  // KEY1 hardware flashes this file instead of the main image.
  CheckMainSections(r.sibling, r);
}

void EstimateTransfer(ImageSetReport& r) {
  // skipUncoded drops the main image's records before its first marker; the other files count
  // every section at data + escaped + 21 bytes per block.
  auto add = [&r](const FileCheck& f, bool skipUncoded) {
    for (const HexSection& s : f.hex.sections) {
      if (skipUncoded && s.code < 0) continue;
      r.wireBytes += s.dataBytes + s.escapedBytes + s.blocks * kBlockOverheadBytes;
    }
  };
  add(r.main, true);
  add(r.lang, false);
  add(r.flex, false);
  // Only the first loader is counted, and the _K1 sibling is not added to wireBytes.
  if (!r.loaders.empty()) add(r.loaders.front(), false);
  r.transferSeconds = r.wireBytes / kLineBytesPerSecond;
  char text[160];
  std::snprintf(text, sizeof(text),
                "a phone whose partition table differs adds an erase of %zu blocks, about %.0f s",
                kEraseBlocks, kEraseBlocks * kEraseExchangeBytes / kLineBytesPerSecond);
  // An empty file name makes Text() return the sentence alone.
  r.notes.push_back({"", 0, text});
}

}  // namespace odmtool
