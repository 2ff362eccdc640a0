// CRC-16/X.25, eight bytes per step through tables built at compile time.
#include "protocol/crc.h"

#include <array>

namespace {

// kCrcTables[0][i] is the register after eight reflected shifts of i (poly
// 0x8408), the standard table of this CRC. kCrcTables[k] advances a byte by
// k more zero bytes, so that eight bytes are folded in per step: a 4 KB
// block is checked several times faster than byte by byte, which matters
// because every block is checked twice (built and answered) between 1 ms
// polls.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i;
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 1U) != 0 ? (reg >> 1) ^ 0x8408U : reg >> 1;
    }
    tables[0][i] = static_cast<uint16_t>(reg);
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t prev = tables[k - 1][i];
      tables[k][i] = static_cast<uint16_t>((prev >> 8) ^ tables[0][prev & 0xFFU]);
    }
  }
  return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();
static_assert(kCrcTables[0][1] == 0x1189 && kCrcTables[0][255] == 0x0F78, "CRC-16/X.25 table");

uint16_t CrcBytes(const uint8_t* pData, size_t nBytes) {
  const auto& t = kCrcTables;
  uint32_t reg = 0xFFFF;
  size_t i = 0;
  for (; i + 8 <= nBytes; i += 8) {
    const uint8_t* p = pData + i;
    uint32_t x = reg ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8);
    reg = t[7][x & 0xFFU] ^ t[6][x >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
          t[1][p[6]] ^ t[0][p[7]];
  }
  for (; i < nBytes; ++i) {
    reg = (reg >> 8) ^ t[0][(reg ^ pData[i]) & 0xFFU];
  }
  return static_cast<uint16_t>(~reg);
}

}  // namespace

uint16_t ComputeCrcBits(const uint8_t* pData, uint16_t nBits) {
  return CrcBytes(pData, nBits / 8U);
}

uint16_t ComputeCrc(const uint8_t* pData, size_t nBytes) { return CrcBytes(pData, nBytes); }
