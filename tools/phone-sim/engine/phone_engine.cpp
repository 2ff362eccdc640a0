// The DIAG software's and the boot downloader's requests, the answers every
// mode gives to what it does not understand, and the answer builders the
// loader's handlers share.
#include "engine/phone_engine.h"

#include <algorithm>

#include "engine/engine_internal.h"

namespace phonesim {
namespace {

// DIAG answers echo the request's content; the host checks them over the raw
// bytes, so they carry no leading flag.
Answer DiagEcho(const std::vector<uint8_t>& content) {
  // DIAG answers reuse the request's bytes unchanged and are marked with the DIAG style rather
  // than the framed one.
  Answer answer;
  answer.content = content;
  answer.style = AnswerStyle::kDiag;
  return answer;
}

// Only the switch fields change, so any answer, framed or DIAG, can carry the move to target.
Answer SwitchAfter(Answer answer, Mode target, uint32_t delayMs) {
  answer.switchMode = true;
  answer.switchTarget = target;
  answer.switchDelayMs = delayMs;
  return answer;
}

// The note reaches only the request log; the bytes on the line are NakContent's three.
Answer Nak(uint16_t reason, const char* note) {
  Answer answer = FramedAnswer(NakContent(reason));
  answer.note = note;
  return answer;
}

Answer HandleDiag(const ReqInfo& req, const std::vector<uint8_t>& content, PhoneState* state,
                  const EngineSettings& settings) {
  switch (req.id) {
    case Req::kDiagDload:
      // Counted before the answer is built; the echo goes out first, and the phone restarts into
      // the boot downloader dloadRestartMs later.
      ++state->dloadCount;
      return SwitchAfter(DiagEcho(content), Mode::kBoot, settings.dloadRestartMs);
    case Req::kDiagControl:
      // The requested mode is bytes 1 and 2, little-endian: content {code, 0x02, 0x00} records 2,
      // and a request shorter than three bytes records 0.
      state->diagControlModes.push_back(content.size() >= 3 ? content[1] | (content[2] << 8) : 0);
      return DiagEcho(content);
    case Req::kDiagZan:
      ++state->refurbishCount;
      return DiagEcho(content);
    default: {  // VERSION_READ: the seven values, little-endian
      // The answer is the code byte and then 28 bytes, the seven settings values in order, each
      // low byte first; every DIAG request id not named above reaches this branch.
      std::vector<uint8_t> answer = {VERSION_READ};
      for (uint32_t value : settings.version) {
        PutLe32(value, &answer);
      }
      return FramedAnswer(answer);
    }
  }
}

Answer HandleWrite(const std::vector<uint8_t>& content, PhoneState* state) {
  if (content.size() < 6) {
    return Nak(NAK_INVALID_LEN, "short CMD_WRITE");
  }
  // The address is 24 bits and the length 16 bits, both big-endian: {code, 01, 20, 00, 00, 04,
  // d0..d3} writes 4 bytes at 0x012000.
  const uint32_t address = (content[1] << 16) | (content[2] << 8) | content[3];
  const size_t length = (content[4] << 8) | content[5];
  // The data must fill the rest of the frame exactly, so that example must be 10 bytes long; on a
  // mismatch nothing is written and the counter is not touched.
  if (content.size() != 6 + length) {
    return Nak(NAK_INVALID_LEN, "CMD_WRITE length does not match its data");
  }
  state->ram.Write(address, content.data() + 6, length);
  ++state->ramWrites;
  return FramedAnswer({BOOT_ACK});
}

Answer HandleBoot(const ReqInfo& req, const std::vector<uint8_t>& content, PhoneState* state,
                  const EngineSettings& settings) {
  switch (req.id) {
    case Req::kWrite:
      return HandleWrite(content, state);
    case Req::kGo:
      // The code byte, then a 16-bit segment and a 16-bit offset, both big-endian.
      if (content.size() != 5) {
        return Nak(NAK_INVALID_LEN, "CMD_GO of wrong length");
      }
      state->goSegment = static_cast<uint16_t>((content[1] << 8) | content[2]);
      state->goOffset = static_cast<uint16_t>((content[3] << 8) | content[4]);
      ++state->goCount;
      // Delay 0: the loader takes over as soon as the ACK is on the line.
      return SwitchAfter(FramedAnswer({BOOT_ACK}), Mode::kStream, 0);
    case Req::kModelId: {
      const uint32_t id = settings.modelId;
      // The model id goes out big-endian, unlike VERSION_READ's values: 0x50706 is sent as 00 05
      // 07 06.
      return FramedAnswer({CMD_READ_QFUSE_MODEL_ID_REQ, static_cast<uint8_t>(id >> 24),
                           static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                           static_cast<uint8_t>(id)});
    }
    default:  // CMD_NOP, CMD_PREQ, CMD_BATCHECK: acknowledged
      return FramedAnswer({BOOT_ACK});
  }
}

}  // namespace

Answer FramedAnswer(std::vector<uint8_t> content) {
  Answer answer;
  answer.content = std::move(content);
  return answer;
}

uint32_t ReadLe32(const std::vector<uint8_t>& bytes, size_t at) {
  // The top byte is widened to uint32_t before its shift so that a byte of 0x80 or more lands in
  // bit 31 without passing through signed int; the caller must make sure at + 3 is in range.
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

void PutLe32(uint32_t value, std::vector<uint8_t>* out) {
  for (int shift = 0; shift < 32; shift += 8) {
    out->push_back(static_cast<uint8_t>(value >> shift));
  }
}

Answer StreamError(uint32_t code, const char* text) {
  std::vector<uint8_t> content = {STREAM_ERROR};
  PutLe32(code, &content);
  // The text follows the 32-bit little-endian code with no terminating NUL, and its length is
  // taken from the C string.
  content.insert(content.end(), text, text + std::char_traits<char>::length(text));
  Answer answer = FramedAnswer(content);
  answer.note = text;
  return answer;
}

std::vector<uint8_t> NakContent(uint16_t reason) {
  return {BOOT_NAK, static_cast<uint8_t>(reason >> 8), static_cast<uint8_t>(reason)};
}

std::vector<uint8_t> LogContent(const std::string& text) {
  // Sized up front: GCC 12 misreads an insert behind a one-byte vector.
  std::vector<uint8_t> content(text.size() + 2, 0);
  // The second extra byte keeps its 0 as the NUL: "hi" gives STREAM_LOG, 'h', 'i', 0.
  content[0] = STREAM_LOG;
  std::copy(text.begin(), text.end(), content.begin() + 1);
  return content;
}

Answer HandleRequest(const ReqInfo& req, const std::vector<uint8_t>& content, PhoneState* state,
                     const EngineSettings& settings) {
  // A refusal follows the mode the phone is in, while a known request goes to the handler of the
  // mode its table entry names.
  if (req.id == Req::kUnknown || content.empty()) {
    return RefuseRequest(state->mode, content, false);
  }
  switch (req.mode) {
    case Mode::kDiag:
      return HandleDiag(req, content, state, settings);
    case Mode::kBoot:
      return HandleBoot(req, content, state, settings);
    default:
      return HandleStreamRequest(req, content, state, settings);
  }
}

Answer RefuseRequest(Mode mode, const std::vector<uint8_t>& content, bool badFcs) {
  switch (mode) {
    case Mode::kDiag: {
      Answer answer;
      if (badFcs) {
        answer.silent = true;  // the DIAG software drops a corrupt frame
        answer.note = "bad FCS, dropped";
        return answer;
      }
      // DIAG's "bad command" answer, followed by the request.
      std::vector<uint8_t> echo(content.size() + 1, DIAG_BAD_COMMAND);
      // Byte 0 keeps the fill value DIAG_BAD_COMMAND and the request's bytes are copied behind it,
      // so the echo is one byte longer than the request.
      std::copy(content.begin(), content.end(), echo.begin() + 1);
      answer = DiagEcho(echo);
      answer.note = "unknown DIAG command";
      return answer;
    }
    case Mode::kBoot:
      // Reason 0x01 answers a corrupt frame and 0x06 an unknown code, both as three-byte NAKs.
      return badFcs ? Nak(NAK_INVALID_FCS, "bad FCS") : Nak(NAK_INVALID_CMD, "unknown command");
    default:
      // The loader's error codes: 2 for a corrupt frame, 1 for an unknown command.
      return badFcs ? StreamError(2, "invalid FCS") : StreamError(1, "unknown command");
  }
}

}  // namespace phonesim
