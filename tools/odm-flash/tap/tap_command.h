// `odm-flash tap`: a relay between the host's COM port and the phone that
// traces every frame on the line, decoded; and `odm-flash trace-summary`,
// which sums such a trace up.
#ifndef ODM_FLASH_TOOL_TAP_COMMAND_H
#define ODM_FLASH_TOOL_TAP_COMMAND_H

#include <string>

#include "command_line/command.h"

namespace odmtool {

struct TapArgs {
  int port = 0;        // publishes COM<port>
  std::string device;  // the phone's serial device (or phone-sim's pty)
  std::string dir;     // where com<port> goes; empty: $ODM_FLASH_PORT_DIR
  std::string trace;   // JSON Lines trace file; empty: none
  bool json = false;   // the live trace as JSON Lines
};

// Relays until Ctrl-C or a termination request (POSIX); elsewhere it says
// it is not available.
int RunTap(const TapArgs& args);

class TapCommand : public Command {
 public:
  CLI::App* Define(CLI::App& app) override;
  std::string Check() const override;
  int Run() override { return RunTap(args_); }
  const TapArgs& args() const { return args_; }

 private:
  TapArgs args_;
};

class TraceSummaryCommand : public Command {
 public:
  CLI::App* Define(CLI::App& app) override;
  int Run() override;

 private:
  std::string file_;
};

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_TAP_COMMAND_H
