// Formats and appends one time-stamped log line, opening and closing the
// file for each so that every line is on disk when the call returns.
#include "log/log_writer.h"

#include <cstdio>
#include <cstring>

#include "job/job_record.h"
#include "log/CLogBacklog.h"
#include "platform/platform.h"

namespace {

CLogBacklog g_logBacklog;

}  // namespace

size_t FormatLogLine(char* pszLine, size_t cbLine, const SLocalTime& time, uint32_t dwThreadId,
                     const char* pszText) {
  memset(pszLine, 0, cbLine);
  snprintf(pszLine, cbLine, "[%02d/%02d/%02d,%02d:%02d:%02d][TK7_%05u] %s\r\n", time.nMonth,
           time.nDay, time.nYear, time.nHour, time.nMinute, time.nSecond, dwThreadId, pszText);
  return strlen(pszLine);
}

int WriteLogLine(const char* pszLogPath, const char* pszText) {
  if (pszText == nullptr || pszLogPath == nullptr || pszLogPath[0] == '\0') {
    return 0;
  }
  SLocalTime now;
  PlatformLocalTime(&now);
  char szLine[LOG_LINE_SIZE];
  size_t nLength = FormatLogLine(szLine, sizeof(szLine), now, PlatformThreadId(), pszText);
  return g_logBacklog.Append(pszLogPath, szLine, nLength) ? 1 : 0;
}

int FlushLogLines(uint32_t dwMaxWaitMs) { return g_logBacklog.Flush(dwMaxWaitMs) ? 1 : 0; }
