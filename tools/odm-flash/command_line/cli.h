// The command line of odm-flash: CLI11 with one subcommand per Command.
#ifndef ODM_FLASH_TOOL_CLI_H
#define ODM_FLASH_TOOL_CLI_H

#include <memory>
#include <string>
#include <vector>

#include "command_line/command.h"

namespace odmtool {

struct CommandLine {
  std::vector<std::unique_ptr<Command>> commands;
  Command* chosen = nullptr;  // set when a command is to run
  int exitCode = -1;          // >= 0: end with this code instead (help, version, usage error)
  std::string out;            // for stdout before ending (help, version)
  std::string err;            // for stderr before ending (usage error)
  bool showVersion = false;   // --version: the caller adds the library's version
};

// args: argv without the program name.
std::unique_ptr<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// The chosen command as its concrete type, for tests; null when another.
template <typename T>
T* Chosen(const CommandLine& line) {
  return dynamic_cast<T*>(line.chosen);
}

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_CLI_H
