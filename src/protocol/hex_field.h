// Character-level pieces of the Intel HEX readers: the nibble table, the
// field reader and the skip to a given character. Used by the packet
// object's record reads and by the image readers above.
#ifndef ODM_PROTOCOL_HEX_FIELD_H
#define ODM_PROTOCOL_HEX_FIELD_H

#include <cstdint>

#include "protocol/record_text.h"

// Nibble value of every character; HEX_NOT_DIGIT for anything but 0-9, a-f, A-F.
// The high bits of HEX_NOT_DIGIT let a run of lookups be checked with one OR.
constexpr uint8_t HEX_NOT_DIGIT = 0xF0;

struct SHexNibbleTable {
  uint8_t aby[256];
  constexpr SHexNibbleTable() : aby() {
    for (int i = 0; i < 256; ++i) {
      aby[i] = HEX_NOT_DIGIT;
    }
    for (int i = 0; i < 10; ++i) {
      aby['0' + i] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
      aby['a' + i] = static_cast<uint8_t>(10 + i);
      aby['A' + i] = static_cast<uint8_t>(10 + i);
    }
  }
};
inline constexpr SHexNibbleTable g_hexNibbles{};

// White space as the C locale's isspace sees it.
inline bool IsHexBlank(int nChar) { return nChar == ' ' || (nChar >= '\t' && nChar <= '\r'); }

// Skips white space, then reads at most nDigits hex digits into *pdwValue
// (0 when none). The first character that is not a digit stays unread.
// Returns the number of digits read, or -1 when the text ended first.
int ReadHexField(CRecordText& text, int nDigits, uint32_t* pdwValue);

// Reads up to and including the next byChar. False when the text ends first.
bool SkipPastChar(CRecordText& text, uint8_t byChar);

// Decodes nBytes two-digit values from pszText (2 * nBytes characters, no
// white space) into pbyOut. False, with pbyOut partly written, when any of
// the characters is not a hex digit.
bool DecodeHexPairs(const uint8_t* pszText, int nBytes, uint8_t* pbyOut);

#endif  // ODM_PROTOCOL_HEX_FIELD_H
