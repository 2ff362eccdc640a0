// `odm-flash station`: its options and the checks the parser cannot make.
#include <CLI/CLI.hpp>
#include <map>

#include "command_line/exit_codes.h"
#include "port/port.h"
#include "station/station.h"

namespace odmtool {

// Each option writes straight into args_, which Check then validates and Run passes unchanged to
// RunStation.
CLI::App* StationCommand::Define(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("station", "flash many phones at once, one job per port");
  // delimiter(',') splits one argument such as "3,4,5" into three entries. Whether each entry is a
  // number or a path is left to Check.
  sub->add_option("--ports", args_.ports,
                  "the ports, comma-separated: COM port numbers, or on Linux device paths")
      ->required()
      ->delimiter(',');
  AddSetOptions(sub, args_);
  sub->add_option("--work-dir", args_.workDir,
                  "folder for the ports' folders (library copy, logpath.ini, log) and "
                  "station-timeline.svg (default: a new folder named by the date and time "
                  "in the user's data folder)");
  sub->add_flag("--loop", args_.loop,
                "continuous: when a phone is done and its port goes and comes back, flash the "
                "next phone; Ctrl-C ends");
  sub->add_flag("--json", args_.json, "JSON Lines: one event per line, each with its port");
  sub->add_flag("--force", args_.force, "flash an image set that the check refuses");
  // CLI::PositiveNumber rejects zero and negative values, so a stall limit always exists.
  // Fractions of a second pass.
  sub->add_option("--stall-timeout", args_.stallSeconds,
                  "seconds without a word from a job before it is taken as hung and ended "
                  "(default 600)")
      ->check(CLI::PositiveNumber);
  AddRecordOptions(sub, args_.records, true, false);
  sub->footer(std::string(
      "Example:\n  odm-flash station --ports 3,4,5,6 --loader-dir sw --image "
      "sw/phone.hex --mode increase --loop\n\nThe set is read once into "
      "WORK-DIR/set-N and checked before any job starts, and again before a "
      "job when any of its files changed. Then every port runs `odm-flash "
      "flash` in a process of its own, with a copy of the library in "
      "WORK-DIR/COMn and its log there. A job that crashes or hangs fails its own port only. "
      "First Ctrl-C: the running jobs finish, no new one starts; the second "
      "warns; the third stops them.\n\nExit codes: 0 every job succeeded; 1 "
      "a job failed; 2 refused before any phone was touched; 130 stopped by "
      "Ctrl-C."));
  return sub;
}

// Returns "" when the arguments are usable, otherwise the first problem as a message. Ports are
// checked before the mode-dependent files, so a bad or repeated port is reported even when --image
// is missing too.
std::string StationCommand::Check() const {
  // Two ports that open the same thing would run two jobs on one phone.
  std::map<std::string, std::string> seen;
  for (const std::string& port : args_.ports) {
    // Anything ParsePortNumber gives 0 for must contain a slash to be taken as a device path. A
    // bare name without one is refused.
    if (ParsePortNumber(port) == 0 && port.find('/') == std::string::npos) {
      return "--ports takes COM port numbers from 1 to " + std::to_string(kMaxPortNumber) +
             ", or device paths; not '" + port + "'";
    }
    // Ports are compared by PortKey rather than as typed, so two spellings with one key count as
    // one port. The map keeps the first spelling so the message can name it.
    auto first = seen.emplace(PortKey(port), port);
    if (!first.second) {
      // The same text twice gets the short message. A different spelling of the same key also
      // names the earlier one: "port Y is given twice (as X)".
      return first.first->second == port
                 ? "port " + port + " is given twice"
                 : "port " + port + " is given twice (as " + first.first->second + ")";
    }
  }
  // Mode 2 needs neither an image nor a loader folder. Every other mode must have both, and the
  // image is checked first.
  if (args_.mode == 2) return "";
  if (args_.image.empty()) return "station needs --image (unless --mode refurbish)";
  if (args_.loaderDir.empty()) return "station needs --loader-dir (unless --mode refurbish)";
  return "";
}

}  // namespace odmtool
