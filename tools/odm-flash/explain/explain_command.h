// `odm-flash explain`: the troubleshooting entry for a library message.
#ifndef ODM_FLASH_TOOL_EXPLAIN_COMMAND_H
#define ODM_FLASH_TOOL_EXPLAIN_COMMAND_H

#include <string>

#include "command_line/command.h"

namespace odmtool {

struct ExplainArgs {
  std::string message;
  bool all = false;       // every entry
  bool markdown = false;  // every entry as docs/troubleshooting.md
  bool json = false;
};

class ExplainCommand : public Command {
 public:
  CLI::App* Define(CLI::App& app) override;
  std::string Check() const override;
  int Run() override;
  const ExplainArgs& args() const { return args_; }

 private:
  ExplainArgs args_;
};

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_EXPLAIN_COMMAND_H
