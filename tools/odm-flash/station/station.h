// `odm-flash station`: many phones at once, one job process per port. The
// library holds one job at a time (one job record, one message buffer), so
// every port gets a child `odm-flash flash --json` of its own, loading its
// own copy of the library from the port's folder, with its own logpath.ini
// and log. The children report through a pipe as JSON Lines; a child that
// crashes or hangs fails its own port only.
#ifndef ODM_FLASH_TOOL_STATION_H
#define ODM_FLASH_TOOL_STATION_H

#include <string>
#include <vector>

#include "command_line/command.h"
#include "flash/flash_command.h"
#include "records/options.h"

namespace odmtool {

struct StationArgs : SetArgs {
  std::vector<std::string> ports;  // COM port numbers, or (Linux) device paths
  std::string workDir;             // "": a new folder in the user's data folder
  bool json = false;
  bool force = false;
  bool loop = false;          // flash the next phone on every port, until Ctrl-C
  double stallSeconds = 600;  // a job silent this long is taken as hung
  RecordOptions records;      // passed on to every job, which writes its record
};

int RunStation(const StationArgs& args);

class StationCommand : public Command {
 public:
  CLI::App* Define(CLI::App& app) override;
  std::string Check() const override;
  int Run() override { return RunStation(args_); }
  const StationArgs& args() const { return args_; }

 private:
  StationArgs args_;
};

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_STATION_H
