/*
 * Renders the progress of a flashing job in one of three forms chosen by MakeStatusView: a
 * terminal line redrawn in place with a bar, a plain log that prints only on a real change, or
 * JSON Lines records. Callers poll with Update, may put Warn between polls, and end with Finish.
 * Each view writes straight to the FILE it was given. StageName, ProgressBar, FormatElapsed and
 * the two JSON builders are shared by the views and also exported.
 */
#include "status_view.h"

#include <map>

#include "json.h"

namespace odmtool {
namespace {

constexpr int kBarWidth = 30;

std::string PercentText(uint32_t percent) {
  char text[8];
  // Clamping keeps the text within the buffer, since "%3u%%" then yields at most four characters
  // plus the NUL. For example, 7 gives "  7%" and 250 gives "100%".
  std::snprintf(text, sizeof(text), "%3u%%", percent > 100 ? 100u : percent);
  return text;
}

class TerminalView : public StatusView {
 public:
  explicit TerminalView(std::FILE* out) : out_(out) {}
  void Update(const StatusSnapshot& s, double seconds) override {
    // Redrawn on every poll so that the clock runs while the stage waits.
    std::string line = "\r" + StageName(s.stage);
    // Pads or cuts the "\r"-prefixed stage name to 22 characters, so the bar starts in the same
    // column on every redraw.
    line.resize(22, ' ');
    // The trailing spaces overwrite leftovers when this line comes out shorter than the one drawn
    // before it.
    line += " [" + ProgressBar(s.progress, kBarWidth) + "] " + PercentText(s.progress) + "  " +
            FormatElapsed(seconds) + "  ";
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
    // Marks that the cursor sits at the end of an unterminated line, so Warn and Finish move to a
    // fresh line first.
    drawn_ = true;
  }
  void Warn(const std::string& text) override {
    EndLine();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
  }
  void Finish(const JobOutcome& o) override {
    EndLine();
    std::fprintf(out_, "%s: %s\n", o.success ? "Done" : "FAILED", o.message.c_str());
    std::fprintf(
        out_, "Time: %s\nLog file: %s\n", FormatElapsed(o.seconds).c_str(),
        o.logPath.empty() ? "none (no logpath.ini beside the library)" : o.logPath.c_str());
  }

 private:
  // Ends the in-place line only once, so two calls with no Update between them print no blank
  // line.
  void EndLine() {
    if (drawn_) std::fputs("\n", out_);
    drawn_ = false;
  }
  std::FILE* out_;
  bool drawn_ = false;
};

// Keeps TerminalView's Warn and Finish but replaces Update. Because drawn_ is set only by
// TerminalView::Update, those inherited methods never add a line break here.
class PlainView : public TerminalView {
 public:
  explicit PlainView(std::FILE* out) : TerminalView(out), out_(out) {}
  void Update(const StatusSnapshot& s, double seconds) override {
    // A line for every new stage and every tenth of its progress.
    bool worth = !printed_ || s.stage != last_.stage || s.result != last_.result ||
                 s.progress / 10 != last_.progress / 10;
    if (!worth) return;
    std::fprintf(out_, "[%s] %-20s %s\n", FormatElapsed(seconds).c_str(),
                 StageName(s.stage).c_str(), PercentText(s.progress).c_str());
    std::fflush(out_);
    last_ = s;
    printed_ = true;
  }

 private:
  std::FILE* out_;
  // The snapshot last printed, compared against on the next poll.
  StatusSnapshot last_;
  bool printed_ = false;
};

class JsonView : public StatusView {
 public:
  explicit JsonView(std::FILE* out) : out_(out) {}
  void Update(const StatusSnapshot& s, double seconds) override {
    // Prints only a snapshot that differs from the last one printed, so a stage that waits
    // unchanged emits nothing however often it is polled.
    if (printed_ && s == last_) return;
    std::fprintf(out_, "%s\n", StatusJson(s, seconds).c_str());
    std::fflush(out_);
    last_ = s;
    printed_ = true;
  }
  void Warn(const std::string& text) override {
    // A warning becomes its own one-field object, so every output line stays one JSON value.
    std::fprintf(out_, "%s\n",
                 JsonWriter().BeginObject().Field("warning", text).EndObject().Text().c_str());
    std::fflush(out_);
  }
  // The closing record carries "end": true, which tells a reader that no more records follow.
  void Finish(const JobOutcome& o) override { std::fprintf(out_, "%s\n", OutcomeJson(o).c_str()); }

 private:
  std::FILE* out_;
  StatusSnapshot last_;
  bool printed_ = false;
};

}  // namespace

std::string StageName(int32_t stage) {
  // Codes missing from this table come out as "Stage <n>"; for example, 7 gives "Stage 7".
  static const std::map<int32_t, std::string> kNames = {
      {6, "Starting"},          {8, "Download mode"},    {15, "Erasing partitions"},
      {0, "Writing AMSS"},      {1, "Writing LANGUAGE"}, {2, "Writing FLEX"},
      {10, "Restarting phone"}, {11, "Final wait"},      {4, "Done"}};
  auto it = kNames.find(stage);
  return it == kNames.end() ? "Stage " + std::to_string(stage) : it->second;
}

std::string ProgressBar(uint32_t percent, int width) {
  if (percent > 100) percent = 100;
  // Multiplies before dividing so the fraction survives integer division. For example, 37% of 30
  // is 1110 / 100 = 11, giving 11 '#' followed by 19 '-'.
  int filled = static_cast<int>(percent * static_cast<uint32_t>(width) / 100);
  return std::string(filled, '#') + std::string(width - filled, '-');
}

std::string FormatElapsed(double seconds) {
  // A negative time shows as 0:00 and the fraction is dropped, so 125.9 seconds gives "2:05".
  long whole = seconds < 0 ? 0 : static_cast<long>(seconds);
  char text[32];
  std::snprintf(text, sizeof(text), "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

std::string StatusJson(const StatusSnapshot& s, double seconds) {
  JsonWriter w;
  w.BeginObject().Field("seconds", seconds).Field("stage", s.stage);
  w.Field("stage_name", StageName(s.stage)).Field("progress", s.progress);
  return w.Field("result", s.result).EndObject().Text();
}

std::string OutcomeJson(const JobOutcome& o) {
  JsonWriter w;
  w.BeginObject().Field("end", true).Field("success", o.success).Field("message", o.message);
  return w.Field("log", o.logPath).Field("seconds", o.seconds).EndObject().Text();
}

// Any kind other than terminal or plain falls through to the JSON view.
std::unique_ptr<StatusView> MakeStatusView(StatusView::Kind kind, std::FILE* out) {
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
