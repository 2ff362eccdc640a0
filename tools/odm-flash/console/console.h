// The terminal and Ctrl-C.
#ifndef ODM_FLASH_TOOL_CONSOLE_H
#define ODM_FLASH_TOOL_CONSOLE_H

namespace odmtool {

bool StdoutIsTerminal();

// Whether the terminal on stdout follows VT sequences (cursor moves,
// colours); on Windows it is asked to, where the console can.
bool TerminalSequencesWork();

// From now on Ctrl-C only counts; the job's poll loop decides what a press
// means. A termination request (SIGTERM) counts as two presses: whoever
// sends it means it. The process is not ended by the handler.
void InstallInterruptCounter();

int InterruptCount();

// Whether a termination request (not a Ctrl-C) came.
bool TerminateRequested();

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_CONSOLE_H
