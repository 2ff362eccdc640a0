// The terminal and Ctrl-C.
#ifndef ODM_FLASH_TOOL_CONSOLE_H
#define ODM_FLASH_TOOL_CONSOLE_H

namespace odmtool {

bool StdoutIsTerminal();

// From now on Ctrl-C (and on POSIX SIGTERM) only counts; the job's poll loop
// decides what a press means. The process is not ended by the handler.
void InstallInterruptCounter();

int InterruptCount();

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_CONSOLE_H
