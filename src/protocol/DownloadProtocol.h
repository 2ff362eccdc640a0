// The packet object: builds every request the library sends to the phone
// (DIAG, boot downloader, streaming download, extended) into its transmit
// buffer, exchanges it over the port and classifies the answer.
//
// Request builders write the transmit buffer from position 0 and return the
// number of bytes that go on the wire (flags, FCS and stuffing included).
// Exchanges send that many bytes, read the answer into the receive buffer,
// deframe and check it, retry on their own (at most 20 attempts) and report
// through the caller's ExchangeResult. They return 1 when an answer was
// classified and 0 when no valid answer came.
//
// Fresh objects set only the GO address (segment 0x0080, offset 0x0000);
// every other field is written before it is read. One thread uses an object.
#ifndef ODM_PROTOCOL_DOWNLOADPROTOCOL_H
#define ODM_PROTOCOL_DOWNLOADPROTOCOL_H

#include <cstddef>
#include <cstdint>

class CSerialComm;
class CRecordText;

constexpr int PROTOCOL_BUFFER_SIZE = 8224;

// Result record of an exchange: 102 bytes.
struct ExchangeResult {
  uint8_t byResult;  // one of the RESULT_ codes of protocol/answer_tables.h
  uint8_t byDetail;  // reason of a boot downloader rejection, or RESULT_NO_ANSWER_DETAIL
  char szText[100];  // NUL-terminated text of a log answer
};
static_assert(sizeof(ExchangeResult) == 102, "ExchangeResult is 102 bytes");

// The seven values of the answer to VERSION_READ.
struct VersionInfo {
  uint32_t adwValue[7];
};

// How ReceiveFrame polls: wait before each read, bytes asked per read.
enum ReadProfile : int {
  READ_PROFILE_FAST = 0,   // 1 ms, 256 bytes
  READ_PROFILE_SLOW = 3,   // 10 ms, 256 bytes
  READ_PROFILE_HELLO = 4,  // 1 ms, 1024 bytes
};

// DIAG request codes.
enum : uint8_t {
  DIAG_CONTROL_F = 0x29,
  DIAG_DLOAD_F = 0x3A,
  DIAG_ZAN_CMD_F = 0xAB,
};

// Boot downloader request codes.
enum : uint8_t {
  CMD_WRITE = 0x01,
  CMD_GO = 0x05,
  CMD_NOP = 0x06,
  CMD_PREQ = 0x07,
  CMD_BATCHECK = 0x20,
};

// Extended request codes.
enum : uint8_t {
  CMD_READ_QFUSE_MODEL_ID_REQ = 0x22,
  VERSION_READ = 0xEB,
};

// Streaming download request codes. PARTITION_TABLE_OVERRIDE is accepted by
// BuildStreamRequest only: it builds a PARTITION_TABLE request (code byte
// 0x19) with override byte 01.
enum : uint8_t {
  HELLO = 0x01,
  STREAM_WRITE = 0x07,
  RESET = 0x0B,
  CLOSE = 0x15,
  SECURITY_MODE = 0x17,
  PARTITION_TABLE = 0x19,
  OPEN_IMAGE = 0x1B,
  ERASE_BLOCK = 0x21,
  PARTITION_TABLE_OVERRIDE = 0x33,
};

// OPEN_IMAGE modes.
enum : uint8_t {
  QCSBL_HD_IMG = 2,
  QCSBL_IMG = 3,
  OEMSBL_IMG = 4,
  AMSS_IMG = 5,
  OPEN_MODE_LANGUAGE_IMG = 10,
  OPEN_MODE_FLEX_IMG = 11,
  OPEN_MODE_FLEX_FS_IMG = 13,
  OPEN_MODE_CEFS_APP_IMG = 14,
};

// What ReceiveDiagResponse makes of a DIAG answer.
enum : int {
  DIAG_NOT_ANSWERED = 0,  // nothing usable came; the request may go again
  DIAG_ACCEPTED = 1,
  DIAG_REFUSED = 2,  // the phone said no (a boot downloader rejection); asking again is useless
};

class DownloadProtocol {
 public:
  DownloadProtocol();

  void SetWriteAddress(uint32_t dwAddress) { m_dwWriteAddress = dwAddress; }
  void SetGoAddress(uint16_t wSegment, uint16_t wOffset) {
    m_wGoSegment = wSegment;
    m_wGoOffset = wOffset;
  }

  // Intel HEX records, read from the image file's text. ReadHexRecordHeader
  // skips to the next ':' and reads count, address and type; 0 at the end of
  // the file (fields untouched). ReadHexRecordData reads the record's data
  // bytes into the payload at nOffset; callers keep nOffset + count within
  // the payload. It returns 0 when the file ends inside the data.
  int ReadHexRecordHeader(CRecordText& text);
  int ReadHexRecordData(CRecordText& text, int nOffset);

  // Request builders: return the frame length as sent; 0 (nothing built)
  // when a payload length is negative or the stuffed frame would not fit the
  // transmit buffer. Full 4096-byte blocks always fit. A code outside a
  // builder's table is sent bare (code and FCS).
  int BuildDiagRequest(uint8_t byCode);
  int BuildDiagZanRequest(uint8_t byCode);
  int BuildDloadRequest(uint8_t byCode, int nLength);
  int BuildStreamRequest(uint8_t byCode, int nLength, uint8_t byMode, uint32_t dwValue);
  int BuildExtendedRequest(uint8_t byCode);

  // Exchanges. The answer tables live in protocol/answer_tables.h. Beyond
  // them:
  //  - Every wait is a deadline on the platform's monotonic clock, and every
  //    read wakes as bytes land (CSerialComm::ReadWait): an answer is taken
  //    the moment it is there, on any system timer.
  //  - ReceiveDiagResponse reads for up to 500 ms (at most 80 bytes a read,
  //    400 in all) until the bytes end in a closing flag behind some content,
  //    and takes the raw bytes. ReceiveFrame waits up to the profile's
  //    answer wait for the start of the answer (5 bytes, or the end of a
  //    frame), then reads on while bytes keep coming: until the frame's
  //    closing flag, 100 ms without a new byte, or a full receive buffer;
  //    then deframes. No read goes past the receive buffer.
  //  - Before every resend the input still pending (the rest of an answer
  //    given up on) is discarded, and what still trickles in is read and
  //    dropped until the line has been quiet for 30 ms since its last byte:
  //    a USB adapter delivers what it held past the purge.
  //  - A send that does not go out whole (a write time-out, a broken line) is
  //    logged and ends the exchange at once, as a device that has gone does:
  //    no answer is waited for a frame that never left, and no retry.
  //  - ExchangeDiag sends a DIAG request up to nAttempts times until it is
  //    accepted (1) or refused (0 at once; see CheckDiagAnswer); 0 when no
  //    attempt was answered.
  //  - An answer too short for the fields its code carries (a status byte,
  //    a model ID, the version values) counts as a failed attempt.
  //  - ExchangeDload writes RESULT_FAILED for an answer outside its table.
  //  - ExchangeStreamImage returns 0 after 20 ignored answers.
  //  - The log answer's text is always terminated within szText.
  // SendRequest returns the bytes the port wrote.
  int SendRequest(CSerialComm* pComm, int nLength);
  int ReceiveDiagResponse(CSerialComm* pComm, uint8_t byCode);
  int ReceiveFrame(CSerialComm* pComm, int nProfile);
  int ExchangeDiag(CSerialComm* pComm, int nLength, uint8_t byCode, int nAttempts);
  int ExchangeDload(CSerialComm* pComm, int nLength, ExchangeResult* pResult, int nProfile,
                    uint8_t* pbyOut, VersionInfo* pVersionOut);
  int ExchangeDloadQuery(CSerialComm* pComm, int nLength, ExchangeResult* pResult, int nProfile,
                         uint32_t* pdwValueOut);
  int ExchangeStream(CSerialComm* pComm, int nLength, ExchangeResult* pResult, int nProfile);
  int ExchangeStreamImage(CSerialComm* pComm, int nLength, ExchangeResult* pResult, int nProfile,
                          uint8_t byRequestCode);

  // Access for the block walk and for tests.
  uint8_t* Payload() { return m_abyPayload; }
  const uint8_t* TransmitBuffer() const { return m_abyTransmit; }
  const uint8_t* ReceiveBuffer() const { return m_abyReceive; }
  uint32_t WriteAddress() const { return m_dwWriteAddress; }
  uint16_t GoSegment() const { return m_wGoSegment; }
  uint16_t GoOffset() const { return m_wGoOffset; }
  uint8_t RecordByteCount() const { return m_byRecordByteCount; }
  uint16_t RecordAddress() const { return m_wRecordAddress; }
  uint8_t RecordType() const { return m_byRecordType; }

 private:
  // Ends a flagged request assembled in the scratch area up to nContentEnd
  // (FCS, closing flag) and stuffs it into the transmit buffer.
  int FinishFramedRequest(size_t nContentEnd);
  // Appends nLength payload bytes to the scratch area at *pnEnd and moves
  // *pnEnd behind them; false when the length is out of range.
  bool AppendPayload(size_t* pnEnd, int nLength);
  // One ReadWait into the receive buffer behind nReceived bytes, asking at
  // most nAsk bytes and never more than the space left, waiting up to
  // dwWaitMs for the first; returns the bytes added.
  size_t ReadIntoReceive(CSerialComm* pComm, size_t nReceived, size_t nAsk, uint32_t dwWaitMs);
  // Sends the request; false (logged) when it did not go out whole.
  bool SendWhole(CSerialComm* pComm, int nLength);
  // Discards what the port still holds of an answer given up on, and what
  // arrives of it until the line is quiet.
  void PrepareResend(CSerialComm* pComm);
  // The send / receive / classify loop shared by the four exchanges.
  template <typename Classify>
  int RunExchange(CSerialComm* pComm, int nLength, int nProfile, Classify classify);

  uint32_t m_dwWriteAddress;
  uint16_t m_wGoSegment;
  uint16_t m_wGoOffset;
  uint8_t m_byRecordByteCount;
  uint16_t m_wRecordAddress;
  uint8_t m_byRecordType;
  uint8_t m_abyPayload[PROTOCOL_BUFFER_SIZE];
  uint8_t m_abyReceive[PROTOCOL_BUFFER_SIZE];
  uint8_t m_abyTransmit[PROTOCOL_BUFFER_SIZE];
  // Unstuffed request under construction.
  uint8_t m_abyScratch[PROTOCOL_BUFFER_SIZE];
  // Bytes of the last answer in the receive buffer: the deframed content
  // (FCS included) after ReceiveFrame, the raw bytes after ReceiveDiagResponse.
  size_t m_nAnswerLength;
  // When the last byte came from the port (PlatformNowMs), if any did.
  uint64_t m_qwLastByteMs;
  bool m_bByteSeen;
};

#endif  // ODM_PROTOCOL_DOWNLOADPROTOCOL_H
