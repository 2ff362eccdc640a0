// The requests the virtual phone understands, by the mode it is in, with the
// answer code each one normally gets. One table serves the dispatcher, the
// request log, the fault rules (which name requests) and the state dump.
#ifndef PHONE_SIM_REQUEST_TABLE_H
#define PHONE_SIM_REQUEST_TABLE_H

#include <cstdint>
#include <string>

namespace phonesim {

// What the phone is running. kRestarting is the reboot between two of them:
// it answers nothing until its restart time has passed.
enum class Mode { kDiag, kBoot, kStream, kRestarting };

const char* ModeName(Mode mode);
bool ParseMode(const std::string& text, Mode* mode);

// The codes on the wire, by the names the protocols give them: a request's
// or an answer's first content byte. A code means something only within its
// protocol (0x01 is CMD_WRITE to the boot downloader and HELLO to the loader).
enum : uint8_t {
  // DIAG requests. A DIAG answer echoes its request, or is DIAG_BAD_COMMAND
  // followed by the request it did not know.
  DIAG_BAD_COMMAND = 0x13,
  DIAG_CONTROL_F = 0x29,
  DIAG_DLOAD_F = 0x3A,
  DIAG_ZAN_CMD_F = 0xAB,
  VERSION_READ = 0xEB,  // answered with its own code and the version values

  // Boot downloader requests.
  CMD_WRITE = 0x01,
  CMD_GO = 0x05,
  CMD_NOP = 0x06,
  CMD_PREQ = 0x07,
  CMD_BATCHECK = 0x20,
  CMD_READ_QFUSE_MODEL_ID_REQ = 0x22,  // answered with its own code and the model ID

  // Boot downloader answers, those this phone sends and those the host knows.
  BOOT_ACK = 0x02,
  BOOT_NAK = 0x03,  // followed by a reason (NAK_ in phone_engine.h)
  BOOT_PARAMS = 0x08,
  BOOT_REJECT = 0x09,
  BOOT_CONTROL_ACK = 0x29,
  BOOT_STATUS = 0xA8,
  BOOT_BYTE_VALUE = 0xEC,

  // Streaming requests.
  HELLO = 0x01,
  STREAM_WRITE = 0x07,
  RESET = 0x0B,
  CLOSE = 0x15,
  SECURITY_MODE = 0x17,
  PARTITION_TABLE = 0x19,
  OPEN_IMAGE = 0x1B,
  ERASE_BLOCK = 0x21,

  // Streaming answers.
  STREAM_HELLO_ACK = 0x02,
  STREAM_WRITTEN = 0x08,
  STREAM_RESET_ACK = 0x0C,
  STREAM_ERROR = 0x0D,
  STREAM_LOG = 0x0E,
  STREAM_CLOSED = 0x16,
  STREAM_SECURITY_MODE_ACK = 0x18,
  STREAM_PARTITION_TABLE_ACK = 0x1A,  // status 0 taken, 1 differs from the stored table
  STREAM_OPENED = 0x1C,               // status 0 opened
  STREAM_FLASH_ERASED = 0x1E,
  STREAM_BLOCK_ERASED = 0x22,
};

// The images OPEN_IMAGE names by its mode byte.
enum : uint8_t {
  QCSBL_HD_IMG = 2,
  QCSBL_IMG = 3,
  OEMSBL_IMG = 4,  // the open carries the image's header
  AMSS_IMG = 5,    // likewise
  OPEN_MODE_LANGUAGE_IMG = 10,
  OPEN_MODE_FLEX_IMG = 11,
  OPEN_MODE_FLEX_FS_IMG = 13,
  OPEN_MODE_CEFS_APP_IMG = 14,  // opened and closed empty: an EFS format
};

enum class Req {
  kDiagDload,
  kDiagControl,
  kDiagZan,
  kVersionRead,
  kNop,
  kPreq,
  kBatCheck,
  kModelId,
  kWrite,
  kGo,
  kHello,
  kSecurityMode,
  kPartitionTable,
  kEraseBlock,
  kOpenImage,
  kStreamWrite,
  kClose,
  kReset,
  kUnknown,
};

struct ReqInfo {
  Req id;
  Mode mode;           // the software that understands it
  uint8_t code;        // request code (first content byte)
  const char* name;    // as the protocol names it: "CMD_NOP", "DIAG_DLOAD_F", ...
  uint8_t answerCode;  // code of its normal answer
};

// The request of code in mode; the kUnknown entry when mode has no such code.
const ReqInfo& FindRequest(Mode mode, uint8_t code);

// By protocol name ("CMD_NOP") or "UNKNOWN"; nullptr when no such name.
const ReqInfo* FindRequestByName(const std::string& name);

const ReqInfo& RequestInfo(Req id);

// Names of the OPEN_IMAGE modes the host uses, "MODE_<n>" for the others.
std::string OpenModeName(int mode);

}  // namespace phonesim

#endif  // PHONE_SIM_REQUEST_TABLE_H
