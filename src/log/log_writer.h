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
// Returns 1 when written, 0 when the text is null, the path empty, or the
// line not in the file now: kept back while another program holds the file
// (it goes in first at the next append that opens it, or at FlushLogLines),
// or lost, which a note line tells at the next line written.
int WriteLogLine(const char* pszLogPath, const char* pszText);

// How long the end of a job waits for a held log file to take the lines
// kept back for it.
constexpr uint32_t LOG_END_FLUSH_MS = 5000;

// Writes the lines kept back, trying again for up to dwMaxWaitMs. Returns 1
// when no line is left waiting; otherwise 0, and they count as lost.
int FlushLogLines(uint32_t dwMaxWaitMs);

#endif  // ODM_LOG_LOG_WRITER_H
