// CRC-16/X.25 one bit at a time.
#include "wire/fcs16.h"

namespace phonesim {

uint16_t Fcs16(const uint8_t* data, size_t count) {
  constexpr uint16_t kReflectedPoly = 0x8408;
  uint16_t reg = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    reg ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool low = (reg & 1) != 0;
      reg = static_cast<uint16_t>(reg >> 1);
      if (low) reg ^= kReflectedPoly;
    }
  }
  return static_cast<uint16_t>(~reg);
}

}  // namespace phonesim
