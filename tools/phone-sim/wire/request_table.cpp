// The table of requests by mode and code, and the names of modes and open
// modes.
#include "wire/request_table.h"

#include <array>

namespace phonesim {
namespace {

// Looks requests up in a fixed table by mode and code, by name or by id, always with a linear
// scan. The same code means different requests in different modes: 0x01 is CMD_WRITE in kBoot and
// HELLO in kStream. So FindRequest matches on both. The kUnknown entry must stay last, because
// FindRequest and RequestInfo fall back to kRequests.back(). The array size of 19 must match the
// number of entries.
constexpr std::array<ReqInfo, 19> kRequests = {{
    {Req::kDiagDload, Mode::kDiag, DIAG_DLOAD_F, "DIAG_DLOAD_F", DIAG_DLOAD_F},
    {Req::kDiagControl, Mode::kDiag, DIAG_CONTROL_F, "DIAG_CONTROL_F", DIAG_CONTROL_F},
    {Req::kDiagZan, Mode::kDiag, DIAG_ZAN_CMD_F, "DIAG_ZAN_CMD_F", DIAG_ZAN_CMD_F},
    {Req::kVersionRead, Mode::kDiag, VERSION_READ, "VERSION_READ", VERSION_READ},
    {Req::kNop, Mode::kBoot, CMD_NOP, "CMD_NOP", BOOT_ACK},
    {Req::kPreq, Mode::kBoot, CMD_PREQ, "CMD_PREQ", BOOT_ACK},
    {Req::kBatCheck, Mode::kBoot, CMD_BATCHECK, "CMD_BATCHECK", BOOT_ACK},
    {Req::kModelId, Mode::kBoot, CMD_READ_QFUSE_MODEL_ID_REQ, "CMD_READ_QFUSE_MODEL_ID_REQ",
     CMD_READ_QFUSE_MODEL_ID_REQ},
    {Req::kWrite, Mode::kBoot, CMD_WRITE, "CMD_WRITE", BOOT_ACK},
    {Req::kGo, Mode::kBoot, CMD_GO, "CMD_GO", BOOT_ACK},
    {Req::kHello, Mode::kStream, HELLO, "HELLO", STREAM_HELLO_ACK},
    {Req::kSecurityMode, Mode::kStream, SECURITY_MODE, "SECURITY_MODE", STREAM_SECURITY_MODE_ACK},
    {Req::kPartitionTable, Mode::kStream, PARTITION_TABLE, "PARTITION_TABLE",
     STREAM_PARTITION_TABLE_ACK},
    {Req::kEraseBlock, Mode::kStream, ERASE_BLOCK, "ERASE_BLOCK", STREAM_BLOCK_ERASED},
    {Req::kOpenImage, Mode::kStream, OPEN_IMAGE, "OPEN_IMAGE", STREAM_OPENED},
    {Req::kStreamWrite, Mode::kStream, STREAM_WRITE, "STREAM_WRITE", STREAM_WRITTEN},
    {Req::kClose, Mode::kStream, CLOSE, "CLOSE", STREAM_CLOSED},
    {Req::kReset, Mode::kStream, RESET, "RESET", STREAM_RESET_ACK},
    // Unknown requests get the mode's own refusal (RefuseRequest in engine/).
    {Req::kUnknown, Mode::kDiag, 0x00, "UNKNOWN", 0x00},
}};

}  // namespace

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kDiag:
      return "diag";
    case Mode::kBoot:
      return "boot";
    case Mode::kStream:
      return "stream";
    case Mode::kRestarting:
      return "restarting";
  }
  // This line is reached only for a value outside the four enumerators.
  return "?";
}

bool ParseMode(const std::string& text, Mode* mode) {
  // kRestarting is left out, so it cannot be given as a mode by name.
  for (Mode m : {Mode::kDiag, Mode::kBoot, Mode::kStream}) {
    if (text == ModeName(m)) {
      *mode = m;
      return true;
    }
  }
  return false;
}

const ReqInfo& FindRequest(Mode mode, uint8_t code) {
  for (const ReqInfo& info : kRequests) {
    // Skipping kUnknown keeps its placeholder code 0x00 from matching as a real request. A DIAG
    // request with code 0x00 still ends at that same entry through the fallback.
    if (info.id != Req::kUnknown && info.mode == mode && info.code == code) {
      return info;
    }
  }
  return kRequests.back();
}

const ReqInfo* FindRequestByName(const std::string& name) {
  for (const ReqInfo& info : kRequests) {
    // "UNKNOWN" matches the fallback entry, so a name lookup can refer to requests that the table
    // does not know.
    if (name == info.name) {
      return &info;
    }
  }
  return nullptr;
}

const ReqInfo& RequestInfo(Req id) {
  for (const ReqInfo& info : kRequests) {
    if (info.id == id) {
      return info;
    }
  }
  // Every Req enumerator has an entry, so only an out-of-range value gets here.
  return kRequests.back();
}

std::string OpenModeName(int mode) {
  switch (mode) {
    case QCSBL_HD_IMG:
      return "QCSBL_HD_IMG";
    case QCSBL_IMG:
      return "QCSBL_IMG";
    case OEMSBL_IMG:
      return "OEMSBL_IMG";
    case AMSS_IMG:
      return "AMSS_IMG";
    case OPEN_MODE_LANGUAGE_IMG:
      return "OPEN_MODE_LANGUAGE_IMG";
    case OPEN_MODE_FLEX_IMG:
      return "OPEN_MODE_FLEX_IMG";
    case OPEN_MODE_FLEX_FS_IMG:
      return "OPEN_MODE_FLEX_FS_IMG";
    case OPEN_MODE_CEFS_APP_IMG:
      return "OPEN_MODE_CEFS_APP_IMG";
    default:
      // For example, mode 7 gives "MODE_7".
      return "MODE_" + std::to_string(mode);
  }
}

}  // namespace phonesim
