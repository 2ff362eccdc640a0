// The station's three views (terminal block, plain lines, JSON Lines) and
// the texts they share with the tests.
#include "station/station_view.h"

#include <cstdio>
#include <map>

#include "output/json_lines.h"
#include "output/output.h"
#include "output/status_view.h"

namespace odmtool {
namespace {

// Width in characters of the progress bar in every port line.
constexpr int kPortBarWidth = 20;
// ANSI colour codes; kPlainColour resets the colour after a coloured line.
const char kRed[] = "\x1b[1;31m";
const char kGreen[] = "\x1b[32m";
const char kPlainColour[] = "\x1b[0m";

std::string Percent(uint32_t progress) {
  char text[8];
  // Progress is capped at 100 and right-aligned in three places, so 7 gives "  7%" and the column
  // stays put. The buffer fits "100%" and its terminator.
  std::snprintf(text, sizeof(text), "%3u%%", progress > 100 ? 100u : progress);
  return text;
}

bool LastFailed(const PortRecord& port) {
  // False while the current job runs, and also when the port has no job yet.
  const JobRecord* job = port.Current();
  return job != nullptr && job->ended && !job->success;
}

std::string Fixed(std::string text, size_t width) {
  // Pads with spaces or cuts to exactly width: "COM3" at 8 gives "COM3    ", and a longer label
  // loses its tail.
  text.resize(width, ' ');
  return text;
}

std::string WarningText(const PortRecord& port) {
  const JobRecord* job = port.Current();
  // Phone 0 stands for a port with no current job.
  return "phone " + std::to_string(job != nullptr ? job->phone : 0) + ": " + port.lastMessage;
}

void PutJob(Json& j, const PortRecord& port, double now) {
  const JobRecord* job = port.Current();
  // A port with no current job adds no fields.
  if (job == nullptr) return;
  j["phone"] = job->phone;
  j["seconds"] = JsonSeconds(now);
  j["job_seconds"] = JsonSeconds(job->Seconds(now));
}

// Plain lines: every start and end, every new stage and every tenth of its
// progress.
class StationPlainView : public StationView {
 public:
  explicit StationPlainView(Output& out) : out_(out) {}
  void On(PortEvent event, const PortRecord& port, double now) override {
    const JobRecord* job = port.Current();
    std::string text;
    // This event is handled before the null check because a port waiting for its first phone in
    // loop mode has no job yet.
    if (event == PortEvent::kAwaitPhone) {
      text = "waiting for the next phone (" + std::to_string(port.jobs.size()) + " so far)";
    } else if (job == nullptr) {
      return;
    } else if (event == PortEvent::kJobStart) {
      text = "phone " + std::to_string(job->phone) + " started (pid " + std::to_string(job->pid) +
             ", log " + port.log + ")";
    } else if (event == PortEvent::kWarning) {
      text = WarningText(port);
    } else if (event == PortEvent::kJobEnd) {
      text = "phone " + std::to_string(job->phone) + (job->success ? " done: " : " FAILED: ") +
             job->message + " (" + FormatElapsed(job->Seconds(now)) + ")";
    } else {
      // Status lines are thinned per port label. A line prints only for the first status, a new
      // stage or a new tens digit of progress: 37 then 41 prints, but 41 then 48 does not.
      Last& last = last_[port.label];
      if (last.printed && last.stage == job->stage && last.progress / 10 == job->progress / 10)
        return;
      last = Last{true, job->stage, job->progress};
      text = Fixed(StageName(job->stage), 20) + " " + Percent(job->progress);
    }
    out_.Write("[" + FormatElapsed(now) + "] " + port.label + ": " + text + "\n");
  }
  void Tick(const std::vector<PortRecord>&, double) override {}
  void Note(const std::string& text) override { out_.Write(text + "\n"); }
  void Finish(const std::vector<PortRecord>& ports, const StationEnd& end) override {
    out_.Write("\n" + SummaryText(ports));
    if (!end.timeline.empty()) out_.Write("Timeline: " + end.timeline + "\n");
    if (!end.workDir.empty()) out_.Write("Work folder: " + end.workDir + "\n");
  }

 protected:
  // Protected so the terminal view writes through the same output.
  Output& out_;

 private:
  struct Last {
    bool printed = false;
    int32_t stage = 0;
    uint32_t progress = 0;
  };
  std::map<std::string, Last> last_;
};

// The terminal: a block of one line per port at the bottom, redrawn in
// place on every tick; notes go above it.
class StationTerminalView : public StationPlainView {
 public:
  StationTerminalView(Output& out, int columns) : StationPlainView(out), columns_(columns) {}
  // The block shows the rest; a warning stays above it.
  void On(PortEvent event, const PortRecord& port, double) override {
    // The warning goes through Note, so it lands above the block and the next tick draws the block
    // anew below it.
    if (event == PortEvent::kWarning) Note(port.label + ": " + WarningText(port));
  }
  void Tick(const std::vector<PortRecord>& ports, double now) override {
    // Up climbs over the block drawn last time so that this one overwrites it. Each line then
    // returns to column 0 and clears its row before the text.
    std::string text = Up();
    for (const PortRecord& port : ports) {
      // Lines are kept one column short of the terminal's width, so each takes one row and drawn_
      // stays the number of rows to climb. A width of 0 or 1 sets no limit.
      std::string line = PortLine(port, now, columns_ > 1 ? static_cast<size_t>(columns_ - 1) : 0);
      const JobRecord* job = port.Current();
      // Red marks a failed last job and green a finished good one; otherwise there is no colour.
      // The reset code follows only a coloured line.
      const char* colour = LastFailed(port) ? kRed : job != nullptr && job->ended ? kGreen : "";
      text += "\r\x1b[2K" + std::string(colour) + line + (colour[0] ? kPlainColour : "") + "\n";
    }
    drawn_ = ports.size();
    out_.Write(text);
  }
  void Note(const std::string& text) override {
    // Climbs over the block and clears to the end of the screen, so the note takes the block's
    // place.
    out_.Write(Up() + "\x1b[J" + text + "\n");
    drawn_ = 0;  // the next tick draws the block below the note
  }
  void Finish(const std::vector<PortRecord>& ports, const StationEnd& end) override {
    // A last draw at the run's end time, so the block shows its final state before the summary.
    Tick(ports, end.seconds);
    StationPlainView::Finish(ports, end);
  }

 private:
  std::string Up() const {
    // No movement before the first block or right after a note, when drawn_ is 0.
    return drawn_ > 0 ? "\x1b[" + std::to_string(drawn_) + "A" : std::string();
  }
  int columns_;
  size_t drawn_ = 0;
};

class StationJsonView : public StationView {
 public:
  explicit StationJsonView(Output& out) : out_(out) {}
  // Every event becomes one line; nothing is thinned the way the plain view thins status lines.
  void On(PortEvent event, const PortRecord& port, double now) override {
    out_.Write(PortEventJson(event, port, now));
  }
  // The JSON stream has no redraw, so ticks add nothing.
  void Tick(const std::vector<PortRecord>&, double) override {}
  void Note(const std::string& text) override {
    Json j;
    // Station notes, such as the Ctrl-C messages, go out as warning events with no port.
    j["event"] = "warning";
    PutText(j, "text", text);
    out_.Write(JsonLine(j));
  }
  void Finish(const std::vector<PortRecord>& ports, const StationEnd& end) override {
    out_.Write(SummaryJson(ports, end));
  }

 private:
  Output& out_;
};

}  // namespace

std::string PortLine(const PortRecord& port, double now, size_t columns) {
  const JobRecord* job = port.Current();
  // Layout: the label in 8 columns and the phone as "#3" in 4, then the state in 19, the bar, the
  // percent and the job's elapsed time.
  std::string line = Fixed(port.label, 8) + " ";
  if (job == nullptr) {
    line += port.phase == PortPhase::kAwaitPhone ? "waiting for a phone" : "no job";
  } else {
    line += Fixed("#" + std::to_string(job->phone), 4) + " ";
    // A finished job shows Done or FAILED in place of its last stage, and waiting for a next phone
    // overrides both.
    std::string state = !job->ended ? StageName(job->stage) : job->success ? "Done" : "FAILED";
    if (port.phase == PortPhase::kAwaitPhone) state = "Next phone?";
    // A job that succeeded shows 100 even when its last status said less.
    uint32_t progress = job->ended && job->success ? 100 : job->progress;
    line += Fixed(state, 19) + " [" + ProgressBar(progress, kPortBarWidth) + "] " +
            Percent(progress) + "  " + FormatElapsed(job->Seconds(now));
    // The ok and failed tallies appear once a port has run more than one job, or while it waits
    // for another.
    if (port.jobs.size() > 1 || port.phase == PortPhase::kAwaitPhone) {
      line +=
          "  " + std::to_string(port.Passed()) + " ok " + std::to_string(port.Failed()) + " failed";
    }
  }
  if (!port.lastMessage.empty()) line += "  " + port.lastMessage;
  // The cut comes after the last message is added, so the message, coming last, is cut first.
  if (columns > 0 && line.size() > columns) line.resize(columns);
  return line;
}

std::string PortEventJson(PortEvent event, const PortRecord& port, double now) {
  const JobRecord* job = port.Current();
  Json j;
  switch (event) {
    case PortEvent::kJobStart:
      j["event"] = "job_start";
      break;
    case PortEvent::kStatus:
      j["event"] = "status";
      break;
    case PortEvent::kJobEnd:
      j["event"] = "job_end";
      break;
    case PortEvent::kWarning:
      j["event"] = "job_warning";
      break;
    // The default branch covers kAwaitPhone.
    default:
      j["event"] = "waiting";
      break;
  }
  PutText(j, "port", port.port);
  // A waiting event carries the time and the number of phones so far, and none of the job's
  // fields.
  if (event == PortEvent::kAwaitPhone) {
    j["seconds"] = JsonSeconds(now);
    j["phones"] = port.jobs.size();
    return JsonLine(j);
  }
  PutJob(j, port, now);
  // Without a current job, the line holds only the event and the port.
  if (job == nullptr) return JsonLine(j);
  if (event == PortEvent::kJobStart) {
    j["pid"] = job->pid;
    PutText(j, "log", port.log);
  } else if (event == PortEvent::kStatus) {
    j["stage"] = job->stage;
    j["stage_name"] = StageName(job->stage);
    j["progress"] = job->progress;
  } else if (event == PortEvent::kWarning) {
    PutText(j, "text", port.lastMessage);
  } else {
    // The one event left here is kJobEnd, which also tells whether the job was hung and where its
    // log is.
    j["success"] = job->success;
    PutText(j, "message", job->message);
    j["hung"] = job->hung;
    PutText(j, "log", port.log);
  }
  return JsonLine(j);
}

std::string SummaryJson(const std::vector<PortRecord>& ports, const StationEnd& end) {
  Json j;
  j["event"] = "summary";
  j["ports"] = Json::array();
  for (const PortRecord& p : ports) {
    Json port;
    PutText(port, "port", p.port);
    port["phones"] = p.jobs.size();
    port["passed"] = p.Passed();
    port["failed"] = p.Failed();
    PutText(port, "last_message", p.lastMessage);
    port["job_seconds"] = Json::array();
    for (const JobRecord& job : p.jobs)
      port["job_seconds"].push_back(JsonSeconds(job.end - job.start));
    PutText(port, "log", p.log);
    j["ports"].push_back(port);
  }
  j["seconds"] = JsonSeconds(end.seconds);
  PutText(j, "timeline", end.timeline);
  PutText(j, "work_dir", end.workDir);
  j["interrupted"] = end.interrupted;
  j["exit_code"] = end.exitCode;
  return JsonLine(j);
}

// kJson, and any value not listed, gives the JSON view.
std::unique_ptr<StationView> MakeStationView(StationView::Kind kind, Output& out, int columns) {
  switch (kind) {
    case StationView::Kind::kTerminal:
      return std::make_unique<StationTerminalView>(out, columns);
    case StationView::Kind::kPlain:
      return std::make_unique<StationPlainView>(out);
    default:
      return std::make_unique<StationJsonView>(out);
  }
}

}  // namespace odmtool
