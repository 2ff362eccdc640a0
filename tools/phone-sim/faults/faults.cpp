// The text form of the fault rules, read and written back, and the noise of
// the garbage fault.
#include "faults/faults.h"

#include <cstdlib>

#include "wire/request_table.h"

namespace phonesim {
namespace {

// One fault kind: its spelling in rule text, and the value and ms a rule gets when its text gives
// none.
struct KindName {
  FaultKind kind;
  const char* name;
  uint32_t value;  // default argument
  uint32_t ms;
};

constexpr KindName kKinds[] = {
    {FaultKind::kNoAnswer, "none", 0, 0},    {FaultKind::kBadFcs, "badfcs", 0, 0},
    {FaultKind::kSplit, "split", 0, 50},     {FaultKind::kLate, "late", 0, 2000},
    {FaultKind::kReject, "reject", 7, 0},    {FaultKind::kLog, "log", 0, 0},
    {FaultKind::kStatus, "status", 1, 0},    {FaultKind::kWrongCode, "code", 0x55, 0},
    {FaultKind::kGarbage, "garbage", 16, 0}, {FaultKind::kHangup, "hangup", 0, 0},
    {FaultKind::kTrickle, "trickle", 3, 0},  {FaultKind::kSlow, "slow", 0, 2000},
};

// This is the default gap for trickle, in microseconds, kept apart because kKinds has no column
// for it.
constexpr uint32_t kTrickleGapUs = 100;

bool ParseNumber(const std::string& text, uint32_t* value) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  // Base 0 accepts 0x hex and leading-zero octal as well as decimal; the whole text must be
  // consumed, so "12ms" fails.
  const unsigned long parsed = strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || parsed > UINT32_MAX) {
    return false;
  }
  *value = static_cast<uint32_t>(parsed);
  return true;
}

bool ParseOccurrence(const std::string& text, FaultRule* rule) {
  uint32_t first = 0;
  uint32_t last = 0;
  const size_t dash = text.find('-');
  // There are three forms, and the plus is checked first: "4+" is 4 onward, "2-5" is 2 to 5
  // inclusive, and "3" is 3 alone.
  if (!text.empty() && text.back() == '+') {
    if (!ParseNumber(text.substr(0, text.size() - 1), &first)) return false;
    last = UINT_MAX;
  } else if (dash != std::string::npos) {
    if (!ParseNumber(text.substr(0, dash), &first)) return false;
    if (!ParseNumber(text.substr(dash + 1), &last)) return false;
  } else {
    if (!ParseNumber(text, &first)) return false;
    last = first;
  }
  rule->first = first;
  rule->last = last;
  // Occurrences count from 1, and a range may not run backwards.
  return first >= 1 && last >= first;
}

// KIND[:ARG[:ARG2]]; the log text takes everything after "log:".
bool ParseKind(const std::string& text, FaultRule* rule) {
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const std::string args = colon == std::string::npos ? "" : text.substr(colon + 1);
  for (const KindName& kind : kKinds) {
    if (name != kind.name) continue;
    // Defaults are stored before the arguments are read, so a bare "late" waits 2000 ms.
    rule->kind = kind.kind;
    rule->value = kind.value;
    rule->ms = kind.ms;
    if (kind.kind == FaultKind::kTrickle) {
      rule->us = kTrickleGapUs;
    }
    if (kind.kind == FaultKind::kLog) {
      // The log text is taken whole, colons included; with no colon at all the default text is
      // used.
      rule->text = colon == std::string::npos ? "phone-sim log" : args;
      return true;
    }
    const bool takesNone = kind.kind == FaultKind::kNoAnswer || kind.kind == FaultKind::kBadFcs;
    // none and badfcs take no argument, and for every kind a colon followed by nothing is refused:
    // "late" passes, "late:" fails.
    if (args.empty() || takesNone) return colon == std::string::npos;
    const size_t second = args.find(':');
    // Their one argument is a time.
    const bool late = kind.kind == FaultKind::kLate || kind.kind == FaultKind::kSlow;
    if (late && second != std::string::npos) return false;
    if (!ParseNumber(args.substr(0, second), late ? &rule->ms : &rule->value)) return false;
    // The second argument is the gap in microseconds for trickle and ms for the rest:
    // "trickle:3:250" gives value 3 and us 250, "reject:9:100" gives value 9 and ms 100; a trickle
    // of 0 is refused.
    uint32_t* second_arg = kind.kind == FaultKind::kTrickle ? &rule->us : &rule->ms;
    if (kind.kind == FaultKind::kTrickle && rule->value == 0) return false;
    return second == std::string::npos || ParseNumber(args.substr(second + 1), second_arg);
  }
  return false;
}

}  // namespace

bool FaultRule::Matches(const std::string& name, unsigned occurrence) const {
  // "*" matches every request name, and both ends of the occurrence range are inclusive.
  return (request == "*" || request == name) && occurrence >= first && occurrence <= last;
}

bool FaultRule::CarriesOut() const {
  return kind == FaultKind::kBadFcs || kind == FaultKind::kSplit || kind == FaultKind::kLate ||
         kind == FaultKind::kSlow || kind == FaultKind::kWrongCode || kind == FaultKind::kHangup ||
         kind == FaultKind::kTrickle;
}

std::string FaultRule::ToString() const {
  std::string text = request;
  // The occurrence part is left out for the default of 1 onward, and a single occurrence prints as
  // "@N".
  if (first != 1 || last != UINT_MAX) {
    text += "@" + std::to_string(first);
    text += last == UINT_MAX ? "+" : last == first ? "" : "-" + std::to_string(last);
  }
  for (const KindName& k : kKinds) {
    if (k.kind == kind) text += std::string("=") + k.name;
  }
  if (kind == FaultKind::kLog) return text + ":" + this->text;
  if (kind == FaultKind::kLate || kind == FaultKind::kSlow) return text + ":" + std::to_string(ms);
  if (kind == FaultKind::kNoAnswer || kind == FaultKind::kBadFcs) return text;
  if (kind == FaultKind::kTrickle)
    return text + ":" + std::to_string(value) + ":" + std::to_string(us);
  text += ":" + std::to_string(value);
  // ms is written only when nonzero, so split's default of 50 comes back as "split:0:50".
  return ms != 0 ? text + ":" + std::to_string(ms) : text;
}

bool FaultRule::Parse(const std::string& spec, FaultRule* rule, std::string* error) {
  *rule = FaultRule{};
  const size_t equals = spec.find('=');
  std::string target = spec.substr(0, equals);
  const size_t at = target.find('@');
  // A spec with no '=' fails here, and the && chain then skips ParseKind.
  bool ok = equals != std::string::npos;
  if (ok && at != std::string::npos) {
    ok = ParseOccurrence(target.substr(at + 1), rule);
    target.resize(at);
  }
  rule->request = target;
  // The name must be "*" or one that the request table knows.
  ok = ok && (target == "*" || FindRequestByName(target) != nullptr);
  ok = ok && ParseKind(spec.substr(equals + 1), rule);
  if (!ok) {
    *error = "bad fault \"" + spec + "\" (want NAME[@N|@N-M|@N+]=KIND[:ARG[:ARG2]])";
  }
  return ok;
}

std::vector<uint8_t> NoiseBytes(uint32_t count, uint32_t seed) {
  std::vector<uint8_t> noise(count);
  // Each byte comes from a 32-bit shift-and-xor state set up from seed, so the same seed and count
  // give the same noise; the + 1 keeps seed 0 from starting the state at zero, where it would
  // stay.
  uint32_t x = seed * 2654435761U + 1;
  for (uint8_t& byte : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Bits 8 to 15 of the state make each byte.
    byte = static_cast<uint8_t>(x >> 8);
  }
  return noise;
}

}  // namespace phonesim
