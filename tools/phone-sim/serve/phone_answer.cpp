// From a received frame to the bytes the phone sends back and when: the
// request engine's answer, bent by a fault rule, held back by the answer
// delay and the line rate. PhoneLoop's answering half; phone_loop.cpp holds
// its line, timers, restarts and replugs.
#include <algorithm>

#include "faults/hostile.h"
#include "serve/phone_loop.h"

namespace phonesim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

AnswerStyle StyleFor(const ReqInfo& info) {
  return info.mode == Mode::kDiag && info.id != Req::kVersionRead ? AnswerStyle::kDiag
                                                                  : AnswerStyle::kFramed;
}

// The answers of the faults that replace the phone's own answer.
std::vector<uint8_t> ReplacementAnswer(const FaultRule& rule, const ReqInfo& info,
                                       unsigned occurrence) {
  switch (rule.kind) {
    case FaultKind::kReject:
      return FrameAnswer(NakContent(static_cast<uint16_t>(rule.value)), AnswerStyle::kFramed);
    case FaultKind::kLog:
      return FrameAnswer(LogContent(rule.text), AnswerStyle::kFramed);
    case FaultKind::kStatus:
      return FrameAnswer({info.answerCode, static_cast<uint8_t>(rule.value)}, StyleFor(info));
    case FaultKind::kGarbage:
      return NoiseBytes(rule.value, occurrence);
    default:  // kNoAnswer
      return {};
  }
}

// The field that tells requests of one kind apart (see RequestLogEntry).
int64_t RequestArgument(const ReqInfo& info, const std::vector<uint8_t>& content) {
  switch (info.id) {
    case Req::kOpenImage:
      return content.size() >= 2 ? content[1] : -1;
    case Req::kWrite:
      return content.size() >= 4 ? (content[1] << 16) | (content[2] << 8) | content[3] : -1;
    case Req::kStreamWrite:
    case Req::kEraseBlock:
      return content.size() >= 5 ? content[1] | (content[2] << 8) | (content[3] << 16) |
                                       (static_cast<int64_t>(content[4]) << 24)
                                 : -1;
    default:
      return -1;
  }
}

}  // namespace

void PhoneLoop::OnFrame(const RequestFrame& frame, Clock::time_point now) {
  RequestLogEntry entry;
  entry.mode = ModeName(m_state->mode);
  entry.code = frame.content.empty() ? -1 : frame.content[0];
  entry.wireLength = frame.wireLength;
  if (m_state->mode == Mode::kRestarting) {
    entry.name = FindRequest(m_state->restartTarget, static_cast<uint8_t>(entry.code)).name;
    entry.note = "ignored while restarting";
    Log(std::move(entry), now);
    return;
  }
  const ReqInfo& info =
      frame.fcsOk ? FindRequest(m_state->mode, frame.content[0]) : RequestInfo(Req::kUnknown);
  if (!frame.fcsOk) {
    entry.name = "BAD_FRAME";
    Answer answer = RefuseRequest(m_state->mode, frame.content, true);
    entry.note = answer.note;
    Log(std::move(entry), now);
    Schedule(answer.silent ? std::vector<uint8_t>{} : FrameAnswer(answer.content, answer.style),
             info, nullptr, frame, ModeSwitch{}, now);
    return;
  }
  entry.name = info.name;
  const unsigned occurrence = ++m_occurrences[info.name];
  const FaultRule* rule = MatchFault(info.name, occurrence);
  Answer answer;
  std::vector<uint8_t> bytes = AnswerBytes(info, frame, rule, occurrence, &answer);
  if (m_options->mutator) {
    const std::vector<uint8_t> before = bytes;
    m_options->mutator->Mutate(info.name, &bytes);
    entry.answerBent = bytes != before;
  }
  entry.argument = RequestArgument(info, frame.content);
  entry.fault = rule != nullptr ? rule->ToString() : "";
  entry.note = answer.note;
  Log(std::move(entry), now);
  ModeSwitch then{answer.switchMode, answer.switchTarget, answer.switchDelayMs};
  Schedule(std::move(bytes), info, rule, frame, then, now);
}

std::vector<uint8_t> PhoneLoop::AnswerBytes(const ReqInfo& info, const RequestFrame& frame,
                                            const FaultRule* rule, unsigned occurrence,
                                            Answer* answer) {
  if (rule != nullptr && !rule->CarriesOut()) {
    answer->note = "not carried out";
    return ReplacementAnswer(*rule, info, occurrence);
  }
  *answer = HandleRequest(info, frame.content, m_state, m_options->engine);
  if (answer->silent) {
    return {};
  }
  std::vector<uint8_t> content = answer->content;
  uint8_t fcsXor = 0;
  if (rule != nullptr && rule->kind == FaultKind::kWrongCode && !content.empty()) {
    content[0] = static_cast<uint8_t>(rule->value);
  }
  if (rule != nullptr && rule->kind == FaultKind::kBadFcs) {
    fcsXor = 0x01;
  }
  return FrameAnswer(content, answer->style, fcsXor);
}

void PhoneLoop::Schedule(std::vector<uint8_t> bytes, const ReqInfo& info, const FaultRule* rule,
                         const RequestFrame& frame, const ModeSwitch& then, Clock::time_point now) {
  if (bytes.empty() && !then.wanted) {
    return;
  }
  const auto& delays = m_options->answerDelayMs;
  auto delay = delays.find(info.name);
  if (delay == delays.end()) {
    delay = delays.find("*");
  }
  Clock::duration wait = milliseconds(delay == delays.end() ? 0 : delay->second);
  if (m_options->lineRate > 0) {
    // Request and answer each take their bytes' time on the line.
    const uint64_t bytesOnLine = frame.wireLength + bytes.size();
    wait += microseconds(bytesOnLine * 1000000 / m_options->lineRate);
  }
  Pending pending;
  pending.seq = ++m_seq;
  pending.then = then;
  if (rule != nullptr && rule->kind == FaultKind::kLate) {
    pending.due = now + wait + milliseconds(rule->ms);  // the phone is not busy meanwhile
  } else {
    // A slow answer keeps the phone busy until it is out: what comes
    // meanwhile is answered after it, in order.
    if (rule != nullptr && rule->kind == FaultKind::kSlow) wait += milliseconds(rule->ms);
    m_busyUntil = std::max(m_busyUntil, now) + wait;
    pending.due = m_busyUntil;
  }
  if (rule != nullptr && rule->kind == FaultKind::kHangup) {
    pending.hangupAfter = static_cast<long>(rule->value);
    pending.replugMs = rule->ms != 0 ? rule->ms : m_options->replugMs;
  }
  uint32_t trickleBytes = m_options->trickleBytes;
  uint32_t trickleGapUs = m_options->trickleGapUs;
  if (m_options->newPhoneMs > 0 && pending.hangupAfter < 0 &&
      info.name == m_options->newPhoneAfter) {
    // The whole answer, then the phone is taken off the bench.
    pending.hangupAfter = static_cast<long>(bytes.size());
    pending.replugMs = m_options->newPhoneMs;
    pending.newPhone = true;
    trickleBytes = 0;
  }
  if (rule != nullptr && rule->kind == FaultKind::kTrickle) {
    trickleBytes = rule->value;
    trickleGapUs = rule->us;
  } else if (rule != nullptr &&
             (rule->kind == FaultKind::kSplit || rule->kind == FaultKind::kHangup)) {
    trickleBytes = 0;  // the fault shapes the answer itself
  }
  if (trickleBytes > 0 && bytes.size() > trickleBytes) {
    Trickle(std::move(bytes), std::move(pending), trickleBytes, trickleGapUs,
            rule == nullptr || rule->kind != FaultKind::kLate);
    return;
  }
  if (rule != nullptr && rule->kind == FaultKind::kSplit && bytes.size() > 1) {
    const size_t at =
        rule->value != 0 ? std::min<size_t>(rule->value, bytes.size() - 1) : (bytes.size() + 1) / 2;
    Pending first = pending;
    first.bytes.assign(bytes.begin(), bytes.begin() + static_cast<long>(at));
    first.then = ModeSwitch{};
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(at));
    m_pending.push_back(std::move(first));
    m_busyUntil += milliseconds(rule->ms);
    pending.due = m_busyUntil;
    pending.seq = ++m_seq;
  }
  pending.bytes = std::move(bytes);
  m_pending.push_back(std::move(pending));
}

void PhoneLoop::Trickle(std::vector<uint8_t> bytes, Pending pending, uint32_t pieceBytes,
                        uint32_t gapUs, bool busy) {
  // The answer's last byte is due when the whole answer would have been.
  // With a line rate each piece goes out when its last byte is through the
  // line; pieces are never closer than the gap.
  const uint32_t rate = m_options->lineRate;
  auto lineTime = [rate](size_t count) {
    return rate == 0 ? microseconds(0) : microseconds(count * 1000000 / rate);
  };
  const Clock::time_point start = pending.due - lineTime(bytes.size());
  Clock::time_point previous = start;
  for (size_t pos = 0; pos < bytes.size(); pos += pieceBytes) {
    const size_t count = std::min<size_t>(pieceBytes, bytes.size() - pos);
    Pending piece;
    piece.seq = ++m_seq;
    piece.bytes.assign(bytes.begin() + static_cast<long>(pos),
                       bytes.begin() + static_cast<long>(pos + count));
    piece.due = start + lineTime(pos + count);
    if (pos > 0) {
      piece.due = std::max(piece.due, previous + microseconds(gapUs));
    }
    previous = piece.due;
    if (pos + count == bytes.size()) {
      piece.then = pending.then;
    }
    m_pending.push_back(std::move(piece));
  }
  if (busy) {
    m_busyUntil = std::max(m_busyUntil, previous);
  }
}

}  // namespace phonesim
