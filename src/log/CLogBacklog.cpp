// The lines of the job's log that wait for a file another program holds,
// and the note that reports lines lost after all.
#include "log/CLogBacklog.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "log/log_writer.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// One append of cb bytes, tried up to nTries times while the failure is one
// that passes (the file held by another program, a full disk). 0 when
// written, else the last error.
uint32_t AppendTrying(const char* pszPath, const char* pData, size_t cb, int nTries) {
  for (int nTry = 1;; ++nTry) {
    uint32_t dwError = PlatformAppendToFile(pszPath, pData, cb);
    if (dwError == 0 || !PlatformAppendMayPass(dwError) || nTry >= nTries) {
      return dwError;
    }
    PlatformSleep(LOG_RETRY_MS);
  }
}

void CopyPath(char* pszDest, const char* pszPath) {
  snprintf(pszDest, JOB_PATH_SIZE, "%s", pszPath);
}

}  // namespace

CLogBacklog::CLogBacklog()
    : m_szPath{},
      m_szLostPath{},
      m_nKeptLines(0),
      m_nLostLines(0),
      m_dwLostError(0),
      m_cbKept(0),
      m_bFull(false) {}

bool CLogBacklog::Append(const char* pszPath, const char* pLine, size_t cb) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (cb >= LOG_LINE_SIZE) {
    cb = LOG_LINE_SIZE - 1;  // a composed line never is longer
  }
  if (m_nKeptLines > 0 && strcmp(m_szPath, pszPath) != 0) {
    // Lines kept for the last job's file: one more try there before the
    // log moves on; they are lost (and noted) only if that fails too.
    uint32_t dwError = WriteKept(m_szPath, 1);
    if (dwError != 0) {
      LoseKept(dwError);
    }
  }
  if (m_nKeptLines == 0) {
    CopyPath(m_szPath, pszPath);
  }
  // Lines already kept mean the holder still holds: one try, so that a held
  // file does not slow every line of the job. The note and the line lie
  // behind the kept lines only for this write (the note is composed afresh
  // at the next), so nothing changes here if the wait between tries throws.
  size_t cbWrite = m_cbKept + AddLostNote(pszPath);
  memcpy(m_abyData + cbWrite, pLine, cb);
  cbWrite += cb;
  uint32_t dwError =
      AppendTrying(pszPath, m_abyData, cbWrite, m_nKeptLines > 0 ? 1 : LOG_OPEN_TRIES);
  if (dwError == 0) {
    m_cbKept = 0;
    m_nKeptLines = 0;
    m_nLostLines = 0;
    m_bFull = false;
    return true;
  }
  if (!PlatformAppendMayPass(dwError)) {
    LoseKept(dwError);
    CountLost(pszPath, 1, dwError);
    return false;
  }
  // Once one line did not fit, later ones are not kept either: the kept
  // lines stay the first ones, and the note stands where the gap begins.
  if (m_bFull || cb > LOG_BACKLOG_SIZE - m_cbKept) {
    m_bFull = true;
    CountLost(pszPath, 1, dwError);
    return false;
  }
  memcpy(m_abyData + m_cbKept, pLine, cb);
  m_cbKept += cb;
  ++m_nKeptLines;
  return false;
}

bool CLogBacklog::Flush(uint32_t dwMaxWaitMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_nKeptLines == 0) {
    return true;
  }
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(dwMaxWaitMs);
  for (;;) {
    uint32_t dwError = WriteKept(m_szPath, 1);
    if (dwError == 0) {
      return true;
    }
    if (!PlatformAppendMayPass(dwError) || Clock::now() >= deadline) {
      LoseKept(dwError);
      return false;
    }
    PlatformSleep(LOG_RETRY_MS);
  }
}

// The kept lines (and the note of lines lost) into pszPath. 0 when written.
uint32_t CLogBacklog::WriteKept(const char* pszPath, int nTries) {
  size_t cbWrite = m_cbKept + AddLostNote(pszPath);
  uint32_t dwError = AppendTrying(pszPath, m_abyData, cbWrite, nTries);
  if (dwError == 0) {
    m_cbKept = 0;
    m_nKeptLines = 0;
    m_nLostLines = 0;
    m_bFull = false;
  }
  return dwError;
}

// The note, composed behind the kept lines; returns its length. It goes
// after the kept lines: the lines lost came after them (kept
// lines are the first ones) or before them (a backlog lost earlier, and
// then nothing is kept).
size_t CLogBacklog::AddLostNote(const char* pszPath) {
  if (m_nLostLines == 0) {
    return 0;
  }
  char szReason[256];
  PlatformErrorText(m_dwLostError, szReason, sizeof(szReason));
  char szText[JOB_PATH_SIZE + sizeof(szReason) + 96];
  if (strcmp(m_szLostPath, pszPath) == 0) {
    snprintf(szText, sizeof(szText),
             "LOG: %u line(s) before this one could not be written (last error %u: %s)",
             m_nLostLines, m_dwLostError, szReason);
  } else if (m_szLostPath[0] != '\0') {
    snprintf(szText, sizeof(szText),
             "LOG: %u line(s) for %s could not be written (last error %u: %s)", m_nLostLines,
             m_szLostPath, m_dwLostError, szReason);
  } else {
    snprintf(szText, sizeof(szText),
             "LOG: %u line(s) for other log files could not be written (last error %u: %s)",
             m_nLostLines, m_dwLostError, szReason);
  }
  SLocalTime now;
  PlatformLocalTime(&now);
  return FormatLogLine(m_abyData + m_cbKept, LOG_LINE_SIZE, now, PlatformThreadId(), szText);
}

void CLogBacklog::LoseKept(uint32_t dwError) {
  if (m_nKeptLines == 0) {
    return;
  }
  CountLost(m_szPath, m_nKeptLines, dwError);
  m_nKeptLines = 0;
  m_cbKept = 0;
  m_bFull = false;
}

// Lost lines of several files are told in one note that names none.
void CLogBacklog::CountLost(const char* pszPath, uint32_t nLines, uint32_t dwError) {
  if (m_nLostLines == 0) {
    CopyPath(m_szLostPath, pszPath);
  } else if (strcmp(m_szLostPath, pszPath) != 0) {
    m_szLostPath[0] = '\0';
  }
  m_nLostLines += nLines;
  m_dwLostError = dwError;
}
