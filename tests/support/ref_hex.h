// A reference reading of Intel HEX sections for the tests, written apart
// from the library's reader: the blocks a host sends for a section (one run
// of contiguous addresses within one upper address word, at most 4096 bytes,
// a new block at every address record, start record and gap in the
// offsets). Tests check its bytes against objcopy's decoding of the same
// text, and use its blocks to know which request carries which bytes.
#ifndef ODM_TESTS_SUPPORT_REFHEX_H
#define ODM_TESTS_SUPPORT_REFHEX_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/objcopy_image.h"

struct RefBlock {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

inline unsigned RefHexValue(const std::string& text, size_t at, size_t digits) {
  return static_cast<unsigned>(std::stoul(text.substr(at, digits), nullptr, 16));
}

// The blocks of the records in text up to and including the first end
// record (records behind it belong to the next section).
inline std::vector<RefBlock> RefBlocks(const std::string& text) {
  std::vector<RefBlock> blocks;
  RefBlock pending;
  bool linear = false;
  bool modeSet = false;
  uint32_t upper = 0;
  uint32_t nextOffset = 0;
  auto flush = [&] {
    if (!pending.bytes.empty()) {
      blocks.push_back(pending);
      pending.bytes.clear();
    }
  };
  for (size_t colon = text.find(':'); colon != std::string::npos;
       colon = text.find(':', colon + 1)) {
    const unsigned count = RefHexValue(text, colon + 1, 2);
    const uint32_t offset = RefHexValue(text, colon + 3, 4);
    const unsigned type = RefHexValue(text, colon + 7, 2);
    const size_t data = colon + 9;
    if (type == 0) {
      const uint32_t address = linear ? (upper << 16) + offset : upper * 16 + offset;
      if (!pending.bytes.empty() && (pending.bytes.size() + count > 4096 || offset != nextOffset)) {
        flush();
      }
      if (pending.bytes.empty()) {
        pending.address = address;
      }
      for (unsigned i = 0; i < count; ++i) {
        pending.bytes.push_back(static_cast<uint8_t>(RefHexValue(text, data + 2 * i, 2)));
      }
      nextOffset = offset + count;
    } else if (type == 2 || type == 4) {
      if (!modeSet) {
        linear = type == 4;
        modeSet = true;
      }
      flush();
      upper = RefHexValue(text, data, 4);
    } else if (type == 3) {
      flush();
    } else if (type == 1) {
      flush();
      break;
    }
  }
  return blocks;
}

inline ByteMap RefBytes(const std::vector<RefBlock>& blocks) {
  ByteMap bytes;
  for (const RefBlock& block : blocks) {
    for (size_t i = 0; i < block.bytes.size(); ++i) {
      bytes[static_cast<uint32_t>(block.address + i)] = block.bytes[i];
    }
  }
  return bytes;
}

#endif  // ODM_TESTS_SUPPORT_REFHEX_H
