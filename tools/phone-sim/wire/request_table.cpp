// The table of requests by mode and code, and the names of modes and open
// modes.
#include "wire/request_table.h"

#include <array>

namespace phonesim {
namespace {

constexpr std::array<ReqInfo, 19> kRequests = {{
    {Req::kDiagDload, Mode::kDiag, 0x3A, "DIAG_DLOAD_F", 0x3A},
    {Req::kDiagControl, Mode::kDiag, 0x29, "DIAG_CONTROL_F", 0x29},
    {Req::kDiagZan, Mode::kDiag, 0xAB, "DIAG_ZAN_CMD_F", 0xAB},
    {Req::kVersionRead, Mode::kDiag, 0xEB, "VERSION_READ", 0xEB},
    {Req::kNop, Mode::kBoot, 0x06, "CMD_NOP", 0x02},
    {Req::kPreq, Mode::kBoot, 0x07, "CMD_PREQ", 0x02},
    {Req::kBatCheck, Mode::kBoot, 0x20, "CMD_BATCHECK", 0x02},
    {Req::kModelId, Mode::kBoot, 0x22, "CMD_READ_QFUSE_MODEL_ID_REQ", 0x22},
    {Req::kWrite, Mode::kBoot, 0x01, "CMD_WRITE", 0x02},
    {Req::kGo, Mode::kBoot, 0x05, "CMD_GO", 0x02},
    {Req::kHello, Mode::kStream, 0x01, "HELLO", 0x02},
    {Req::kSecurityMode, Mode::kStream, 0x17, "SECURITY_MODE", 0x18},
    {Req::kPartitionTable, Mode::kStream, 0x19, "PARTITION_TABLE", 0x1A},
    {Req::kEraseBlock, Mode::kStream, 0x21, "ERASE_BLOCK", 0x22},
    {Req::kOpenImage, Mode::kStream, 0x1B, "OPEN_IMAGE", 0x1C},
    {Req::kStreamWrite, Mode::kStream, 0x07, "STREAM_WRITE", 0x08},
    {Req::kClose, Mode::kStream, 0x15, "CLOSE", 0x16},
    {Req::kReset, Mode::kStream, 0x0B, "RESET", 0x0C},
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
  return "?";
}

bool ParseMode(const std::string& text, Mode* mode) {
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
    if (info.id != Req::kUnknown && info.mode == mode && info.code == code) {
      return info;
    }
  }
  return kRequests.back();
}

const ReqInfo* FindRequestByName(const std::string& name) {
  for (const ReqInfo& info : kRequests) {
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
  return kRequests.back();
}

std::string OpenModeName(int mode) {
  switch (mode) {
    case 2:
      return "QCSBL_HD_IMG";
    case 3:
      return "QCSBL_IMG";
    case 4:
      return "OEMSBL_IMG";
    case 5:
      return "AMSS_IMG";
    case 10:
      return "OPEN_MODE_LANGUAGE_IMG";
    case 11:
      return "OPEN_MODE_FLEX_IMG";
    case 13:
      return "OPEN_MODE_FLEX_FS_IMG";
    case 14:
      return "OPEN_MODE_CEFS_APP_IMG";
    default:
      return "MODE_" + std::to_string(mode);
  }
}

}  // namespace phonesim
