// The tap's trace records: pairing, retries, stages, and their text and JSON
// forms.
#include "tap/tap_trace.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace odmtool {
namespace tap {
namespace {

// Undecoded runs and bad frames show at most this many bytes.
constexpr size_t kHexShown = 64;

// Uppercase pairs joined by spaces, for example "7E 01 02"; past 64 bytes the rest is replaced by
// " ...".
std::string HexText(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[4];
  for (size_t i = 0; i < bytes.size() && i < kHexShown; ++i) {
    std::snprintf(pair, sizeof(pair), i == 0 ? "%02X" : " %02X", bytes[i]);
    text += pair;
  }
  if (bytes.size() > kHexShown) text += " ...";
  return text;
}

std::string FieldsText(const Json& fields) {
  std::string text;
  for (const auto& item : fields.items()) {
    const Json& v = item.value();
    text += " " + item.key() + "=";
    if (v.is_string()) {
      const std::string s = v.get<std::string>();
      // Non-empty strings without a space are shown bare; others go through dump, so "a b" shows
      // quoted and an empty string shows as "".
      text += s.find(' ') == std::string::npos && !s.empty() ? s : v.dump();
    } else {
      text += v.dump();
    }
  }
  return text;
}

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", ms);
  return text;
}

// For example, Round(1.23456, 1e3) gives 1.235.
double Round(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

// Local time of day with microseconds; when localtime returns null, the hours, minutes and seconds
// show as 00.
std::string ClockText(int64_t wallUs) {
  const std::time_t seconds = static_cast<std::time_t>(wallUs / 1000000);
  const std::tm* local = std::localtime(&seconds);
  char text[32];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%06d", local ? local->tm_hour : 0,
                local ? local->tm_min : 0, local ? local->tm_sec : 0,
                static_cast<int>(wallUs % 1000000));
  return text;
}

Record Tracer::Begin(double t, const char* kind) {
  Record r;
  r.t = t;
  r.kind = kind;
  // Every record, events included, goes through here, so a gap is measured from the previous
  // record of any kind; while lastT_ is negative the gap is 0.
  r.gapMs = lastT_ < 0 ? 0 : (t - lastT_) * 1000.0;
  lastT_ = t;
  return r;
}

// An event takes the current stage but leaves the stage and the last request untouched.
Record Tracer::Event(double t, const std::string& what, Json fields) {
  Record r = Begin(t, "event");
  r.name = what;
  r.fields = std::move(fields);
  r.stage = stage_;
  return r;
}

// Every run starts as undecoded; a frame becomes a request or answer only when its code is known
// or its FCS is good. Otherwise the wire bytes, flags and escapes included, are shown as hex.
Record Tracer::FromChunk(const Chunk& chunk) {
  const bool toPhone = chunk.dir == Dir::kToPhone;
  Record r = Begin(chunk.t, "undecoded");
  r.dir = toPhone ? kToPhone : kToHost;
  r.bytes = chunk.wire.size();
  r.stage = stage_;
  if (chunk.frame) {
    if (toPhone) {
      Decoded decoded = DecodeRequest(chunk.content, proto_);
      // A damaged run of no known code is not worth a name.
      if (decoded.known || chunk.fcsOk) return Request(chunk, decoded, std::move(r));
    } else {
      // Answers are decoded with the protocol and name of the last request when there is one, the
      // same way Answer decodes them.
      const Proto proto = last_.present ? last_.proto : proto_;
      Decoded probe = DecodeAnswer(chunk.content, proto, last_.name);
      if (probe.known || chunk.fcsOk) return Answer(chunk, std::move(r));
    }
  }
  r.name = "UNDECODED";
  r.hex = HexText(chunk.wire);
  return r;
}

Record Tracer::Request(const Chunk& chunk, const Decoded& decoded, Record r) {
  r.kind = "request";
  r.proto = decoded.proto == Proto::kUnknown ? "" : ProtoName(decoded.proto);
  r.name = decoded.name;
  r.fields = decoded.fields;
  r.fcs = chunk.fcsOk ? "ok" : "bad";
  if (!chunk.fcsOk) r.hex = HexText(chunk.wire);
  // A retry is a request whose unstuffed content matches the previous request byte for byte,
  // whether or not that one was answered.
  r.retry = last_.present && last_.content == chunk.content;
  // The stage is followed before it is copied, so a request that opens a stage is counted in it.
  FollowStage(decoded);
  r.stage = stage_;
  last_.present = true;
  last_.answered = false;
  last_.name = decoded.name;
  last_.proto = decoded.proto;
  last_.t = chunk.t;
  last_.content = chunk.content;
  // A request of unknown protocol leaves proto_ as it was.
  if (decoded.proto != Proto::kUnknown) proto_ = decoded.proto;
  return r;
}

// Latency runs from the last byte of the request to the last byte of the answer: a request at
// 1.000 s answered at 1.0125 s gives 12.5 ms. A second answer to the same request is marked extra,
// and a bad FCS counts as a failure.
Record Tracer::Answer(const Chunk& chunk, Record r) {
  const Proto proto = last_.present ? last_.proto : proto_;
  const Decoded decoded = DecodeAnswer(chunk.content, proto, last_.name);
  r.kind = "answer";
  r.proto = decoded.proto == Proto::kUnknown ? "" : ProtoName(decoded.proto);
  r.name = decoded.name;
  r.fields = decoded.fields;
  r.fcs = chunk.fcsOk ? "ok" : "bad";
  r.failure = decoded.failure || !chunk.fcsOk;
  if (!chunk.fcsOk) r.hex = HexText(chunk.wire);
  if (last_.present) {
    r.answerTo = last_.name;
    r.latencyMs = (chunk.t - last_.t) * 1000.0;
    r.extra = last_.answered;
    last_.answered = true;
  }
  return r;
}

// The order of the tests matters: VERSION_READ is DIAG in any protocol, and CMD_WRITE and CMD_GO
// count as loader before the boot-protocol test. OPEN_IMAGE names the stage after its image field,
// or "?" without one. Other names keep the current stage, or start "stream" when there is none.
void Tracer::FollowStage(const Decoded& d) {
  const std::string& n = d.name;
  if (d.proto == Proto::kDiag || n == "VERSION_READ") {
    stage_ = "DIAG";
  } else if (n == "CMD_WRITE" || n == "CMD_GO") {
    stage_ = "loader";
  } else if (d.proto == Proto::kBoot) {
    stage_ = "boot checks";
  } else if (n == "HELLO" || n == "SECURITY_MODE") {
    stage_ = "stream start";
  } else if (n == "PARTITION_TABLE") {
    stage_ = "partition table";
  } else if (n == "ERASE_BLOCK") {
    stage_ = "erase";
  } else if (n == "OPEN_IMAGE") {
    stage_ = d.fields.value("image", std::string("?"));
  } else if (n == "RESET") {
    stage_ = "reset";
  } else if (stage_.empty()) {
    stage_ = "stream";
  }
}

Json RecordJson(const Record& r, int64_t wallStartUs) {
  Json j;
  // t is rounded to microseconds and the gaps and latencies to thousandths of a millisecond; the
  // wall clock time is derived from wallStartUs plus t.
  j["t"] = Round(r.t, 1e6);
  j["time"] = ClockText(wallStartUs + static_cast<int64_t>(std::llround(r.t * 1e6)));
  if (!r.dir.empty()) j["dir"] = r.dir;
  j["kind"] = r.kind;
  if (!r.proto.empty()) j["proto"] = r.proto;
  j["name"] = r.name;
  if (!r.fields.empty()) j["fields"] = r.fields;
  if (!r.fcs.empty()) j["fcs"] = r.fcs;
  // Empty, false and negative optional values are left out, but bytes is written for every record
  // that is not an event, even when it is 0.
  if (r.kind != "event") j["bytes"] = r.bytes;
  j["gap_ms"] = Round(r.gapMs, 1e3);
  if (r.latencyMs >= 0) j["latency_ms"] = Round(r.latencyMs, 1e3);
  if (!r.answerTo.empty()) j["answer_to"] = r.answerTo;
  if (r.retry) j["retry"] = true;
  if (r.extra) j["extra"] = true;
  if (r.failure) j["failure"] = true;
  if (!r.stage.empty()) j["stage"] = r.stage;
  if (!r.hex.empty()) j["hex"] = r.hex;
  return j;
}

namespace {

// Each field of a record, if present, must have its type: a trace written
// by hand or damaged on the way is refused with the field named, never
// taken for a number it is not (a negative byte count is no count).
class FieldReader {
 public:
  explicit FieldReader(const Json& j) : j_(j) {}
  void Text(const char* key, std::string* out) {
    if (Has(key, j_.contains(key) && j_[key].is_string(), "a string")) *out = j_[key];
  }
  void Number(const char* key, double* out) {
    if (Has(key, j_.contains(key) && j_[key].is_number(), "a number")) *out = j_[key];
  }
  // Only unsigned JSON integers pass, so -3 or 2.5 is refused instead of cast.
  void Count(const char* key, size_t* out) {
    if (Has(key, j_.contains(key) && j_[key].is_number_unsigned(), "a whole number from 0 up")) {
      *out = j_[key].get<size_t>();
    }
  }
  void Flag(const char* key, bool* out) {
    if (Has(key, j_.contains(key) && j_[key].is_boolean(), "true or false")) *out = j_[key];
  }
  void Object(const char* key, Json* out) {
    if (Has(key, j_.contains(key) && j_[key].is_object(), "an object")) *out = j_[key];
  }
  const std::string& problem() const { return problem_; }

 private:
  // True when the field is there with its type; a field of another type is
  // the record's problem.
  bool Has(const char* key, bool typed, const char* what) {
    // A missing or null field is no problem, and the output keeps its default; only the first
    // mistyped field is reported.
    if (!j_.contains(key) || j_[key].is_null()) return false;
    if (!typed && problem_.empty()) problem_ = std::string("\"") + key + "\" is not " + what;
    return typed;
  }
  const Json& j_;
  std::string problem_;
};

}  // namespace

// t and kind are required and every other field is optional; the fields are read into a local
// record, so *r is written only when every field has its type.
bool RecordFromJson(const Json& j, Record* r, std::string* why) {
  if (!j.is_object() || !j.contains("t") || !j["t"].is_number() || !j.contains("kind") ||
      !j["kind"].is_string()) {
    if (why != nullptr) *why = "no \"t\" number and \"kind\" string";
    return false;
  }
  Record read;
  FieldReader f(j);
  f.Number("t", &read.t);
  f.Text("dir", &read.dir);
  f.Text("kind", &read.kind);
  f.Text("proto", &read.proto);
  f.Text("name", &read.name);
  f.Object("fields", &read.fields);
  f.Text("fcs", &read.fcs);
  f.Count("bytes", &read.bytes);
  f.Number("gap_ms", &read.gapMs);
  f.Number("latency_ms", &read.latencyMs);
  f.Text("answer_to", &read.answerTo);
  f.Flag("retry", &read.retry);
  f.Flag("extra", &read.extra);
  f.Flag("failure", &read.failure);
  f.Text("stage", &read.stage);
  f.Text("hex", &read.hex);
  if (!f.problem().empty()) {
    if (why != nullptr) *why = f.problem();
    return false;
  }
  *r = std::move(read);
  return true;
}

std::string RecordText(const Record& r, int64_t wallStartUs) {
  char head[64];
  // The gap carries its sign in an 11-wide field, for example "+     12.500 ms".
  std::snprintf(head, sizeof(head), "%s %+11.3f ms  ",
                ClockText(wallStartUs + static_cast<int64_t>(std::llround(r.t * 1e6))).c_str(),
                r.gapMs);
  std::string line = head;
  if (r.kind == "event") return line + "-- " + r.name + FieldsText(r.fields) + "\n";
  char dir[40];
  std::snprintf(dir, sizeof(dir), "%-10s  %-6s  ", r.dir.c_str(),
                r.proto.empty() ? "?" : r.proto.c_str());
  line += dir;
  if (r.kind == "undecoded") {
    return line + "UNDECODED " + std::to_string(r.bytes) + " B: " + r.hex + "\n";
  }
  line += r.name + FieldsText(r.fields);
  // Any fcs other than "ok", an empty one included, prints FCS BAD.
  line += r.fcs == "ok" ? "  fcs ok" : "  FCS BAD";
  line += "  " + std::to_string(r.bytes) + " B";
  if (!r.answerTo.empty()) line += "  answers " + r.answerTo + " in " + Ms(r.latencyMs) + " ms";
  if (r.extra) line += " (again)";
  if (r.retry) line += "  RETRY";
  if (r.failure) line += "  FAILED";
  // Raw hex is appended only when fcs is exactly "bad".
  if (r.fcs == "bad") line += "  [" + r.hex + "]";
  return line + "\n";
}

}  // namespace tap
}  // namespace odmtool
