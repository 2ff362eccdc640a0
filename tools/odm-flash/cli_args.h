// Command line of odm-flash: one sub-command and its options, parsed into
// plain records so that the commands never look at argv themselves.
#ifndef ODM_FLASH_TOOL_CLI_ARGS_H
#define ODM_FLASH_TOOL_CLI_ARGS_H

#include <string>
#include <vector>

namespace odmtool {

enum class Command { kHelp, kVersion, kFlash, kInspect, kDemo };

struct FlashArgs {
  std::string port;  // a COM port number, or (Linux) a device path
  std::string loaderDir;
  std::string image;
  std::string lang;
  std::string flex;
  int mode = 0;     // FlashOptions.nRefurbishMode
  std::string lib;  // empty: the library beside the tool
  bool json = false;
};

struct InspectArgs {
  std::string image;
  std::string loaderDir;  // empty: the image's own folder is not assumed
  std::string lang;
  std::string flex;
  bool json = false;
};

struct DemoArgs {
  bool realTime = false;
  std::string lib;
  std::string workDir;  // empty: a fresh temporary folder, removed afterwards
};

struct ParsedArgs {
  Command command = Command::kHelp;
  FlashArgs flash;
  InspectArgs inspect;
  DemoArgs demo;
  std::string error;  // set on a usage error
};

// Parses argv[1..] (the program name excluded).
ParsedArgs ParseArgs(const std::vector<std::string>& args);

// "keep", "increase", "refurbish" or 0, 1, 2; -1 when none of these.
int ParseMode(const std::string& text);

// A port given as a number: its value, else 0 (a device path or junk).
int ParsePortNumber(const std::string& text);

std::string UsageText();

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_CLI_ARGS_H
