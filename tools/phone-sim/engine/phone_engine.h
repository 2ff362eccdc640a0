// What the phone's software does with one intact request: its effect on the
// phone's state and the answer it gives. No I/O and no timing here, so that
// what the phone does is read apart from how and when its answer goes out:
// the serving loop (serve/) frames, delays, faults and writes the answer.
#ifndef PHONE_SIM_PHONE_ENGINE_H
#define PHONE_SIM_PHONE_ENGINE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/phone_state.h"
#include "wire/framing.h"
#include "wire/request_table.h"

namespace phonesim {

struct EngineSettings {
  uint32_t modelId = 0x50706;
  std::array<uint32_t, 7> version = {{0x519, 0x20090316, 2, 1, 0, 0, 0}};
  uint32_t dloadRestartMs = 1000;  // DIAG_DLOAD_F answered -> boot downloader
  uint32_t resetRestartMs = 1000;  // RESET answered -> DIAG
  // A stricter loader: CLOSE refuses an OEMSBL or AMSS image that ends
  // before the end its header declares (destination at header byte 12,
  // size at byte 16, 32-bit little-endian), so a missing last block shows.
  bool strictClose = false;
};

struct Answer {
  bool silent = false;           // the phone gives no answer at all
  std::vector<uint8_t> content;  // code and fields, before FCS and stuffing
  AnswerStyle style = AnswerStyle::kFramed;
  // Once the answer is on the line the phone switches software: at once
  // (CMD_GO starts the loader) or after a restart of switchDelayMs.
  bool switchMode = false;
  Mode switchTarget = Mode::kDiag;
  uint32_t switchDelayMs = 0;
  std::string note;  // for the request log when the phone refused
};

// Applies the request (content: code and fields, FCS removed) to state.
Answer HandleRequest(const ReqInfo& req, const std::vector<uint8_t>& content, PhoneState* state,
                     const EngineSettings& settings);

// What the phone in mode says to a request it does not know, or to a frame
// whose FCS is wrong (badFcs).
Answer RefuseRequest(Mode mode, const std::vector<uint8_t>& content, bool badFcs);

// Boot downloader rejection: 03, reason as 16 bits big-endian.
std::vector<uint8_t> NakContent(uint16_t reason);

// Streaming log answer: 0E and the NUL-terminated text.
std::vector<uint8_t> LogContent(const std::string& text);

// Boot downloader rejection reasons.
enum : uint16_t {
  NAK_INVALID_FCS = 0x01,
  NAK_INVALID_LEN = 0x03,
  NAK_INVALID_CMD = 0x06,
};

}  // namespace phonesim

#endif  // PHONE_SIM_PHONE_ENGINE_H
