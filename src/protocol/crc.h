// CRC-16/X.25 frame check sequence of the phone's HDLC-like framing.
// Reflected, polynomial 0x8408, preset 0xFFFF, result complemented.
// Check values: "123456789" -> 0x906E, "abc" -> 0x9E25, no bytes -> 0x0000.
// Running it over a frame's content plus its two FCS bytes (low byte first)
// gives the good-frame residue 0x0F47.
#ifndef ODM_PROTOCOL_CRC_H
#define ODM_PROTOCOL_CRC_H

#include <cstddef>
#include <cstdint>

constexpr uint16_t CRC_GOOD_RESIDUE = 0x0F47;

// FCS over nBits bits (callers pass a multiple of 8; at most 8191 bytes fit
// the 16-bit count). Bits beyond the last whole byte are ignored.
uint16_t ComputeCrcBits(const uint8_t* pData, uint16_t nBits);

// FCS over nBytes bytes. Any length is accepted; the system never passes more
// than 8191 bytes in one run.
uint16_t ComputeCrc(const uint8_t* pData, size_t nBytes);

#endif  // ODM_PROTOCOL_CRC_H
