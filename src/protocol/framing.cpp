#include "protocol/framing.h"

#include <cstring>

#include "protocol/crc.h"

size_t AppendFcs(uint8_t* pFrame, size_t nStart, size_t nEnd) {
  uint16_t wFcs = ComputeCrc(pFrame + nStart, nEnd - nStart);
  pFrame[nEnd] = static_cast<uint8_t>(wFcs & 0xFFU);
  pFrame[nEnd + 1] = static_cast<uint8_t>(wFcs >> 8);
  return nEnd + FCS_SIZE;
}

size_t StuffFrame(const uint8_t* pFrame, size_t nFrame, uint8_t* pOut, size_t cbOut) {
  if (nFrame == 0 || nFrame > cbOut) {
    return 0;
  }
  size_t nOut = 0;
  pOut[nOut++] = pFrame[0];
  for (size_t i = 1; i + 1 < nFrame; ++i) {
    uint8_t by = pFrame[i];
    // Room for an escape pair plus the closing byte still to come.
    if (nOut + 3 > cbOut) {
      return 0;
    }
    if (by == HDLC_FLAG || by == HDLC_ESCAPE) {
      pOut[nOut++] = HDLC_ESCAPE;
      pOut[nOut++] = static_cast<uint8_t>(by ^ HDLC_ESCAPE_XOR);
    } else {
      pOut[nOut++] = by;
    }
  }
  if (nFrame > 1) {
    pOut[nOut++] = pFrame[nFrame - 1];
  }
  return nOut;
}

namespace {

size_t FindFrameEnd(const uint8_t* pBuffer, size_t nReceived) {
  for (size_t i = 3; i < nReceived; ++i) {
    if (pBuffer[i] == HDLC_FLAG) {
      return i;
    }
  }
  return nReceived;
}

// Unstuffs pBuffer[0, nLength) in place; returns the new length. An escape
// as the very last byte has nothing to apply to and is kept as it is.
size_t Unstuff(uint8_t* pBuffer, size_t nLength) {
  size_t nOut = 0;
  for (size_t i = 0; i < nLength; ++i) {
    if (pBuffer[i] == HDLC_ESCAPE && i + 1 < nLength) {
      ++i;
      pBuffer[nOut++] = static_cast<uint8_t>(pBuffer[i] ^ HDLC_ESCAPE_XOR);
    } else {
      pBuffer[nOut++] = pBuffer[i];
    }
  }
  return nOut;
}

}  // namespace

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

bool IsIntactFrame(const uint8_t* pContent, size_t nContent) {
  return nContent >= FRAME_MIN_CONTENT && ComputeCrc(pContent, nContent) == CRC_GOOD_RESIDUE;
}
