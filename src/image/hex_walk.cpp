// The block walk: records of one section become contiguous blocks of at most
// HEX_BLOCK_MAX bytes in the packet object's payload, each handed to the
// caller's send action.
#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/hex_field.h"

namespace {

class CHexWalk {
 public:
  CHexWalk(CImageFile& file, DownloadProtocol& protocol, const HexSendAction& send)
      : m_file(file), m_protocol(protocol), m_send(send) {}

  // WALK_CONTINUE after an ordinary record, WALK_DONE after the end record,
  // WALK_TRUNCATED when the file ends inside a record, or the send action's
  // stop result.
  int OnRecord(uint8_t byType) {
    switch (byType) {
      case HEX_RECORD_DATA:
        return OnData();
      case HEX_RECORD_EOF: {
        const int nResult = Flush(byType);
        return nResult == WALK_CONTINUE ? WALK_DONE : nResult;
      }
      case HEX_RECORD_SEGMENT:
      case HEX_RECORD_LINEAR:
        return OnUpperAddress(byType);
      case HEX_RECORD_START_SEGMENT:
        return OnStartAddress();
      default:
        return WALK_CONTINUE;  // its characters go by with the next colon search
    }
  }

 private:
  uint32_t AddressOf(uint32_t dwOffset) const {
    return m_bLinear ? (m_dwUpper << 16) + dwOffset : (m_dwUpper << 4) + dwOffset;
  }

  int Flush(uint8_t byType) {
    if (m_nPending == 0) {
      return WALK_CONTINUE;
    }
    const int nLength = m_nPending;
    m_nPending = 0;
    return m_send(m_protocol, nLength, byType);
  }

  int OnData() {
    const int nCount = m_protocol.RecordByteCount();
    const int nOffset = m_protocol.RecordAddress();
    if (m_nPending == 0) {
      m_protocol.SetWriteAddress(AddressOf(static_cast<uint32_t>(nOffset)));
      m_nExpected = nOffset;
    }
    if (m_nPending + nCount > HEX_BLOCK_MAX || nOffset != m_nExpected) {
      const int nResult = Flush(HEX_RECORD_DATA);
      if (nResult != WALK_CONTINUE) {
        return nResult;
      }
      m_protocol.SetWriteAddress(AddressOf(static_cast<uint32_t>(nOffset)));
    }
    if (!m_protocol.ReadHexRecordData(m_file, m_nPending)) {
      return WALK_TRUNCATED;
    }
    m_nPending += nCount;
    // Not cut to 16 bits: a record ending at 0xFFFF is not continued by one at 0x0000.
    m_nExpected = nOffset + nCount;
    return WALK_CONTINUE;
  }

  int OnUpperAddress(uint8_t byType) {
    // Only the first address record of a walk picks segment or linear addressing.
    if (!m_bAddressSeen) {
      m_bAddressSeen = true;
      m_bLinear = byType == HEX_RECORD_LINEAR;
    }
    const int nResult = Flush(byType);
    if (nResult != WALK_CONTINUE) {
      return nResult;
    }
    uint32_t dwUpper = 0;
    if (ReadHexField(m_file, 4, &dwUpper) < 0) {
      return WALK_TRUNCATED;
    }
    m_dwUpper = dwUpper;
    return WALK_CONTINUE;
  }

  int OnStartAddress() {
    const int nResult = Flush(HEX_RECORD_START_SEGMENT);
    if (nResult != WALK_CONTINUE) {
      return nResult;
    }
    uint32_t dwSegment = 0;
    uint32_t dwOffset = 0;
    if (ReadHexField(m_file, 4, &dwSegment) < 0 || ReadHexField(m_file, 4, &dwOffset) < 0) {
      return WALK_TRUNCATED;
    }
    m_protocol.SetGoAddress(static_cast<uint16_t>(dwSegment), static_cast<uint16_t>(dwOffset));
    return WALK_CONTINUE;
  }

  CImageFile& m_file;
  DownloadProtocol& m_protocol;
  const HexSendAction& m_send;
  bool m_bLinear = false;
  bool m_bAddressSeen = false;
  uint32_t m_dwUpper = 0;
  int m_nPending = 0;
  int m_nExpected = 0;
};

}  // namespace

int WalkHexBlocks(CImageFile& file, DownloadProtocol& protocol, const HexSendAction& send,
                  const HexAfterRecordAction& afterRecord) {
  CHexWalk walk(file, protocol, send);
  for (;;) {
    // A file that ends before its end record is damaged: what is pending stays unsent.
    if (!protocol.ReadHexRecordHeader(file)) {
      return WALK_TRUNCATED;
    }
    const int nResult = walk.OnRecord(protocol.RecordType());
    if (nResult != WALK_CONTINUE && nResult != WALK_DONE) {
      return nResult;
    }
    if (afterRecord) {
      afterRecord();
    }
    if (nResult == WALK_DONE) {
      return WALK_DONE;
    }
  }
}
