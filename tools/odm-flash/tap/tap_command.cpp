// The command lines of `odm-flash tap` and `odm-flash trace-summary`.
#include "tap/tap_command.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "command_line/exit_codes.h"
#include "output/output.h"
#include "tap/tap_summary.h"

namespace odmtool {

// Registers the tap subcommand and binds its options straight into args_. Run hands args_ to
// RunTap once CLI11 has parsed them and Check has returned no message.
CLI::App* TapCommand::Define(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "tap", "relay a COM port to the phone and trace every frame on the line, decoded");
  // CLI::Range rejects a port outside 1..255 during parsing, before Check runs.
  sub->add_option("--port", args_.port, "publish the port COM<N> for the host, N from 1 to 255")
      ->required()
      ->check(CLI::Range(1, 255));
  sub->add_option("--device", args_.device,
                  "the phone's serial device (opened raw at 115200 8N1), or phone-sim's port")
      ->required();
  sub->add_option("--dir", args_.dir,
                  "folder to publish com<N> in: a Wine prefix's dosdevices folder, or the "
                  "host's $ODM_FLASH_PORT_DIR (the default)");
  sub->add_option("--trace", args_.trace,
                  "also write the trace to FILE as JSON Lines, for 'odm-flash trace-summary'");
  sub->add_flag("--json", args_.json, "print the trace as JSON Lines instead of text");
  // This footer is the subcommand's help text, so its exit codes should match what RunTap returns.
  sub->footer(
      "Bytes pass unchanged and at once; the tap follows a host that closes and reopens the "
      "port, and a device that goes away and comes back. Each line of the trace: time, time "
      "since the line before, direction, protocol (DIAG, BOOT, STREAM), the request or answer "
      "with its fields, the FCS, the answer's latency and RETRY for a request sent again. "
      "Bytes that form no frame show as UNDECODED hex.\n\nExample:\n  odm-flash tap --port 3 "
      "--device /dev/ttyUSB0 --dir /tmp/ports --trace job.trace\n  (then run the job on COM3 "
      "with ODM_FLASH_PORT_DIR=/tmp/ports; Ctrl-C ends the tap)\n\nExit codes: 0 ended by "
      "Ctrl-C or a termination request; 2 usage error, or the port cannot be published.");
  return sub;
}

// Returns an error message, or the empty string when the arguments are acceptable. When the
// variable is used, args_.dir stays empty, which TapArgs takes to mean $ODM_FLASH_PORT_DIR.
std::string TapCommand::Check() const {
  if (args_.dir.empty()) {
    const char* env = std::getenv("ODM_FLASH_PORT_DIR");
    // A variable that is set but empty counts as unset.
    if (env == nullptr || env[0] == '\0') {
      return "tap needs --dir DIR or ODM_FLASH_PORT_DIR: the folder where the host looks for "
             "com<N>";
    }
  }
  return "";
}

CLI::App* TraceSummaryCommand::Define(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "trace-summary", "sum up a trace of 'odm-flash tap': requests, retries, latency, stages");
  // A positional argument, so the trace file is given without an option name.
  sub->add_option("file", file_, "the trace, as JSON Lines (tap --trace FILE, or tap --json)")
      ->required();
  sub->footer(
      "Prints per request the count, the retries, the requests left without an answer, the "
      "failed answers and the answer latency (min, median, max); the bytes each way; the "
      "throughput per stage of the job; the longest silences on the line.\n\nExample:\n  "
      "odm-flash trace-summary job.trace\n\nA last line cut short (the tap was killed while "
      "writing it) is left out with a warning.\n\nExit codes: 0 done; 2 the file cannot be "
      "read, is not a trace or holds no trace records.");
  return sub;
}

int TraceSummaryCommand::Run() {
  // A directory opens as a stream that reads nothing, and would pass for an
  // empty trace.
  std::error_code failed;
  // The error_code overload keeps a missing or unreadable path from throwing. Such a path yields
  // false here, and the open below then reports it.
  if (std::filesystem::is_directory(file_, failed)) {
    Err().Write("odm-flash: " + file_ + " is a directory, not a trace\n");
    return kExitRefused;
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    Err().Write("odm-flash: cannot open " + file_ + "\n");
    return kExitRefused;
  }
  std::vector<tap::Record> records;
  std::string error, warning;
  // Only a filled-in error refuses the file. A warning, per the footer a last line cut short,
  // still lets the summary run on the records that were read.
  if (!tap::ReadTrace(in, &records, &error, &warning)) {
    Err().Write("odm-flash: " + file_ + ": " + error + "\n");
    return kExitRefused;
  }
  // The warning goes to stderr before the summary, so stdout carries the summary alone.
  if (!warning.empty()) Err().Write("odm-flash: warning: " + file_ + ": " + warning + "\n");
  Out().Write(tap::SummaryText(records));
  return kExitSuccess;
}

}  // namespace odmtool
