// CRC-16/X.25, a byte at a time from a table built once from the bitwise
// rule: the virtual phone checks every block of a streaming write, and the
// bitwise loop made it the slowest part of the line.
#include "wire/fcs16.h"

#include <array>

namespace phonesim {
namespace {

constexpr uint16_t kReflectedPoly = 0x8408;

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    uint16_t reg = static_cast<uint16_t>(value);
    for (int bit = 0; bit < 8; ++bit) {
      const bool low = (reg & 1) != 0;
      reg = static_cast<uint16_t>(reg >> 1);
      if (low) reg ^= kReflectedPoly;
    }
    table[value] = reg;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Fcs16(const uint8_t* data, size_t count) {
  uint16_t reg = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    reg = static_cast<uint16_t>((reg >> 8) ^ kTable[(reg ^ data[i]) & 0xFF]);
  }
  return static_cast<uint16_t>(~reg);
}

}  // namespace phonesim
