// One job through the library, watched until it ends: status on the
// terminal, as plain lines or as JSON Lines, Ctrl-C guarded, and the end
// message explained from the troubleshooting table.
#ifndef ODM_FLASH_TOOL_FLASH_JOB_H
#define ODM_FLASH_TOOL_FLASH_JOB_H

#include "flash/flash_command.h"
#include "library/library.h"
#include "port/port.h"

namespace odmtool {

class JobRecorder;

// The exit code: 0 success, 1 failed, 130 stopped by a second Ctrl-C. The
// recorder sees the job's stages and its end.
int RunFlashJob(const FlashArgs& args, const FlashLibrary& lib, const PortPlan& port, bool forced,
                JobRecorder& recorder);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_FLASH_JOB_H
