// Construction and the request builders of DownloadProtocol. Every builder
// replaces the transmit buffer from position 0 and returns the bytes that go
// on the wire.
#include "protocol/DownloadProtocol.h"

#include <cstring>

#include "protocol/framing.h"

namespace {

// "QCOM fast download protocol host" then the protocol version bytes the
// loader expects (version 2, lowest compatible 2, feature bits 1).
constexpr char kHelloMagic[] = "QCOM fast download protocol host";
constexpr size_t kHelloMagicLength = sizeof(kHelloMagic) - 1;
constexpr uint8_t kHelloTail[] = {0x02, 0x02, 0x01};

// The four fixed bytes of CMD_BATCHECK.
constexpr uint8_t kBatCheckBody[] = {0x74, 0x0E, 0xCC, 0x10};

// Zero bytes behind the code of the fixed-size requests.
constexpr size_t kZanZeroBytes = 14;
constexpr size_t kVersionReadZeroBytes = 28;

// Largest payload a builder accepts: the scratch area must hold it with the
// flags, code, fields and FCS. Whether its stuffed form fits the transmit
// buffer is decided by the stuffing itself.
constexpr int kMaxPayload = PROTOCOL_BUFFER_SIZE - 16;

size_t PutBe16(uint8_t* p, size_t n, uint16_t w) {
  p[n] = static_cast<uint8_t>(w >> 8);
  p[n + 1] = static_cast<uint8_t>(w & 0xFFU);
  return n + 2;
}

size_t PutLe32(uint8_t* p, size_t n, uint32_t dw) {
  for (int i = 0; i < 4; ++i) {
    p[n + static_cast<size_t>(i)] = static_cast<uint8_t>(dw >> (8 * i));
  }
  return n + 4;
}

size_t PutBytes(uint8_t* p, size_t n, const void* pSource, size_t nCount) {
  memcpy(p + n, pSource, nCount);
  return n + nCount;
}

size_t PutZeros(uint8_t* p, size_t n, size_t nCount) {
  memset(p + n, 0, nCount);
  return n + nCount;
}

// DIAG requests go without leading flag and without stuffing: their fixed
// bytes and FCS hold no 0x7D or 0x7E.
int FinishDiagRequest(uint8_t* pTransmit, size_t nContentEnd) {
  size_t n = AppendFcs(pTransmit, 0, nContentEnd);
  pTransmit[n++] = HDLC_FLAG;
  return static_cast<int>(n);
}

}  // namespace

DownloadProtocol::DownloadProtocol()
    : m_dwWriteAddress(0),
      m_wGoSegment(0x0080),
      m_wGoOffset(0x0000),
      m_byRecordByteCount(0),
      m_wRecordAddress(0),
      m_byRecordType(0),
      m_nAnswerLength(0),
      m_qwLastByteMs(0),
      m_bByteSeen(false) {}

int DownloadProtocol::FinishFramedRequest(size_t nContentEnd) {
  size_t nFrame = AppendFcs(m_abyScratch, 1, nContentEnd);
  m_abyScratch[nFrame++] = HDLC_FLAG;
  return static_cast<int>(StuffFrame(m_abyScratch, nFrame, m_abyTransmit, sizeof(m_abyTransmit)));
}

bool DownloadProtocol::AppendPayload(size_t* pnEnd, int nLength) {
  if (nLength < 0 || nLength > kMaxPayload) {
    return false;
  }
  *pnEnd = PutBytes(m_abyScratch, *pnEnd, m_abyPayload, static_cast<size_t>(nLength));
  return true;
}

int DownloadProtocol::BuildDiagRequest(uint8_t byCode) {
  size_t n = 0;
  m_abyTransmit[n++] = byCode;
  if (byCode == DIAG_CONTROL_F) {
    m_abyTransmit[n++] = 0x01;
    m_abyTransmit[n++] = 0x00;
  }
  return FinishDiagRequest(m_abyTransmit, n);
}

int DownloadProtocol::BuildDiagZanRequest(uint8_t byCode) {
  size_t n = 0;
  m_abyTransmit[n++] = byCode;
  m_abyTransmit[n++] = 0x28;
  n = PutZeros(m_abyTransmit, n, kZanZeroBytes);
  return FinishDiagRequest(m_abyTransmit, n);
}

int DownloadProtocol::BuildDloadRequest(uint8_t byCode, int nLength) {
  uint8_t* p = m_abyScratch;
  size_t n = 0;
  p[n++] = HDLC_FLAG;
  p[n++] = byCode;
  switch (byCode) {
    case CMD_WRITE:
      // 24-bit address: the boot downloader ignores the top byte.
      p[n++] = static_cast<uint8_t>(m_dwWriteAddress >> 16);
      n = PutBe16(p, n, static_cast<uint16_t>(m_dwWriteAddress & 0xFFFFU));
      n = PutBe16(p, n, static_cast<uint16_t>(nLength));
      if (!AppendPayload(&n, nLength)) {
        return 0;
      }
      break;
    case CMD_GO:
      n = PutBe16(p, n, m_wGoSegment);
      n = PutBe16(p, n, m_wGoOffset);
      break;
    case CMD_BATCHECK:
      n = PutBytes(p, n, kBatCheckBody, sizeof(kBatCheckBody));
      break;
    default:  // CMD_NOP, CMD_PREQ and any other code: the bare code
      break;
  }
  return FinishFramedRequest(n);
}

int DownloadProtocol::BuildStreamRequest(uint8_t byCode, int nLength, uint8_t byMode,
                                         uint32_t dwValue) {
  uint8_t* p = m_abyScratch;
  size_t n = 0;
  p[n++] = HDLC_FLAG;
  p[n++] = byCode == PARTITION_TABLE_OVERRIDE ? static_cast<uint8_t>(PARTITION_TABLE) : byCode;
  bool bPayload = false;
  switch (byCode) {
    case HELLO:
      n = PutBytes(p, n, kHelloMagic, kHelloMagicLength);
      n = PutBytes(p, n, kHelloTail, sizeof(kHelloTail));
      break;
    case STREAM_WRITE:
      n = PutLe32(p, n, m_dwWriteAddress);
      bPayload = true;
      break;
    case SECURITY_MODE:
      p[n++] = 0x01;
      break;
    case PARTITION_TABLE:
    case PARTITION_TABLE_OVERRIDE:
      p[n++] = byCode == PARTITION_TABLE_OVERRIDE ? 0x01 : 0x00;
      bPayload = true;
      break;
    case OPEN_IMAGE:
      p[n++] = byMode;
      // Only the OEMSBL and AMSS opens carry their image header.
      bPayload = byMode == OEMSBL_IMG || byMode == AMSS_IMG;
      break;
    case ERASE_BLOCK:
      n = PutLe32(p, n, dwValue);
      break;
    default:  // RESET, CLOSE and any other code: the bare code
      break;
  }
  if (bPayload && !AppendPayload(&n, nLength)) {
    return 0;
  }
  return FinishFramedRequest(n);
}

int DownloadProtocol::BuildExtendedRequest(uint8_t byCode) {
  uint8_t* p = m_abyScratch;
  size_t n = 0;
  p[n++] = HDLC_FLAG;
  p[n++] = byCode;
  if (byCode == VERSION_READ) {
    n = PutZeros(p, n, kVersionReadZeroBytes);
  } else if (byCode == CMD_READ_QFUSE_MODEL_ID_REQ) {
    p[n++] = 0x00;
  }
  return FinishFramedRequest(n);
}
