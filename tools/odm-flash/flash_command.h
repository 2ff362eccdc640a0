// `odm-flash flash`: pre-flight checks, then one job through the library,
// watched until it ends.
#ifndef ODM_FLASH_TOOL_FLASH_COMMAND_H
#define ODM_FLASH_TOOL_FLASH_COMMAND_H

#include <string>

#include "cli_args.h"

namespace odmtool {

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // the shell's code for a Ctrl-C end

// The first line of logpath.ini beside the library: where the job logs.
std::string LogPathOf(const std::string& libraryPath);

int RunFlash(const FlashArgs& args);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_FLASH_COMMAND_H
