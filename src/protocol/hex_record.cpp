// The Intel HEX record reads of DownloadProtocol: they fill the packet
// object's record fields and payload straight from the record text.
#include "protocol/DownloadProtocol.h"
#include "protocol/hex_field.h"

namespace {

constexpr int HEADER_DIGITS = 8;  // count 2, offset 4, type 2

struct SRecordHeader {
  uint32_t dwCount;
  uint32_t dwAddress;
  uint32_t dwType;
};

// 1 read, 0 the colon did not start a record (a field without digits),
// -1 the file ended inside the header.
int ReadHeaderFields(CRecordText& text, SRecordHeader* pHeader) {
  const uint8_t* pbyText = nullptr;
  uint8_t abyHeader[HEADER_DIGITS / 2];
  if (text.Peek(&pbyText) >= HEADER_DIGITS && DecodeHexPairs(pbyText, 4, abyHeader)) {
    text.Skip(HEADER_DIGITS);
    pHeader->dwCount = abyHeader[0];
    pHeader->dwAddress = (static_cast<uint32_t>(abyHeader[1]) << 8) | abyHeader[2];
    pHeader->dwType = abyHeader[3];
    return 1;
  }
  // Slow path: white space before a field, or the header crosses the buffer.
  const int anDigits[3] = {2, 4, 2};
  uint32_t* apdwField[3] = {&pHeader->dwCount, &pHeader->dwAddress, &pHeader->dwType};
  for (int i = 0; i < 3; ++i) {
    const int nRead = ReadHexField(text, anDigits[i], apdwField[i]);
    if (nRead <= 0) {
      return nRead;
    }
  }
  return 1;
}

}  // namespace

int DownloadProtocol::ReadHexRecordHeader(CRecordText& text) {
  for (;;) {
    if (!SkipPastChar(text, ':')) {
      return 0;
    }
    SRecordHeader header;
    const int nResult = ReadHeaderFields(text, &header);
    if (nResult < 0) {
      return 0;
    }
    if (nResult > 0) {
      m_byRecordByteCount = static_cast<uint8_t>(header.dwCount);
      m_wRecordAddress = static_cast<uint16_t>(header.dwAddress);
      m_byRecordType = static_cast<uint8_t>(header.dwType);
      return 1;
    }
    // A colon in text between records: search on.
  }
}

int DownloadProtocol::ReadHexRecordData(CRecordText& text, int nOffset) {
  const int nCount = m_byRecordByteCount;
  if (nOffset < 0 || nOffset + nCount > PROTOCOL_BUFFER_SIZE) {
    return 0;
  }
  uint8_t* pbyOut = m_abyPayload + nOffset;
  const uint8_t* pbyText = nullptr;
  if (text.Peek(&pbyText) >= 2 * nCount && DecodeHexPairs(pbyText, nCount, pbyOut)) {
    text.Skip(2 * nCount);
    return 1;
  }
  for (int i = 0; i < nCount; ++i) {
    uint32_t dwValue = 0;
    if (ReadHexField(text, 2, &dwValue) < 0) {
      return 0;
    }
    pbyOut[i] = static_cast<uint8_t>(dwValue);
  }
  return 1;
}
