// The tap's trace: one record per frame, run of undecoded bytes or line
// event, with the request each answer belongs to, the answer's latency, the
// time since the previous record and a mark on requests sent again. The
// records are written as human lines or as JSON Lines with the same content;
// trace-summary reads the JSON Lines back.
#ifndef ODM_FLASH_TOOL_TAP_TRACE_H
#define ODM_FLASH_TOOL_TAP_TRACE_H

#include <cstdint>
#include <string>
#include <vector>

#include "output/json_lines.h"
#include "tap/tap_decode.h"
#include "tap/tap_frames.h"

namespace odmtool {
namespace tap {

constexpr const char* kToPhone = "host>phone";
constexpr const char* kToHost = "phone>host";

struct Record {
  double t = 0;       // seconds since the tap started
  std::string dir;    // kToPhone, kToHost; "" for an event
  std::string kind;   // "request", "answer", "undecoded", "event"
  std::string proto;  // "DIAG", "BOOT", "STREAM"; "" when unknown
  std::string name;   // request or answer name, "UNDECODED", or the event
  Json fields = Json::object();
  std::string fcs;        // "ok", "bad"; "" for undecoded bytes and events
  size_t bytes = 0;       // bytes on the line, flags included
  double gapMs = 0;       // since the previous record
  double latencyMs = -1;  // answers: since the request they answer
  std::string answerTo;   // answers: the request's name
  bool retry = false;     // requests: the same bytes as the request before
  bool extra = false;     // answers: the request had been answered already
  bool failure = false;   // answers: refused, an error, unexpected or a bad FCS
  std::string stage;      // what the job was doing: "DIAG", "loader", "AMSS", ...
  std::string hex;        // undecoded bytes and frames with a bad FCS
};

class Tracer {
 public:
  Record FromChunk(const Chunk& chunk);
  Record Event(double t, const std::string& what, Json fields = Json::object());

 private:
  Record Begin(double t, const char* kind);
  Record Request(const Chunk& chunk, const Decoded& decoded, Record r);
  Record Answer(const Chunk& chunk, Record r);
  void FollowStage(const Decoded& decoded);

  struct LastRequest {
    bool present = false;
    bool answered = false;
    std::string name;
    Proto proto = Proto::kUnknown;
    double t = 0;
    std::vector<uint8_t> content;
  };
  double lastT_ = -1;
  Proto proto_ = Proto::kUnknown;  // of the last request
  std::string stage_;
  LastRequest last_;
};

// wallStartUs: the wall clock at t = 0, microseconds since the epoch.
Json RecordJson(const Record& r, int64_t wallStartUs);
std::string RecordText(const Record& r, int64_t wallStartUs);
// The record back from its JSON form (what trace-summary reads); false when
// the object is not a trace record or a field has the wrong type (why, when
// given, says which).
bool RecordFromJson(const Json& j, Record* r, std::string* why = nullptr);

// "18:05:01.123456", local time.
std::string ClockText(int64_t wallUs);

}  // namespace tap
}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_TAP_TRACE_H
