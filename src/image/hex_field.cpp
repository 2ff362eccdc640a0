/*
 * Reads Intel HEX text from an image file: hex fields one character at a time through peek and
 * skip, searches past a marker character through buffered peeks, and decodes hex pairs already in
 * memory.
 */
#include "image/hex_field.h"

#include <cstring>

#include "image/CImageFile.h"

// Blanks go first; -1 only when the file ends before any digit. Otherwise returns digits read (0
// to nDigits) and stops at a non-digit without consuming it: "1Az" with nDigits 4 gives 0x1A and
// 2.
int ReadHexField(CImageFile& file, int nDigits, uint32_t* pdwValue) {
  int nChar = file.PeekChar();
  while (IsHexBlank(nChar)) {
    file.Skip(1);
    nChar = file.PeekChar();
  }
  if (nChar < 0) {
    return -1;
  }
  uint32_t dwValue = 0;
  int nRead = 0;
  while (nRead < nDigits) {
    nChar = file.PeekChar();
    const uint8_t byNibble = nChar < 0 ? HEX_NOT_DIGIT : g_hexNibbles.aby[nChar];
    if (byNibble == HEX_NOT_DIGIT) {
      break;
    }
    file.Skip(1);
    dwValue = (dwValue << 4) | byNibble;
    ++nRead;
  }
  *pdwValue = dwValue;
  return nRead;
}

bool SkipPastChar(CImageFile& file, uint8_t byChar) {
  for (;;) {
    const uint8_t* pbyBytes = nullptr;
    const int nCount = file.Peek(&pbyBytes);
    if (nCount == 0) {
      return false;
    }
    // On a hit the file is left just past byChar; without one the whole peeked run is skipped.
    const void* pFound = memchr(pbyBytes, byChar, static_cast<size_t>(nCount));
    if (pFound != nullptr) {
      file.Skip(static_cast<int>(static_cast<const uint8_t*>(pFound) - pbyBytes) + 1);
      return true;
    }
    file.Skip(nCount);
  }
}

bool DecodeHexPairs(const uint8_t* pszText, int nBytes, uint8_t* pbyOut) {
  uint8_t byBad = 0;
  for (int i = 0; i < nBytes; ++i) {
    const uint8_t byHigh = g_hexNibbles.aby[pszText[2 * i]];
    const uint8_t byLow = g_hexNibbles.aby[pszText[2 * i + 1]];
    // Flags from every nibble are gathered so one test at the end decides; pbyOut is filled even
    // when it fails.
    byBad |= byHigh | byLow;
    pbyOut[i] = static_cast<uint8_t>((byHigh << 4) | byLow);
  }
  return (byBad & HEX_NOT_DIGIT) == 0;
}
