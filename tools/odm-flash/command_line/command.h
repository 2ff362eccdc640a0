// A subcommand of odm-flash. Each lives in a file of its own and owns its
// options; adding one means writing that file and naming it in
// MakeCommands (commands.cpp).
#ifndef ODM_FLASH_TOOL_COMMAND_H
#define ODM_FLASH_TOOL_COMMAND_H

#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace odmtool {

class Command {
 public:
  virtual ~Command() = default;
  // Adds the subcommand, its options, help and example to app.
  virtual CLI::App* Define(CLI::App& app) = 0;
  // What the parser cannot express (options that need each other); "" when
  // the command line is fine. Called only for the chosen command.
  virtual std::string Check() const { return ""; }
  virtual int Run() = 0;
};

std::vector<std::unique_ptr<Command>> MakeCommands();

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_COMMAND_H
