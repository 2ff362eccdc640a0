// The names of the request and answer codes, by protocol.
#include "protocol/protocol_names.h"

#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"

namespace {

// One code and its printable name; the tables below are unordered and searched front to back.
struct SCodeName {
  uint8_t byCode;
  const char* pszName;
};

// Serves both the request and the answer names of the DIAG protocol.
constexpr SCodeName kDiagRequests[] = {
    {DIAG_CONTROL_F, "DIAG_CONTROL_F"},
    {DIAG_DLOAD_F, "DIAG_DLOAD_F"},
    {DIAG_ZAN_CMD_F, "DIAG_ZAN_CMD_F"},
};

constexpr SCodeName kDloadRequests[] = {
    {CMD_WRITE, "CMD_WRITE"},       {CMD_GO, "CMD_GO"},
    {CMD_NOP, "CMD_NOP"},           {CMD_PREQ, "CMD_PREQ"},
    {CMD_BATCHECK, "CMD_BATCHECK"}, {CMD_READ_QFUSE_MODEL_ID_REQ, "CMD_READ_QFUSE_MODEL_ID_REQ"},
    {VERSION_READ, "VERSION_READ"},
};

// Answer names carry no protocol prefix, unlike the request names.
constexpr SCodeName kDloadAnswers[] = {
    {DLOAD_ANSWER_ACK, "ACK"},           {DLOAD_ANSWER_NAK, "NAK"},
    {DLOAD_ANSWER_PARAMS, "PARAMS"},     {DLOAD_ANSWER_REJECT, "REJECT"},
    {DLOAD_ANSWER_MODEL_ID, "MODEL_ID"}, {DLOAD_ANSWER_CONTROL, "CONTROL_ACK"},
    {DLOAD_ANSWER_STATUS, "STATUS"},     {DLOAD_ANSWER_VERSION, "VERSION"},
    {DLOAD_ANSWER_BYTE, "BYTE_VALUE"},
};

constexpr SCodeName kStreamRequests[] = {
    {HELLO, "HELLO"},
    {STREAM_WRITE, "STREAM_WRITE"},
    {RESET, "RESET"},
    {CLOSE, "CLOSE"},
    {SECURITY_MODE, "SECURITY_MODE"},
    {PARTITION_TABLE, "PARTITION_TABLE"},
    {OPEN_IMAGE, "OPEN_IMAGE"},
    {ERASE_BLOCK, "ERASE_BLOCK"},
    {PARTITION_TABLE_OVERRIDE, "PARTITION_TABLE_OVERRIDE"},
};

constexpr SCodeName kStreamAnswers[] = {
    {STREAM_ANSWER_HELLO, "HELLO_RESPONSE"},
    {STREAM_ANSWER_READ_DATA, "READ_DATA"},
    {STREAM_ANSWER_WRITTEN, "WRITTEN"},
    {STREAM_ANSWER_BLOCK_WRITTEN, "BLOCK_WRITTEN"},
    {STREAM_ANSWER_NOP, "NOP_RESPONSE"},
    {STREAM_ANSWER_RESET, "RESET_ACK"},
    {STREAM_ANSWER_ERROR, "ERROR"},
    {STREAM_ANSWER_LOG, "LOG"},
    {STREAM_ANSWER_UNLOCKED, "UNLOCKED"},
    {STREAM_ANSWER_POWER_DOWN, "POWERING_DOWN"},
    {STREAM_ANSWER_OPENED, "OPENED"},
    {STREAM_ANSWER_CLOSED, "CLOSED"},
    {STREAM_ANSWER_SECURITY_MODE, "SECURITY_MODE_RECEIVED"},
    {STREAM_ANSWER_PARTITION_TABLE, "PARTITION_TABLE_RECEIVED"},
    {STREAM_ANSWER_OPENED_IMAGE, "OPENED_IMAGE"},
    {STREAM_ANSWER_FLASH_ERASED, "FLASH_ERASED"},
    {STREAM_ANSWER_BLOCK_ERASED, "BLOCK_ERASED"},
};

// N comes from the array type, so the loop spans exactly the table. The first matching entry wins,
// so a code listed twice takes its earlier name. Every name, "UNKNOWN" included, is a string
// literal, so the pointer stays valid for the whole run and must not be freed.
template <size_t N>
const char* Lookup(const SCodeName (&table)[N], uint8_t byCode) {
  for (const SCodeName& entry : table) {
    if (entry.byCode == byCode) {
      return entry.pszName;
    }
  }
  return "UNKNOWN";
}

}  // namespace

// PROTOCOL_STREAM and any family value outside the enum take the default branch:
// RequestCodeName(PROTOCOL_STREAM, HELLO) gives "HELLO", while the same byte under PROTOCOL_DLOAD
// is looked up in the boot downloader table instead.
const char* RequestCodeName(EProtocolFamily family, uint8_t byCode) {
  switch (family) {
    case PROTOCOL_DIAG:
      return Lookup(kDiagRequests, byCode);
    case PROTOCOL_DLOAD:
      return Lookup(kDloadRequests, byCode);
    default:
      return Lookup(kStreamRequests, byCode);
  }
}

const char* AnswerCodeName(EProtocolFamily family, uint8_t byCode) {
  switch (family) {
    case PROTOCOL_DIAG:
      // A DIAG answer echoes its request's code.
      return Lookup(kDiagRequests, byCode);
    case PROTOCOL_DLOAD:
      return Lookup(kDloadAnswers, byCode);
    // The stream answer table also serves family values outside the enum.
    default:
      return Lookup(kStreamAnswers, byCode);
  }
}
