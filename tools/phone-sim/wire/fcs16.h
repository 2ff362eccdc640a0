// The phone's own frame check sequence, CRC-16/X.25: reflected polynomial
// 0x8408, register preset 0xFFFF, the result complemented. Computed bit by
// bit rather than from a table, and written apart from the host's, so that
// a fault in either CRC breaks every exchange instead of agreeing with
// itself.
#ifndef PHONE_SIM_WIRE_FCS16_H
#define PHONE_SIM_WIRE_FCS16_H

#include <cstddef>
#include <cstdint>

namespace phonesim {

// Left in the register by content followed by its own FCS (low byte first).
constexpr uint16_t kFcsGoodResidue = 0x0F47;

uint16_t Fcs16(const uint8_t* data, size_t count);

}  // namespace phonesim

#endif  // PHONE_SIM_WIRE_FCS16_H
