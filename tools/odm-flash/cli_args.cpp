/*
 * Parses odm-flash's arguments into ParsedArgs. ParseArgs picks the command from args[0]. For
 * flash, inspect and demo, an OptionTable maps option names to fields of that command's record,
 * and ApplyOptions fills those fields from args[1..]. Flash and inspect then check that their
 * required options are present. The first problem found ends parsing and is left as text in
 * ParsedArgs::error, which stays empty on success.
 */
#include "cli_args.h"

#include <cstdlib>
#include <map>

namespace odmtool {
namespace {

// Options that take a value, by command; everything else is a flag.
struct OptionTable {
  // Pointers into the caller's records (or ParseFlash's local mode text), so a table is only used
  // within the call that builds it.
  std::map<std::string, std::string*> values;
  std::map<std::string, bool*> flags;
};

// The mode is collected as text because FlashArgs.mode is an int; ParseFlash converts it after all
// options are applied.
OptionTable FlashOptions(FlashArgs& a, std::string& mode) {
  return {{{"--port", &a.port},
           {"--loader-dir", &a.loaderDir},
           {"--image", &a.image},
           {"--lang", &a.lang},
           {"--flex", &a.flex},
           {"--mode", &mode},
           {"--lib", &a.lib}},
          {{"--json", &a.json}}};
}

OptionTable InspectOptions(InspectArgs& a) {
  return {{{"--image", &a.image},
           {"--loader-dir", &a.loaderDir},
           {"--lang", &a.lang},
           {"--flex", &a.flex}},
          {{"--json", &a.json}}};
}

OptionTable DemoOptions(DemoArgs& a) {
  return {{{"--lib", &a.lib}, {"--work-dir", &a.workDir}}, {{"--real-time", &a.realTime}}};
}

// Fills the table's targets from args[1..]; returns the first error or "".
std::string ApplyOptions(const std::vector<std::string>& args, const OptionTable& table) {
  // Starts at 1 because args[0] is the command itself.
  for (size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    size_t eq = name.find('=');
    // Only arguments that start with "--" are split at their first '=', so "--image=a=b" sets
    // image to "a=b"; other arguments are looked up whole.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    // Flags are checked before value options, so "--json=1" is refused rather than treated as
    // unknown.
    if (auto flag = table.flags.find(name); flag != table.flags.end()) {
      if (hasValue) return "option " + name + " takes no value";
      *flag->second = true;
      continue;
    }
    auto option = table.values.find(name);
    // The message quotes the argument as given, e.g. "unknown option '--bogus=1'".
    if (option == table.values.end()) return "unknown option '" + args[i] + "'";
    if (!hasValue) {
      // A value option with no '=' takes the next argument whatever it is, so "--image --json"
      // sets image to "--json"; when an option is repeated, the last value wins.
      if (i + 1 >= args.size()) return "option " + name + " needs a value";
      value = args[++i];
    }
    *option->second = value;
  }
  return "";
}

// Order of checks: an unparsed mode is reported first, then a missing or malformed port, and only
// then the image and loader requirements that refurbish mode skips.
std::string CheckFlash(const FlashArgs& a, const std::string& modeText) {
  if (a.mode < 0)
    return "--mode must be keep, increase or refurbish (0, 1, 2), not '" + modeText + "'";
  if (a.port.empty()) return "flash needs --port";
  // "3" passes as a number and "/dev/ttyUSB0" passes by its '/'; "0" and "COM3" both give 0 and
  // have no '/', so they fail.
  if (ParsePortNumber(a.port) == 0 && a.port.find('/') == std::string::npos) {
    return "--port must be a COM port number from 1 up, or a device path";
  }
  if (a.mode == 2) return "";  // refurbish only: no image is read
  if (a.image.empty()) return "flash needs --image (unless --mode refurbish)";
  if (a.loaderDir.empty()) return "flash needs --loader-dir (unless --mode refurbish)";
  return "";
}

void ParseFlash(const std::vector<std::string>& args, ParsedArgs& out) {
  // Defaults to "keep", so a flash with no --mode gets mode 0.
  std::string modeText = "keep";
  out.error = ApplyOptions(args, FlashOptions(out.flash, modeText));
  if (!out.error.empty()) return;
  // An unknown word yields -1, which CheckFlash reports together with the text as typed.
  out.flash.mode = ParseMode(modeText);
  out.error = CheckFlash(out.flash, modeText);
}

void ParseInspect(const std::vector<std::string>& args, ParsedArgs& out) {
  out.error = ApplyOptions(args, InspectOptions(out.inspect));
  if (out.error.empty() && out.inspect.image.empty()) out.error = "inspect needs --image";
}

}  // namespace

int ParseMode(const std::string& text) {
  // Matching is exact and case-sensitive: "Keep" or "01" give -1.
  static const std::map<std::string, int> kModes = {{"keep", 0}, {"increase", 1}, {"refurbish", 2},
                                                    {"0", 0},    {"1", 1},        {"2", 2}};
  auto it = kModes.find(text);
  return it == kModes.end() ? -1 : it->second;
}

int ParsePortNumber(const std::string& text) {
  // At most six digits keeps atoi within int range (e.g. "999999"); empty or longer text gives 0,
  // as does "0" itself.
  if (text.empty() || text.size() > 6) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  return std::atoi(text.c_str());
}

ParsedArgs ParseArgs(const std::vector<std::string>& args) {
  ParsedArgs out;
  if (args.empty()) {
    out.error = "no command given";
    return out;
  }
  const std::string& command = args[0];
  // Help and version ignore any further arguments; command keeps its kHelp default when the first
  // argument is unknown.
  if (command == "help" || command == "--help" || command == "-h") {
    out.command = Command::kHelp;
  } else if (command == "--version" || command == "version") {
    out.command = Command::kVersion;
  } else if (command == "flash") {
    out.command = Command::kFlash;
    ParseFlash(args, out);
  } else if (command == "inspect") {
    out.command = Command::kInspect;
    ParseInspect(args, out);
  } else if (command == "demo") {
    out.command = Command::kDemo;
    // Demo has no required options, so only option errors are reported.
    out.error = ApplyOptions(args, DemoOptions(out.demo));
  } else {
    out.error = "unknown command '" + command + "'";
  }
  return out;
}

std::string UsageText() {
  return R"(usage:
  odm-flash flash --port N|DEVICE --loader-dir DIR --image FILE [--lang FILE] [--flex FILE]
                  [--mode keep|increase|refurbish] [--lib LIBRARY] [--json]
  odm-flash inspect --image FILE [--loader-dir DIR] [--lang FILE] [--flex FILE] [--json]
  odm-flash demo [--real-time] [--lib LIBRARY] [--work-dir DIR]
  odm-flash --help | --version

flash      flashes a phone through the library (loaded from beside this program
           unless --lib names it). --port takes the COM port number; on Linux it
           also takes a device path such as /dev/ttyUSB0 or a pseudo-terminal.
           --mode: keep (0, default) flashes and keeps the refurbish count,
           increase (1) flashes and increases it, refurbish (2) only increases
           it (no image or loader needed).
inspect    checks an image set without a phone: sections, records, checksums,
           end records, loader files, the _K1 sibling, estimated transfer time.
demo       flashes a virtual phone (phone-sim) with a generated image set and
           checks the result; the fixed waits are compressed unless --real-time.

exit codes: 0 success, 1 the job failed or the image set is refused, 2 usage error
)";
}

}  // namespace odmtool
