#include "protocol/crc.h"

#include <array>

namespace {

// Entry i is the register after eight reflected shifts of i (poly 0x8408).
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i;
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 1U) != 0 ? (reg >> 1) ^ 0x8408U : reg >> 1;
    }
    table[i] = static_cast<uint16_t>(reg);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x1189 && kCrcTable[255] == 0x0F78, "CRC-16/X.25 table");

uint16_t CrcBytes(const uint8_t* pData, size_t nBytes) {
  uint16_t reg = 0xFFFF;
  for (size_t i = 0; i < nBytes; ++i) {
    reg = static_cast<uint16_t>((reg >> 8) ^ kCrcTable[(reg ^ pData[i]) & 0xFFU]);
  }
  return static_cast<uint16_t>(~reg);
}

}  // namespace

uint16_t ComputeCrcBits(const uint8_t* pData, uint16_t nBits) {
  return CrcBytes(pData, nBits / 8U);
}

uint16_t ComputeCrc(const uint8_t* pData, size_t nBytes) { return CrcBytes(pData, nBytes); }
