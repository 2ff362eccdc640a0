// The character-level Intel HEX reads: hex fields and skips over blanks.
#include "protocol/hex_field.h"

#include <cstring>

// Blanks are consumed one at a time before the first digit only; after that a blank ends the
// field. For text "  1A:" with nDigits 4 it skips two blanks, reads 1 and A, leaves ':' unread,
// stores 0x1A and returns 2.
int ReadHexField(CRecordText& text, int nDigits, uint32_t* pdwValue) {
  int nChar = text.PeekChar();
  while (IsHexBlank(nChar)) {
    text.Skip(1);
    nChar = text.PeekChar();
  }
  if (nChar < 0) {
    return -1;
  }
  uint32_t dwValue = 0;
  int nRead = 0;
  while (nRead < nDigits) {
    nChar = text.PeekChar();
    // The end of text is tested first, so -1 never indexes the table.
    const uint8_t byNibble = nChar < 0 ? HEX_NOT_DIGIT : g_hexNibbles.aby[nChar];
    if (byNibble == HEX_NOT_DIGIT) {
      break;
    }
    text.Skip(1);
    dwValue = (dwValue << 4) | byNibble;
    ++nRead;
  }
  *pdwValue = dwValue;
  return nRead;
}

bool SkipPastChar(CRecordText& text, uint8_t byChar) {
  for (;;) {
    const uint8_t* pbyBytes = nullptr;
    const int nCount = text.Peek(&pbyBytes);
    if (nCount == 0) {
      return false;
    }
    // Each buffered chunk is searched whole; a miss consumes the chunk so that the next Peek
    // refills.
    const void* pFound = memchr(pbyBytes, byChar, static_cast<size_t>(nCount));
    if (pFound != nullptr) {
      text.Skip(static_cast<int>(static_cast<const uint8_t*>(pFound) - pbyBytes) + 1);
      return true;
    }
    text.Skip(nCount);
  }
}

bool DecodeHexPairs(const uint8_t* pszText, int nBytes, uint8_t* pbyOut) {
  uint8_t byBad = 0;
  for (int i = 0; i < nBytes; ++i) {
    const uint8_t byHigh = g_hexNibbles.aby[pszText[2 * i]];
    const uint8_t byLow = g_hexNibbles.aby[pszText[2 * i + 1]];
    // Digit nibbles are 0 to 15, so only a non-digit sets a high bit; one test after the loop
    // covers all 2 * nBytes characters.
    byBad |= byHigh | byLow;
    pbyOut[i] = static_cast<uint8_t>((byHigh << 4) | byLow);
  }
  return (byBad & HEX_NOT_DIGIT) == 0;
}
