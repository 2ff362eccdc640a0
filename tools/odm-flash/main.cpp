// odm-flash: the host command-line tool of the HX519 flash library.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_args.h"
#include "demo.h"
#include "flash_command.h"
#include "inspect_command.h"

#ifndef ODM_TOOL_VERSION
#define ODM_TOOL_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  using namespace odmtool;
  std::vector<std::string> args(argv + 1, argv + argc);
  ParsedArgs parsed = ParseArgs(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "odm-flash: %s\n\n%s", parsed.error.c_str(), UsageText().c_str());
    return kExitUsage;
  }
  switch (parsed.command) {
    case Command::kFlash:
      return RunFlash(parsed.flash);
    case Command::kInspect:
      return RunInspect(parsed.inspect);
    case Command::kDemo:
      return RunDemo(parsed.demo);
    case Command::kVersion:
      std::printf("odm-flash %s\n", ODM_TOOL_VERSION);
      return kExitSuccess;
    default:
      std::fputs(UsageText().c_str(), stdout);
      return kExitSuccess;
  }
}
