// How a running job is shown: one updating line on a terminal, plain lines
// when the output goes to a file or pipe, or one JSON object per change.
#ifndef ODM_FLASH_TOOL_STATUS_VIEW_H
#define ODM_FLASH_TOOL_STATUS_VIEW_H

#include <cstdint>
#include <memory>
#include <string>

namespace odmtool {

struct StatusSnapshot {
  uint32_t progress = 0;
  int32_t result = 0;
  int32_t stage = 0;

  bool operator==(const StatusSnapshot& o) const {
    return progress == o.progress && result == o.result && stage == o.stage;
  }
  bool operator!=(const StatusSnapshot& o) const { return !(*this == o); }
};

struct TroubleEntry;

struct JobOutcome {
  bool success = false;
  int exitCode = 0;
  std::string message;
  std::string logPath;  // empty: the library logs nothing
  double seconds = 0;
  bool forced = false;                  // a damaged set flashed with --force
  const TroubleEntry* entry = nullptr;  // the message's troubleshooting entry
  std::string portNow;                  // after a port failure: the port's state at the end
};

std::string StageName(int32_t stage);
std::string ProgressBar(uint32_t percent, int width);
std::string FormatElapsed(double seconds);  // "m:ss"
// The JSON Lines events of a job (docs/odm-flash.md tells the schema).
std::string StatusJson(const StatusSnapshot& s, double seconds);
std::string OutcomeJson(const JobOutcome& outcome);
std::string OutcomeText(const JobOutcome& outcome);

class StatusView {
 public:
  enum class Kind { kTerminal, kPlain, kJson };
  virtual ~StatusView() = default;
  // Called on every poll; the view decides what is worth printing.
  virtual void Update(const StatusSnapshot& s, double seconds) = 0;
  virtual void Warn(const std::string& text) = 0;
  virtual void Finish(const JobOutcome& outcome) = 0;
};

class Output;
std::unique_ptr<StatusView> MakeStatusView(StatusView::Kind kind, Output& out);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_STATUS_VIEW_H
