// Log lines that could not go into the file yet: kept (within a bound) while
// another program holds the file closed to writers, written first, in order,
// at the next open that succeeds, and flushed with a bounded wait before a
// job publishes its end. Lines that are lost after all leave one note line
// (how many, and why) at the next line that is written, never a silent gap.
#ifndef ODM_LOG_CLOGBACKLOG_H
#define ODM_LOG_CLOGBACKLOG_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "job/job_record.h"

// Bytes of lines kept while the file is held: a whole job's log many times.
constexpr size_t LOG_BACKLOG_SIZE = 256 * 1024;
// Tries, and the pause between them, before a line is kept back.
constexpr int LOG_OPEN_TRIES = 10;
constexpr uint32_t LOG_RETRY_MS = 20;

class CLogBacklog {
 public:
  CLogBacklog();

  // Appends one composed line (cb bytes, less than LOG_LINE_SIZE) to pszPath, after the lines kept
  // for that file and the note of lines lost. True when it is in the file
  // now; false when it was kept back or lost (the note will say so).
  bool Append(const char* pszPath, const char* pLine, size_t cb);

  // Writes the lines kept back, trying again for up to dwMaxWaitMs while the
  // file stays held. True when none is left; otherwise they count as lost.
  bool Flush(uint32_t dwMaxWaitMs);

 private:
  uint32_t WriteKept(const char* pszPath, int nTries);
  size_t AddLostNote(const char* pszPath);
  void LoseKept(uint32_t dwError);
  void CountLost(const char* pszPath, uint32_t nLines, uint32_t dwError);

  std::mutex m_mutex;
  char m_szPath[JOB_PATH_SIZE];      // the file the kept lines are for
  char m_szLostPath[JOB_PATH_SIZE];  // the file the lost lines were for
  uint32_t m_nKeptLines;
  uint32_t m_nLostLines;
  uint32_t m_dwLostError;
  size_t m_cbKept;
  bool m_bFull;  // a line did not fit: no more are kept until these go
  // The kept lines, with room behind them for the note and the new line,
  // so that all three go into the file with one write.
  char m_abyData[LOG_BACKLOG_SIZE + 2 * LOG_LINE_SIZE];
};

#endif  // ODM_LOG_CLOGBACKLOG_H
