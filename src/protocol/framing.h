// HDLC-like framing shared by the three protocols the phone speaks: 0x7E
// flags, 0x7D escapes (the escaped byte is XORed with 0x20) and the CRC-16/X.25
// FCS, low byte first. Pure functions over byte runs: no port, no allocation.
#ifndef ODM_PROTOCOL_FRAMING_H
#define ODM_PROTOCOL_FRAMING_H

#include <cstddef>
#include <cstdint>

constexpr uint8_t HDLC_FLAG = 0x7E;
constexpr uint8_t HDLC_ESCAPE = 0x7D;
constexpr uint8_t HDLC_ESCAPE_XOR = 0x20;

// Smallest content that can pass the FCS test: a code byte and the FCS.
constexpr size_t FRAME_MIN_CONTENT = 3;
constexpr size_t FCS_SIZE = 2;

// Computes the FCS over pFrame[nStart, nEnd) and stores it at pFrame[nEnd]
// (low byte) and pFrame[nEnd + 1]. Returns nEnd + 2. The caller provides
// room for the two bytes.
size_t AppendFcs(uint8_t* pFrame, size_t nStart, size_t nEnd);

// Copies the assembled frame pFrame[0, nFrame) into pOut with byte stuffing:
// the first and the last byte (the flags) go as they are, every other 0x7D or
// 0x7E becomes 0x7D, byte ^ 0x20; nothing else is escaped. Returns the stuffed
// length, or 0 when it would not fit in cbOut bytes (pOut is then partly
// written). pFrame and pOut must not overlap.
size_t StuffFrame(const uint8_t* pFrame, size_t nFrame, uint8_t* pOut, size_t cbOut);

// Deframes one received answer in place, never looking past nReceived:
//  - the frame ends at the first 0x7E at index 3 or later (indices 0 to 2 are
//    never the end, so a leading flag is not taken for the closing one), or
//    at nReceived when there is none;
//  - leading flags are dropped;
//  - when at least 3 bytes remain, 0x7D b pairs become b ^ 0x20.
// Returns the length of the content left at pBuffer[0] (code, fields and the
// two FCS bytes); 0 when nothing but flags came.
size_t DeframeAnswer(uint8_t* pBuffer, size_t nReceived);

// True when the received bytes hold the end that DeframeAnswer would cut the
// frame at (a 0x7E at index 3 or later): nothing after it belongs to the
// answer.
bool HasFrameEnd(const uint8_t* pBuffer, size_t nReceived);

// True when a deframed content (FCS included) is intact: it holds at least a
// code and the FCS, and the CRC over all of it leaves the good-frame residue.
bool IsIntactFrame(const uint8_t* pContent, size_t nContent);

#endif  // ODM_PROTOCOL_FRAMING_H
