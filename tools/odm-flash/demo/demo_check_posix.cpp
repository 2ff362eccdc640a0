// The demo's check: the phone's memory, dumped by phone-sim, against the
// bytes of the image files.
#include <cstring>

#include "demo/demo_check.h"
#include "image_set/hex_inspect.h"
#include "image_set/image_set.h"

namespace odmtool {
namespace {

// Where a section's bytes end up on the phone.
enum class Target { kRam, kPartitionTable, kImageData, kImageHeader };

// Joins the chunks in their order and drops the address gaps between them. This suits targets kept
// as one flat byte vector, such as the partition table or an image header.
std::vector<uint8_t> Concatenated(const HexSection& s) {
  std::vector<uint8_t> out;
  for (const DataChunk& chunk : s.data)
    out.insert(out.end(), chunk.bytes.begin(), chunk.bytes.end());
  return out;
}

// Runs maps a start address to its bytes. upper_bound and then a step back give the last run that
// starts at or before the chunk. For example, a run at 0x1000 of 0x200 bytes and a chunk at 0x1100
// of 0x80 bytes give from = 0x100, and 0x180 <= 0x200 lets the bytes be compared in place. A chunk
// that crosses the end of its run counts as missing.
bool Holds(const phonesim::SparseMemory& memory, const DataChunk& chunk) {
  const auto& runs = memory.Runs();
  auto it = runs.upper_bound(chunk.address);
  // This is reached when memory holds no runs, or when every run starts above the chunk.
  if (it == runs.begin()) return false;
  --it;
  uint64_t from = chunk.address - it->first;
  if (from + chunk.bytes.size() > it->second.size()) return false;
  return std::memcmp(it->second.data() + from, chunk.bytes.data(), chunk.bytes.size()) == 0;
}

// Each chunk must be present, and the total byte count must also equal the section's, so bytes
// written where the image has none fail the check too. An empty string means a match.
std::string CompareMemory(const phonesim::SparseMemory& memory, const HexSection& s) {
  for (const DataChunk& chunk : s.data) {
    if (!Holds(memory, chunk)) return "bytes differ or are missing";
  }
  if (memory.ByteCount() != s.dataBytes) {
    return "phone holds " + std::to_string(memory.ByteCount()) + " bytes";
  }
  return "";
}

// The vectors must be equal in size and content. A longer or shorter target fails even if it
// starts with the right bytes.
std::string CompareBytes(const std::vector<uint8_t>& phone, const HexSection& s) {
  if (phone == Concatenated(s)) return "";
  return "phone holds " + std::to_string(phone.size()) + " different bytes";
}

// RAM and the partition table do not depend on mode. Header and data targets need the image opened
// under that mode. match is set only from an empty detail.
ImageCheck Check(const phonesim::PhoneState& phone, const std::string& name, const HexSection& s,
                 Target target, int mode) {
  ImageCheck check{name, s.dataBytes, false, ""};
  auto image = phone.images.find(mode);
  if (target == Target::kRam) {
    check.detail = CompareMemory(phone.ram, s);
  } else if (target == Target::kPartitionTable) {
    check.detail = CompareBytes(phone.partitionTable, s);
  } else if (image == phone.images.end()) {
    check.detail = "never opened on the phone";
  } else if (target == Target::kImageHeader) {
    check.detail = CompareBytes(image->second.header, s);
  } else {
    check.detail = CompareMemory(image->second.data, s);
  }
  check.match = check.detail.empty();
  return check;
}

// An unreadable file gives an empty HexFile, so the caller's empty-sections test skips that file's
// checks.
HexFile Read(const std::string& path, bool keyMarker) {
  std::string text;
  if (!ReadWholeFile(path, text)) return HexFile{};
  return InspectHexText(text, HexReadOptions{keyMarker, true});
}

// The main image's sections in order, with where each one is kept and the
// OPEN_IMAGE mode of the image it belongs to.
struct MainTarget {
  Target target;
  int mode;
};
// This table is indexed by a section's position among the main image's sections with a positive
// code, not by the code itself.
const MainTarget kMainTargets[] = {{Target::kPartitionTable, 0}, {Target::kImageData, 2},
                                   {Target::kImageData, 3},      {Target::kImageHeader, 4},
                                   {Target::kImageData, 4},      {Target::kImageHeader, 5},
                                   {Target::kImageData, 5}};

}  // namespace

std::vector<ImageCheck> CheckPhoneAgainstImages(const phonesim::PhoneState& phone,
                                                const DemoFiles& files) {
  std::vector<ImageCheck> checks;
  HexFile loader = Read(files.loader, false);
  if (!loader.sections.empty()) {
    checks.push_back(Check(phone, "loader (RAM)", loader.sections[0], Target::kRam, 0));
  }
  std::vector<HexSection> main;
  for (const HexSection& s : Read(files.image, true).sections) {
    // Sections with code 0 or below are left out, so the positions match kMainTargets.
    if (s.code > 0) main.push_back(s);
  }
  // The limit of 7 is the size of kMainTargets; any further sections are not checked. SectionName
  // takes the position counted from 1.
  for (size_t i = 0; i < main.size() && i < 7; ++i) {
    checks.push_back(Check(phone, SectionName(static_cast<int>(i) + 1), main[i],
                           kMainTargets[i].target, kMainTargets[i].mode));
  }
  HexFile lang = Read(files.lang, false);
  if (!lang.sections.empty()) {
    checks.push_back(Check(phone, "LANGUAGE", lang.sections[0], Target::kImageData, 10));
  }
  HexFile flex = Read(files.flex, false);
  if (!flex.sections.empty()) {
    checks.push_back(Check(phone, "FLEX", flex.sections[0], Target::kImageData, 11));
  }
  // FLEX_FS is checked only when the flex file has a second section.
  if (flex.sections.size() > 1) {
    checks.push_back(Check(phone, "FLEX_FS", flex.sections[1], Target::kImageData, 13));
  }
  return checks;
}

}  // namespace odmtool
