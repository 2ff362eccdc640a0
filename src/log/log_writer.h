// One time-stamped line per call, appended to the log file, which is opened
// and closed for every line so that each line is on disk when the call returns.
#ifndef ODM_LOG_LOG_WRITER_H
#define ODM_LOG_LOG_WRITER_H

#include <cstddef>
#include <cstdint>

struct SLocalTime;

// Composes "[MM/DD/YYYY,hh:mm:ss][TK7_ttttt] text\r\n" into pszLine
// (cbLine bytes, normally 1024). Text that does not fit is cut at the end of
// the buffer; such a line has no CR LF. Returns the line's length.
size_t FormatLogLine(char* pszLine, size_t cbLine, const SLocalTime& time, uint32_t dwThreadId,
                     const char* pszText);

// Appends one line with the local time and the calling thread's id.
// Returns 1 when written, 0 when the text is null or the file cannot be opened.
int WriteLogLine(const char* pszLogPath, const char* pszText);

#endif  // ODM_LOG_LOG_WRITER_H
