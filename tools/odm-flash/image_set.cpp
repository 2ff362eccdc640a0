/*
 * Checks an image set before a flash job and writes its findings as text into the report's
 * refusals, damage, warnings and notes. The main image must start with a key marker and carry
 * seven sections coded ;01 to ;07 in order. LANGUAGE and FLEX images are plain records, and FLEX
 * may add one ;08 section. CheckImageSet runs the main check, the two plain images, the loaders
 * and then the estimate, which reads the section counts the earlier steps stored in the report's
 * FileCheck members.
 */
#include "image_set.h"

#include <cstdio>
#include <map>

#include "paths.h"

namespace odmtool {
namespace {

constexpr int kMainSections = 7;
constexpr int kFlexFsCode = 8;
// Framing, address and check bytes of one write request, plus its answer.
constexpr size_t kBlockOverheadBytes = 9 + 12;
// Block count and per-block exchange size of a partition-table erase; EstimateTransfer only uses
// them to price the erase in a note.
constexpr size_t kEraseBlocks = 4096 - 189;
constexpr size_t kEraseExchangeBytes = 24;

// Formats at most two ints into a 128-byte buffer: snprintf cuts longer output, and a format with
// a single conversion ignores b.
std::string Format(const char* format, int a, int b = 0) {
  char buffer[128];
  std::snprintf(buffer, sizeof(buffer), format, a, b);
  return buffer;
}

// Names a section in a message: role "main image" with code 3 gives "main image ;03 QCSBL", and
// records before any marker (code -1) are called "records".
std::string Where(const FileCheck& f, const HexSection& s) {
  std::string name = s.code >= 0 ? Format(";%02X ", s.code) + SectionName(s.code) : "records";
  return f.role + " " + name;
}

// Damage inside a section: checksums, syntax, the end record.
void CheckSection(const FileCheck& f, const HexSection& s, ImageSetReport& r) {
  // One finding per bad line, so a section with three checksum errors yields three damage entries.
  for (int line : s.checksumErrorLines) {
    r.damage.push_back(Where(f, s) + ": record checksum wrong at line " + std::to_string(line));
  }
  for (int line : s.syntaxErrorLines) {
    r.damage.push_back(Where(f, s) + ": malformed record at line " + std::to_string(line));
  }
  if (!s.endRecord) r.damage.push_back(Where(f, s) + ": no end record");
  if (s.recordsAfterEnd > 0) {
    r.warnings.push_back(Where(f, s) + ": " + std::to_string(s.recordsAfterEnd) +
                         " records after the end record are not sent");
  }
}

// Role and path are set even when the read fails, so later messages can name the file; hex then
// stays empty, with no sections, which also keeps the file out of the estimate.
bool LoadFile(FileCheck& f, const std::string& role, const std::string& path, bool keyMarker) {
  f.role = role;
  f.path = path;
  std::string text;
  f.readable = ReadWholeFile(path, text);
  if (f.readable) f.hex = InspectHexText(text, HexReadOptions{keyMarker, false});
  return f.readable;
}

void CheckMainSections(const FileCheck& f, ImageSetReport& r) {
  int index = 0;
  for (const HexSection& s : f.hex.sections) {
    if (s.code < 0) {
      r.warnings.push_back("main image: " + std::to_string(s.records) +
                           " records before the first section marker are not sent");
      continue;
    }
    ++index;
    // Coded sections past the seventh are counted in index but not checked for damage.
    if (index > kMainSections) {
      r.warnings.push_back(Where(f, s) + ": beyond the seven sections, not sent");
      continue;
    }
    // index is the position among coded sections only: ;01 ;02 ;04 puts code 04 at index 3 and
    // reports "section 3 has code 04, expected 03 (QCSBL)".
    if (s.code != index) {
      r.damage.push_back(Format("main image: section %d has code %02X", index, s.code) +
                         Format(", expected %02X (", index) + SectionName(index) + ")");
    }
    CheckSection(f, s, r);
  }
  // With those three sections index ends at 3, so the refusal names SectionName(4), the OEMSBL
  // header, as the first missing section.
  if (index < kMainSections) {
    r.refusals.push_back("main image: the " + SectionName(index + 1) +
                         " section is missing (only " + std::to_string(index) +
                         " of 7 sections); the job stops there");
  }
}

void CheckMain(ImageSetReport& r, const std::string& path) {
  if (!LoadFile(r.main, "main image", path, true)) {
    r.refusals.push_back("main image " + path + " cannot be opened");
    return;
  }
  // marker is 0 when the text does not start with '#' or '*'; the file then gets no section checks
  // at all.
  if (r.main.hex.marker == 0) {
    r.refusals.push_back(
        "main image does not start with a key marker '#' or '*' "
        "(the job refuses it as an old format)");
    return;
  }
  if (r.main.hex.markerWord.find(';') != std::string::npos) {
    r.damage.push_back(
        "main image: the word behind the key marker holds ';', "
        "which the job takes for a section marker");
  }
  CheckMainSections(r.main, r);
}

// LANGUAGE and FLEX: the image's records from the file's start; a FLEX file
// may carry a FLEX_FS section behind them.
void CheckPlainImage(FileCheck& f, const std::string& role, const std::string& path,
                     ImageSetReport& r) {
  // An empty path means the image is not part of the set: no finding is made and the FileCheck
  // stays empty.
  if (path.empty()) return;
  if (!LoadFile(f, role, path, false)) {
    r.refusals.push_back(role + " image " + path + " cannot be opened");
    return;
  }
  const auto& sections = f.hex.sections;
  if (sections.empty()) {
    r.damage.push_back(role + " image holds no records");
    return;
  }
  CheckSection(f, sections[0], r);
  for (size_t i = 1; i < sections.size(); ++i) {
    // For FLEX, only a ;08 section directly behind the leading records is checked; any other later
    // section, in either role, is only warned of.
    if (role == "FLEX" && i == 1 && sections[i].code == kFlexFsCode) {
      CheckSection(f, sections[i], r);
    } else {
      r.warnings.push_back(Where(f, sections[i]) + ": not sent by the job");
    }
  }
}

}  // namespace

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
  // For example, "img/phone.hex" gives "img/phone_K1.hex". No dot, a dot at index 0, or a path of
  // 509 or more characters gives "".
  if (dot == std::string::npos || dot == 0 || image.size() + 3 >= 512) return std::string();
  return image.substr(0, dot) + "_K1" + image.substr(dot);
}

void CheckLoaders(const ImageSetPaths& paths, ImageSetReport& r);
void EstimateTransfer(ImageSetReport& r);

ImageSetReport CheckImageSet(const ImageSetPaths& paths) {
  ImageSetReport r;
  CheckMain(r, paths.image);
  CheckPlainImage(r.lang, "LANGUAGE", paths.lang, r);
  CheckPlainImage(r.flex, "FLEX", paths.flex, r);
  CheckLoaders(paths, r);
  EstimateTransfer(r);
  return r;
}

void EstimateTransfer(ImageSetReport& r) {
  // skipUncoded drops the main image's records before its first marker, which the job does not
  // send; the other files count every section.
  auto add = [&r](const FileCheck& f, bool skipUncoded) {
    for (const HexSection& s : f.hex.sections) {
      if (skipUncoded && s.code < 0) continue;
      // Each section costs its data, one extra byte per escaped byte and 21 bytes per block: 8192
      // data bytes in two blocks with 10 escaped bytes give 8192 + 10 + 42 = 8244.
      r.wireBytes += s.dataBytes + s.escapedBytes + s.blocks * kBlockOverheadBytes;
    }
  };
  add(r.main, true);
  add(r.lang, false);
  add(r.flex, false);
  // Only the first loader in the list is counted.
  if (!r.loaders.empty()) add(r.loaders.front(), false);
  r.transferSeconds = r.wireBytes / kLineBytesPerSecond;
  char text[160];
  // The erase is priced apart from wireBytes: 3907 blocks times 24 bytes is 93768 bytes on the
  // line.
  std::snprintf(text, sizeof(text),
                "a phone whose partition table differs adds an erase of %zu blocks, about %.0f s",
                kEraseBlocks, kEraseBlocks * kEraseExchangeBytes / kLineBytesPerSecond);
  r.notes.push_back(text);
}

}  // namespace odmtool
