// Bytes the relay passed on, cut into frames, traced and written out.
#include "tap/tap_session.h"

namespace odmtool {
namespace tap {

// Each direction has its own deframer, so bytes going one way can never close a frame begun by
// bytes going the other; only the runs these bytes complete are traced now, and the rest waits in
// the deframer.
void TapSession::Bytes(Dir dir, const uint8_t* data, size_t count, double t) {
  std::vector<Chunk> chunks;
  (dir == Dir::kToPhone ? toPhone_ : toHost_).Feed(data, count, t, &chunks);
  Emit(chunks);
}

void TapSession::Event(double t, const std::string& what, Json fields) {
  Emit(tracer_.Event(t, what, std::move(fields)));
}

// Both deframers append to one list, so within one call the runs toward the phone are traced
// before those toward the host.
void TapSession::CutIfQuiet(double now) {
  std::vector<Chunk> chunks;
  toPhone_.CutIfQuiet(now, kQuietSeconds, &chunks);
  toHost_.CutIfQuiet(now, kQuietSeconds, &chunks);
  Emit(chunks);
}

// The earliest time at which a waiting run falls due: for example, a run toward the phone with its
// last byte at 1.10 s and one toward the host at 1.00 s give 1.25 s.
double TapSession::NextCut() const {
  double next = -1;
  for (const LineDeframer* d : {&toPhone_, &toHost_}) {
    if (!d->Waiting()) continue;
    const double due = d->LastByteTime() + kQuietSeconds;
    if (next < 0 || due < next) next = due;
  }
  return next;
}

void TapSession::CutAll(double t) {
  std::vector<Chunk> chunks;
  toPhone_.Cut(t, &chunks);
  toHost_.Cut(t, &chunks);
  Emit(chunks);
}

// Both buffers are cleared even when their sink is null, so they never grow without bound.
void TapSession::Flush() {
  if (!live_.empty() && sinks_.live != nullptr) sinks_.live->Write(live_);
  live_.clear();
  if (!file_.empty() && sinks_.file != nullptr) {
    std::fwrite(file_.data(), 1, file_.size(), sinks_.file);
    std::fflush(sinks_.file);
  }
  file_.clear();
}

void TapSession::Emit(const std::vector<Chunk>& chunks) {
  for (const Chunk& chunk : chunks) Emit(tracer_.FromChunk(chunk));
}

// The JSON line is built once and shared by the file and a JSON live sink; a live sink gets either
// JSON or the text form, never both.
void TapSession::Emit(const Record& r) {
  if (sinks_.file != nullptr || sinks_.liveJson) {
    const std::string line = JsonLine(RecordJson(r, sinks_.wallStartUs));
    if (sinks_.file != nullptr) file_ += line;
    if (sinks_.live != nullptr && sinks_.liveJson) live_ += line;
  }
  if (sinks_.live != nullptr && !sinks_.liveJson) live_ += RecordText(r, sinks_.wallStartUs);
}

}  // namespace tap
}  // namespace odmtool
