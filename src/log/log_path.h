// The log file's location: the first line of "logpath.ini" in the library's
// own folder.
#ifndef ODM_LOG_LOG_PATH_H
#define ODM_LOG_LOG_PATH_H

#include <cstddef>
#include <cstdint>

#include "job/job_record.h"

// The log path as last read; kept from job to job while the library is loaded.
extern char g_szLogPath[JOB_PATH_SIZE];

// Code units of a first line that may still give a path of 259 bytes (up to
// four UTF-8 bytes a character).
constexpr size_t LOG_INI_MAX_UNITS = 4 * JOB_PATH_SIZE;

// The first line of logpath.ini, decoded, without its line break.
struct SIniLine {
  uint16_t aUnits[LOG_INI_MAX_UNITS];
  size_t nUnits;
  // Units are bytes in the ANSI code page (taken as they are on POSIX):
  // text with no byte-order mark that is not UTF-8 with a byte of 0x80 or
  // more. Otherwise they are UTF-16.
  bool bAnsi;
  bool bTooLong;  // longer than any path that fits
  bool bValid;    // false: text marked as UTF-8 that is not UTF-8
};

// Decodes the first line from the head of logpath.ini (cb bytes; bFileEnds:
// the file ends there). A byte-order mark (UTF-8, UTF-16 little- or
// big-endian, as Notepad saves them) says the encoding; without one, a first
// line that is valid UTF-8 and holds a byte of 0x80 or more is UTF-8
// (Notepad's default since Windows 10 1903), anything else ANSI. Returns
// false when the file holds no first line.
bool DecodeIniFirstLine(const unsigned char* pbyHead, size_t cb, bool bFileEnds, SIniLine* pLine);

// Reads the first line of pszModuleDir + "logpath.ini" into g_szLogPath.
// Trailing CR and LF are not part of the path. The path is put into the
// form the library's own file calls take (PlatformPathFromUtf16,
// PlatformPathFromAnsi). A line too long for the 260-byte buffer, or a path
// with no such form, is refused as a whole: g_szLogPath becomes empty
// (nothing is logged) rather than naming some other file; likewise when the
// ini path itself does not fit. Returns 0 (g_szLogPath untouched) when the
// file does not open or has no first line, else 1.
int LoadLogPath(const char* pszModuleDir);

#endif  // ODM_LOG_LOG_PATH_H
