// Framing of requests and deframing of answers: flags, escapes and the FCS.
#include "protocol/framing.h"

#include <cstring>

#include "protocol/crc.h"

size_t AppendFcs(uint8_t* pFrame, size_t nStart, size_t nEnd) {
  uint16_t wFcs = ComputeCrc(pFrame + nStart, nEnd - nStart);
  pFrame[nEnd] = static_cast<uint8_t>(wFcs & 0xFFU);
  pFrame[nEnd + 1] = static_cast<uint8_t>(wFcs >> 8);
  return nEnd + FCS_SIZE;
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// True when any byte of the word equals by (word-at-a-time zero test).
bool WordHasByte(uint64_t w, uint8_t by) {
  uint64_t x = w ^ (kOnes * by);
  return ((x - kOnes) & ~x & kHighs) != 0;
}

bool WordNeedsEscape(const uint8_t* p) {
  uint64_t w;
  memcpy(&w, p, sizeof(w));
  return WordHasByte(w, HDLC_FLAG) || WordHasByte(w, HDLC_ESCAPE);
}

bool NeedsEscape(uint8_t by) { return by == HDLC_FLAG || by == HDLC_ESCAPE; }

// Length of the stuffed form of a frame of at least two bytes.
size_t StuffedLength(const uint8_t* pFrame, size_t nFrame) {
  size_t n = nFrame;
  for (size_t i = 1; i + 1 < nFrame; ++i) {
    n += NeedsEscape(pFrame[i]) ? 1 : 0;
  }
  return n;
}

size_t StuffByte(uint8_t by, uint8_t* pOut, size_t nOut) {
  if (NeedsEscape(by)) {
    pOut[nOut++] = HDLC_ESCAPE;
    by = static_cast<uint8_t>(by ^ HDLC_ESCAPE_XOR);
  }
  pOut[nOut++] = by;
  return nOut;
}

size_t FindFrameEnd(const uint8_t* pBuffer, size_t nReceived) {
  if (nReceived <= 3) {
    return nReceived;
  }
  const void* pFlag = memchr(pBuffer + 3, HDLC_FLAG, nReceived - 3);
  return pFlag == nullptr ? nReceived
                          : static_cast<size_t>(static_cast<const uint8_t*>(pFlag) - pBuffer);
}

// Unstuffs pBuffer[0, nLength) in place; returns the new length. An escape
// as the very last byte has nothing to apply to and is kept as it is.
size_t Unstuff(uint8_t* pBuffer, size_t nLength) {
  const void* pEscape = memchr(pBuffer, HDLC_ESCAPE, nLength);
  if (pEscape == nullptr) {
    return nLength;
  }
  size_t i = static_cast<size_t>(static_cast<const uint8_t*>(pEscape) - pBuffer);
  size_t nOut = i;
  while (i < nLength) {
    if (pBuffer[i] == HDLC_ESCAPE && i + 1 < nLength) {
      pBuffer[nOut++] = static_cast<uint8_t>(pBuffer[i + 1] ^ HDLC_ESCAPE_XOR);
      i += 2;
      continue;
    }
    // Move the plain run up to the next escape in one go.
    const void* pNext = memchr(pBuffer + i + 1, HDLC_ESCAPE, nLength - i - 1);
    size_t nRunEnd = pNext == nullptr
                         ? nLength
                         : static_cast<size_t>(static_cast<const uint8_t*>(pNext) - pBuffer);
    memmove(pBuffer + nOut, pBuffer + i, nRunEnd - i);
    nOut += nRunEnd - i;
    i = nRunEnd;
  }
  return nOut;
}

}  // namespace

size_t StuffFrame(const uint8_t* pFrame, size_t nFrame, uint8_t* pOut, size_t cbOut) {
  if (nFrame == 0 || nFrame > cbOut) {
    return 0;
  }
  if (nFrame == 1) {
    pOut[0] = pFrame[0];
    return 1;
  }
  // Only a frame that could outgrow the buffer is measured first; full
  // 4096-byte blocks fit even when every byte needs escaping.
  if (nFrame > cbOut / 2 && StuffedLength(pFrame, nFrame) > cbOut) {
    return 0;
  }
  size_t nOut = 0;
  pOut[nOut++] = pFrame[0];
  size_t i = 1;
  const size_t nInnerEnd = nFrame - 1;
  // Image data needs an escape about every 128 bytes: words without one are
  // copied whole.
  for (; i + 8 <= nInnerEnd; i += 8) {
    if (!WordNeedsEscape(pFrame + i)) {
      memcpy(pOut + nOut, pFrame + i, 8);
      nOut += 8;
      continue;
    }
    for (size_t k = 0; k < 8; ++k) {
      nOut = StuffByte(pFrame[i + k], pOut, nOut);
    }
  }
  for (; i < nInnerEnd; ++i) {
    nOut = StuffByte(pFrame[i], pOut, nOut);
  }
  pOut[nOut++] = pFrame[nInnerEnd];
  return nOut;
}

size_t DeframeAnswer(uint8_t* pBuffer, size_t nReceived) {
  size_t nEnd = FindFrameEnd(pBuffer, nReceived);
  size_t nStart = 0;
  while (nStart < nEnd && pBuffer[nStart] == HDLC_FLAG) {
    ++nStart;
  }
  size_t nLength = nEnd - nStart;
  if (nLength == 0) {
    return 0;
  }
  if (nStart > 0) {
    memmove(pBuffer, pBuffer + nStart, nLength);
  }
  if (nLength >= FRAME_MIN_CONTENT) {
    nLength = Unstuff(pBuffer, nLength);
  }
  return nLength;
}

bool HasFrameEnd(const uint8_t* pBuffer, size_t nReceived) {
  return FindFrameEnd(pBuffer, nReceived) < nReceived;
}

bool IsIntactFrame(const uint8_t* pContent, size_t nContent) {
  return nContent >= FRAME_MIN_CONTENT && ComputeCrc(pContent, nContent) == CRC_GOOD_RESIDUE;
}
