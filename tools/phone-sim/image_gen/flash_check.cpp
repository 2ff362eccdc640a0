// The comparison of a phone's state with an image set, one line per
// difference, so that a failed test says what went wrong and where.
#include "image_gen/flash_check.h"

#include <algorithm>
#include <cstdio>

namespace phonesim {
namespace {

// Checks a phone's state against the loader, main image and optional files of an image set, adding
// one line per difference to a shared list. CheckFlashedState looks up the files, then CheckLoader
// and CheckMainImage feed each region to Compare or CompareBytes, and each call adds at most one
// line. Compare reports the layout (run count and span) first, and counts differing bytes only
// when the layout agrees. CompareBytes reports only the sizes. Files that were not flashed compare
// against empty memory.
std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

void Compare(const std::string& what, const SparseMemory& want, const SparseMemory& got,
             std::vector<std::string>* diffs) {
  // Equal memories add no line.
  if (want == got) {
    return;
  }
  // A different run count or span is reported alone, because the flattened bytes of the two sides
  // would not line up.
  if (want.Runs().size() != got.Runs().size() || want.LowAddress() != got.LowAddress() ||
      want.EndAddress() != got.EndAddress()) {
    diffs->push_back(what + ": " + std::to_string(got.Runs().size()) + " runs at " +
                     Hex(got.LowAddress()) + ".." + Hex(got.EndAddress()) + ", want " +
                     std::to_string(want.Runs().size()) + " at " + Hex(want.LowAddress()) + ".." +
                     Hex(want.EndAddress()));
    return;
  }
  const std::vector<uint8_t> a = want.Flatten();
  const std::vector<uint8_t> b = got.Flatten();
  // The reported address is the first differing position, offset from the low address: a first
  // difference at index 0x40 with a low address of 0x100000 gives 0x100040.
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin());
  // The count walks b alongside a with its own index i.
  const size_t count = static_cast<size_t>(std::count_if(
      a.begin(), a.end(), [&, i = size_t{0}](uint8_t byte) mutable { return byte != b[i++]; }));
  diffs->push_back(what + ": " + std::to_string(count) + " bytes differ from address " +
                   Hex(want.LowAddress() + static_cast<uint64_t>(mismatch.first - a.begin())));
}

void CompareBytes(const std::string& what, const std::vector<uint8_t>& want,
                  const std::vector<uint8_t>& got, std::vector<std::string>* diffs) {
  // Headers and the partition table are compared as whole byte strings; " (content)" marks equal
  // sizes with different bytes.
  if (want != got) {
    diffs->push_back(what + ": " + std::to_string(got.size()) + " bytes, want " +
                     std::to_string(want.size()) + (want.size() == got.size() ? " (content)" : ""));
  }
}

// Image data by OPEN_IMAGE mode; absent images compare as empty.
const SparseMemory& ImageData(const PhoneState& state, int mode) {
  // A static empty memory keeps the returned reference valid for callers when the mode is absent.
  static const SparseMemory kEmpty;
  const auto it = state.images.find(mode);
  return it == state.images.end() ? kEmpty : it->second.data;
}

// Unlike ImageData, this returns a copy of the header, which is empty when no image was opened
// under that mode.
std::vector<uint8_t> Header(const PhoneState& state, int mode) {
  const auto it = state.images.find(mode);
  return it == state.images.end() ? std::vector<uint8_t>{} : it->second.header;
}

void CheckLoader(const GeneratedFile& loader, const PhoneState& state,
                 std::vector<std::string>* diffs) {
  // CMD_WRITE carries 24 address bits.
  SparseMemory ram;
  // Only the loader's first section is used, with each run's address masked to 24 bits, so
  // 0x12345678 lands at 0x345678.
  for (const auto& run : loader.sections.front().memory.Runs()) {
    ram.Write(run.first & 0xFFFFFF, run.second);
  }
  Compare("RAM (" + loader.name + ")", ram, state.ram, diffs);
  // Loaders without a start record keep the default start of 0080:0000, which the phone's GO
  // address must then equal.
  if (state.goSegment != loader.startSegment || state.goOffset != loader.startOffset) {
    diffs->push_back("GO address " + Hex(state.goSegment) + ":" + Hex(state.goOffset) + ", want " +
                     Hex(loader.startSegment) + ":" + Hex(loader.startOffset));
  }
}

void CheckMainImage(const GeneratedFile& image, const PhoneState& state,
                    std::vector<std::string>* diffs) {
  // Sections are looked up by marker code. The QCSBL header is checked as mode 2 data. The OEMSBL
  // and AMSS headers are checked against the header bytes stored with modes 4 and 5, whose data
  // hold their images.
  CompareBytes("partition table", image.Section(1)->memory.Flatten(), state.partitionTable, diffs);
  Compare("QCSBL header", image.Section(2)->memory, ImageData(state, 2), diffs);
  Compare("QCSBL", image.Section(3)->memory, ImageData(state, 3), diffs);
  CompareBytes("OEMSBL header", image.Section(4)->memory.Flatten(), Header(state, 4), diffs);
  Compare("OEMSBL", image.Section(5)->memory, ImageData(state, 4), diffs);
  CompareBytes("AMSS header", image.Section(6)->memory.Flatten(), Header(state, 5), diffs);
  Compare("AMSS", image.Section(7)->memory, ImageData(state, 5), diffs);
}

}  // namespace

std::vector<std::string> CheckFlashedState(const ImageSet& set, const FlashedFiles& files,
                                           const PhoneState& state) {
  std::vector<std::string> diffs;
  const GeneratedFile* loader = set.File(files.loader);
  const GeneratedFile* image = set.File(files.mainImage);
  // This check comes before CheckMainImage, which dereferences the Section(1) to Section(7)
  // results.
  if (loader == nullptr || image == nullptr || image->sections.size() != 7) {
    return {"no such loader or main image in the set"};
  }
  CheckLoader(*loader, state, &diffs);
  CheckMainImage(*image, state, &diffs);
  const SparseMemory none;
  const GeneratedFile* language = set.File("language.hex");
  // When LANGUAGE or FLEX was not written, the phone must hold nothing under modes 10, 11 and 13.
  Compare("LANGUAGE", files.language ? language->sections[0].memory : none, ImageData(state, 10),
          &diffs);
  const GeneratedFile* flex = set.File("flex.hex");
  Compare("FLEX", files.flex ? flex->sections[0].memory : none, ImageData(state, 11), &diffs);
  Compare("FLEX_FS", files.flex ? flex->sections[1].memory : none, ImageData(state, 13), &diffs);
  return diffs;
}

}  // namespace phonesim
