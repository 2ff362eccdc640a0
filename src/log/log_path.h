// The log file's location: the first line of "logpath.ini" in the library's
// own folder.
#ifndef ODM_LOG_LOG_PATH_H
#define ODM_LOG_LOG_PATH_H

#include "job/job_record.h"

// The log path as last read; kept from job to job while the library is loaded.
extern char g_szLogPath[JOB_PATH_SIZE];

// Reads the first line of pszModuleDir + "logpath.ini" into g_szLogPath.
// Trailing CR and LF are not part of the path. The file is 8-bit text taken
// as it is, or text with a byte-order mark as Notepad saves it (UTF-8, or
// UTF-16 little- or big-endian), whose path is put into the platform's 8-bit
// form (PlatformPathFromUtf16). A line too long for the 260-byte buffer, or a
// path with no 8-bit form here, is refused as a whole: g_szLogPath becomes
// empty (nothing is logged) rather than naming some other file; likewise
// when the ini path itself does not fit. Returns 0 (g_szLogPath untouched)
// when the file does not open or has no first line, else 1.
int LoadLogPath(const char* pszModuleDir);

#endif  // ODM_LOG_LOG_PATH_H
