// The running job on a terminal, as plain lines, or as JSON Lines.
#include "output/status_view.h"

#include <cstdio>
#include <map>

#include "output/json_lines.h"
#include "output/output.h"
#include "troubleshooting/troubleshooting.h"

namespace odmtool {
namespace {

constexpr int kBarWidth = 30;

std::string PercentText(uint32_t percent) {
  char text[8];
  // Values above 100 are shown as 100, padded to three digits so the column stays fixed.
  std::snprintf(text, sizeof(text), "%3u%%", percent > 100 ? 100u : percent);
  return text;
}

// Seconds to the millisecond, so that a line does not carry 17 digits.

class TerminalView : public StatusView {
 public:
  explicit TerminalView(Output& out) : out_(out) {}
  // The leading carriage return overwrites the previous draw in place; padding or cutting the
  // stage name to 22 characters keeps the bar at the same column whatever the stage is.
  void Update(const StatusSnapshot& s, double seconds) override {
    // Redrawn on every poll so that the clock runs while the stage waits.
    std::string line = "\r" + StageName(s.stage);
    line.resize(22, ' ');
    line += " [" + ProgressBar(s.progress, kBarWidth) + "] " + PercentText(s.progress) + "  " +
            FormatElapsed(seconds) + "  ";
    out_.Write(line);
    drawn_ = true;
  }
  // Ends the progress line first so the warning does not land in the middle of the bar.
  void Warn(const std::string& text) override {
    EndLine();
    out_.Write(text + "\n");
  }
  void Finish(const JobOutcome& o) override {
    EndLine();
    out_.Write(OutcomeText(o));
  }

 protected:
  Output& out_;

 private:
  // The newline is written only when a progress line is open, so two warnings in a row leave no
  // blank line.
  void EndLine() {
    if (drawn_) out_.Write("\n");
    drawn_ = false;
  }
  bool drawn_ = false;
};

// Inherits Warn, Finish and EndLine; drawn_ stays false because Update is replaced, so EndLine
// writes no extra newline here.
class PlainView : public TerminalView {
 public:
  explicit PlainView(Output& out) : TerminalView(out) {}
  void Update(const StatusSnapshot& s, double seconds) override {
    // A line for every new stage and every tenth of its progress.
    bool worth = !printed_ || s.stage != last_.stage || s.result != last_.result ||
                 s.progress / 10 != last_.progress / 10;
    if (!worth) return;
    char line[96];
    std::snprintf(line, sizeof(line), "[%s] %-20s %s\n", FormatElapsed(seconds).c_str(),
                  StageName(s.stage).c_str(), PercentText(s.progress).c_str());
    out_.Write(line);
    last_ = s;
    printed_ = true;
  }

 private:
  StatusSnapshot last_;
  bool printed_ = false;
};

class JsonView : public StatusView {
 public:
  explicit JsonView(Output& out) : out_(out) {}
  void Update(const StatusSnapshot& s, double seconds) override {
    // An event is written only when stage, progress or result changed since the last one.
    if (printed_ && s == last_) return;
    out_.Write(StatusJson(s, seconds));
    last_ = s;
    printed_ = true;
  }
  void Warn(const std::string& text) override {
    Json j;
    j["event"] = "warning";
    PutText(j, "text", text);
    out_.Write(JsonLine(j));
  }
  void Finish(const JobOutcome& o) override { out_.Write(OutcomeJson(o)); }

 private:
  Output& out_;
  StatusSnapshot last_;
  bool printed_ = false;
};

}  // namespace

std::string StageName(int32_t stage) {
  static const std::map<int32_t, std::string> kNames = {
      {6, "Starting"},          {8, "Download mode"},    {15, "Erasing partitions"},
      {0, "Writing AMSS"},      {1, "Writing LANGUAGE"}, {2, "Writing FLEX"},
      {10, "Restarting phone"}, {11, "Final wait"},      {4, "Done"}};
  auto it = kNames.find(stage);
  // A stage outside the table still gets a name, for example 7 becomes "Stage 7".
  return it == kNames.end() ? "Stage " + std::to_string(stage) : it->second;
}

std::string ProgressBar(uint32_t percent, int width) {
  if (percent > 100) percent = 100;
  // With 50 percent and a width of 30 this gives 50 * 30 / 100 = 15 '#' followed by 15 '-'.
  int filled = static_cast<int>(percent * static_cast<uint32_t>(width) / 100);
  return std::string(filled, '#') + std::string(width - filled, '-');
}

std::string FormatElapsed(double seconds) {
  // Negative seconds show as 0:00, and fractions are dropped; 125.9 seconds becomes 2:05.
  long whole = seconds < 0 ? 0 : static_cast<long>(seconds);
  char text[32];
  std::snprintf(text, sizeof(text), "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

std::string StatusJson(const StatusSnapshot& s, double seconds) {
  Json j;
  j["event"] = "status";
  j["seconds"] = JsonSeconds(seconds);
  j["stage"] = s.stage;
  j["stage_name"] = StageName(s.stage);
  j["progress"] = s.progress;
  j["result"] = s.result;
  return JsonLine(j);
}

std::string OutcomeJson(const JobOutcome& o) {
  Json j;
  j["event"] = "end";
  j["success"] = o.success;
  PutText(j, "message", o.message);
  PutText(j, "log", o.logPath);
  j["seconds"] = JsonSeconds(o.seconds);
  j["exit_code"] = o.exitCode;
  j["forced"] = o.forced;
  if (!o.portNow.empty()) PutText(j, "port_now", o.portNow);
  // The explanation key is always present: it is filled only for a failure with an entry, and is
  // null otherwise.
  if (o.entry != nullptr && !o.success) {
    j["explanation"] = {{"pattern", DisplayPattern(*o.entry)},
                        {"what", o.entry->what},
                        {"causes", o.entry->causes},
                        {"next", o.entry->next}};
  } else {
    j["explanation"] = nullptr;
  }
  return JsonLine(j);
}

std::string OutcomeText(const JobOutcome& o) {
  std::string out = std::string(o.success ? "Done" : "FAILED") + ": " + o.message + "\n";
  if (!o.success) {
    out +=
        o.entry != nullptr ? TroubleText(*o.entry) : "No troubleshooting entry for this message.\n";
    if (!o.portNow.empty()) out += "The port now: " + o.portNow + "\n";
  }
  if (o.forced) out += "The image set was flashed with --force despite its problems.\n";
  out += "Time: " + FormatElapsed(o.seconds) + "\nLog file: " +
         (o.logPath.empty() ? "none (no logpath.ini beside the library)" : o.logPath) + "\n";
  return out;
}

// Any kind other than the two terminal kinds gets the JSON view.
std::unique_ptr<StatusView> MakeStatusView(StatusView::Kind kind, Output& out) {
  switch (kind) {
    case StatusView::Kind::kTerminal:
      return std::make_unique<TerminalView>(out);
    case StatusView::Kind::kPlain:
      return std::make_unique<PlainView>(out);
    default:
      return std::make_unique<JsonView>(out);
  }
}

}  // namespace odmtool
