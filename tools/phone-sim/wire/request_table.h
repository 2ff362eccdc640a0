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
