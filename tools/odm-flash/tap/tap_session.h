// What the tap does with the bytes it relays, apart from relaying them: cuts
// both directions into frames, traces them and writes the trace. The relay
// hands bytes over only after it has passed them on, so nothing here delays
// the line.
#ifndef ODM_FLASH_TOOL_TAP_SESSION_H
#define ODM_FLASH_TOOL_TAP_SESSION_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output/output.h"
#include "tap/tap_frames.h"
#include "tap/tap_trace.h"

namespace odmtool {
namespace tap {

// A run without its closing flag after this long is a cut frame. Long
// enough for a USB adapter's pause inside a frame (16 ms), short enough to
// show a cut answer before the host's retry.
constexpr double kQuietSeconds = 0.25;

struct TapSinks {
  Output* live = nullptr;     // the trace as it happens (null: none)
  bool liveJson = false;      // JSON Lines instead of human lines
  std::FILE* file = nullptr;  // the trace as JSON Lines (null: none)
  int64_t wallStartUs = 0;    // wall clock at t = 0
};

class TapSession {
 public:
  explicit TapSession(TapSinks sinks) : sinks_(sinks) {}
  void Bytes(Dir dir, const uint8_t* data, size_t count, double t);
  void Event(double t, const std::string& what, Json fields = Json::object());
  // Cuts runs that have waited too long for their closing flag.
  void CutIfQuiet(double now);
  // When the next quiet cut falls due; negative when nothing waits.
  double NextCut() const;
  // Cuts whatever waits (the line closed).
  void CutAll(double t);
  // Writes out what was traced since the last call.
  void Flush();

 private:
  void Emit(const std::vector<Chunk>& chunks);
  void Emit(const Record& r);

  TapSinks sinks_;
  LineDeframer toPhone_{Dir::kToPhone};
  LineDeframer toHost_{Dir::kToHost};
  Tracer tracer_;
  std::string live_;
  std::string file_;
};

}  // namespace tap
}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_TAP_SESSION_H
