// The three stretches of a job after its start. Each returns true to go on,
// false after it has ended the job by the failure rule.
#ifndef ODM_FLASH_FLASH_SEQUENCE_H
#define ODM_FLASH_FLASH_SEQUENCE_H

struct SJobContext;

// DIAG version read and download mode, boot downloader checks, key check,
// loader download; the port is open and the loader runs at the end.
bool PreparePhone(SJobContext& ctx);

// HELLO, partition table (with the erase), QCSBL, OEMSBL, AMSS, LANGUAGE,
// FLEX, FLEX_FS through the loader.
bool ProgramImages(SJobContext& ctx);

// EFS format, RESET and the wait for the phone to restart.
bool FinishFlashing(SJobContext& ctx);

// Refurbish-count steps by mode, final message and the success status.
bool RunRefurbishSteps(SJobContext& ctx);

#endif  // ODM_FLASH_FLASH_SEQUENCE_H
