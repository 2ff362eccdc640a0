// Exit codes of odm-flash, the same for every command.
#ifndef ODM_FLASH_TOOL_EXIT_CODES_H
#define ODM_FLASH_TOOL_EXIT_CODES_H

namespace odmtool {

constexpr int kExitSuccess = 0;
// The job failed after it had started talking to the phone.
constexpr int kExitFailed = 1;
// Refused before anything was sent to the phone: a usage error, a damaged
// image set, a port that cannot be used, a library that does not load.
constexpr int kExitRefused = 2;
constexpr int kExitInterrupted = 130;  // the shell's code for a Ctrl-C end

constexpr const char* kExitCodesHelp =
    "Exit codes: 0 success; 1 the job failed (the phone was touched); 2 refused before the "
    "phone was touched (usage, damaged image set, port or library unusable); 130 stopped by "
    "Ctrl-C.";

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_EXIT_CODES_H
