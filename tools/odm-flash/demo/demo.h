// `odm-flash demo`: a whole job against the virtual phone, end to end.
#ifndef ODM_FLASH_TOOL_DEMO_H
#define ODM_FLASH_TOOL_DEMO_H

#include <string>

#include "command_line/command.h"

namespace odmtool {

struct DemoArgs {
  bool realTime = false;
  std::string lib;
  std::string workDir;  // empty: a fresh temporary folder
  int phones = 1;       // more than one: flashed at once by `odm-flash station`
};

// Linux only (it runs phone-sim); elsewhere it says so.
int RunDemo(const DemoArgs& args);

class DemoCommand : public Command {
 public:
  CLI::App* Define(CLI::App& app) override;
  int Run() override { return RunDemo(args_); }
  const DemoArgs& args() const { return args_; }

 private:
  DemoArgs args_;
};

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_DEMO_H
