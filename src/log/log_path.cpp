// Reads the log path from the first line of "logpath.ini", in any of the
// encodings Notepad saves, into the job's path buffer.
#include "log/log_path.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

char g_szLogPath[JOB_PATH_SIZE];

namespace {

// The head of the file that holds the longest first line read, with a
// byte-order mark and line break in any of the encodings read.
constexpr size_t kMaxUnits = LOG_INI_MAX_UNITS;
constexpr size_t kIniHeadSize = 2 * kMaxUnits + 8;

enum class EIniText { kBytes, kUtf8, kUtf16Le, kUtf16Be };

// Notepad saves "UTF-8 with BOM" and "Unicode" (UTF-16 with a byte-order
// mark); the mark is no part of the path.
EIniText DetectText(const unsigned char* pbyHead, size_t cb, size_t* pnSkip) {
  if (cb >= 3 && pbyHead[0] == 0xEF && pbyHead[1] == 0xBB && pbyHead[2] == 0xBF) {
    *pnSkip = 3;
    return EIniText::kUtf8;
  }
  if (cb >= 2 && pbyHead[0] == 0xFF && pbyHead[1] == 0xFE) {
    *pnSkip = 2;
    return EIniText::kUtf16Le;
  }
  if (cb >= 2 && pbyHead[0] == 0xFE && pbyHead[1] == 0xFF) {
    *pnSkip = 2;
    return EIniText::kUtf16Be;
  }
  *pnSkip = 0;
  return EIniText::kBytes;
}

// The first line's code units, up to the first line feed or the end of the
// file, with the carriage returns before that line feed dropped. Bytes are
// units themselves. bFileEnds: the file ends where pbyText does. False when
// there is no first line at all.
bool FirstLineUnits(const unsigned char* pbyText, size_t cb, bool bFileEnds, EIniText text,
                    uint16_t* pUnits, size_t* pnUnits, bool* pbTooLong) {
  size_t nStep = text == EIniText::kUtf16Le || text == EIniText::kUtf16Be ? 2 : 1;
  if (cb < nStep) {
    return false;
  }
  size_t nUnits = 0;
  bool bLineFeed = false;
  *pbTooLong = false;
  for (size_t i = 0; i + nStep <= cb; i += nStep) {
    uint16_t unit = pbyText[i];
    if (text == EIniText::kUtf16Le) {
      unit = static_cast<uint16_t>(pbyText[i] | pbyText[i + 1] << 8);
    } else if (text == EIniText::kUtf16Be) {
      unit = static_cast<uint16_t>(pbyText[i] << 8 | pbyText[i + 1]);
    }
    // A NUL ends the path as it ends any C string: the line ends there too,
    // so the carriage returns before it are dropped like those before a
    // line feed.
    if (unit == '\n' || unit == 0) {
      bLineFeed = true;
      break;
    }
    if (nUnits == kMaxUnits) {
      *pbTooLong = true;  // a line that long cannot be a path that fits
      return true;
    }
    pUnits[nUnits++] = unit;
  }
  // A line that runs on past the head read is longer than any path.
  *pbTooLong = !bLineFeed && !bFileEnds;
  while (nUnits > 0 && pUnits[nUnits - 1] == '\r') {
    --nUnits;
  }
  *pnUnits = nUnits;
  return true;
}

// Continuation bytes after a UTF-8 lead byte; more than 3 for no lead byte.
size_t Utf8Continuations(uint32_t dwLead) {
  if (dwLead < 0x80) {
    return 0;
  }
  if ((dwLead & 0xE0) == 0xC0) {
    return 1;
  }
  if ((dwLead & 0xF0) == 0xE0) {
    return 2;
  }
  return (dwLead & 0xF8) == 0xF0 ? 3 : 4;
}

// UTF-8 bytes (each in a unit) to UTF-16 units in place. False when they are
// not UTF-8.
bool Utf8ToUtf16(uint16_t* pUnits, size_t* pnUnits) {
  size_t nOut = 0;
  size_t n = *pnUnits;
  for (size_t i = 0; i < n;) {
    uint32_t dwLead = pUnits[i];
    size_t nMore = Utf8Continuations(dwLead);
    if (nMore > 3 || i + nMore >= n) {
      return false;
    }
    uint32_t dwCode = nMore == 0 ? dwLead : dwLead & (0x3F >> nMore);
    for (size_t k = 1; k <= nMore; ++k) {
      if ((pUnits[i + k] & 0xC0) != 0x80) {
        return false;
      }
      dwCode = dwCode << 6 | (pUnits[i + k] & 0x3F);
    }
    i += nMore + 1;
    // Over-long forms (0xC0 0xAF for '/') would smuggle in another name.
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (dwCode < kLeast[nMore] || (dwCode >= 0xD800 && dwCode < 0xE000) || dwCode > 0x10FFFF) {
      return false;
    }
    if (dwCode >= 0x10000) {
      dwCode -= 0x10000;
      pUnits[nOut++] = static_cast<uint16_t>(0xD800 | dwCode >> 10);
      pUnits[nOut++] = static_cast<uint16_t>(0xDC00 | (dwCode & 0x3FF));
    } else {
      pUnits[nOut++] = static_cast<uint16_t>(dwCode);
    }
  }
  *pnUnits = nOut;
  return true;
}

// Whether the units (bytes of a line with no byte-order mark) hold a byte
// of 0x80 or more and are UTF-8 throughout: Notepad's default since Windows
// 10 1903 is UTF-8 without a mark. Text in an ANSI code page with such a
// byte is very seldom valid UTF-8 too, so anything else stays ANSI.
bool IsUnmarkedUtf8(const uint16_t* pUnits, size_t nUnits) {
  bool bHigh = false;
  for (size_t i = 0; i < nUnits; ++i) {
    bHigh = bHigh || pUnits[i] >= 0x80;
  }
  if (!bHigh) {
    return false;
  }
  uint16_t aCopy[kMaxUnits];
  memcpy(aCopy, pUnits, nUnits * sizeof(uint16_t));
  size_t nCopy = nUnits;
  return Utf8ToUtf16(aCopy, &nCopy);
}

// The path in the form the library's own file calls take. False when it has
// no such form or does not fit: a path changed on the way would name some
// other file.
bool LineToPath(const SIniLine& line, char* pszPath, size_t cb) {
  bool bAscii = true;
  for (size_t i = 0; i < line.nUnits; ++i) {
    bAscii = bAscii && line.aUnits[i] < 0x80;
  }
  if (!bAscii) {
    return line.bAnsi ? PlatformPathFromAnsi(line.aUnits, line.nUnits, pszPath, cb)
                      : PlatformPathFromUtf16(line.aUnits, line.nUnits, pszPath, cb);
  }
  if (line.nUnits >= cb) {
    return false;
  }
  for (size_t i = 0; i < line.nUnits; ++i) {
    pszPath[i] = static_cast<char>(line.aUnits[i]);
  }
  pszPath[line.nUnits] = '\0';
  return true;
}

}  // namespace

bool DecodeIniFirstLine(const unsigned char* pbyHead, size_t cb, bool bFileEnds, SIniLine* pLine) {
  size_t nSkip = 0;
  EIniText text = DetectText(pbyHead, cb, &nSkip);
  pLine->nUnits = 0;
  pLine->bTooLong = false;
  if (!FirstLineUnits(pbyHead + nSkip, cb - nSkip, bFileEnds, text, pLine->aUnits, &pLine->nUnits,
                      &pLine->bTooLong)) {
    return false;
  }
  if (text == EIniText::kBytes && !pLine->bTooLong &&
      IsUnmarkedUtf8(pLine->aUnits, pLine->nUnits)) {
    text = EIniText::kUtf8;
  }
  pLine->bAnsi = text == EIniText::kBytes;
  // Text marked as UTF-8 that is not UTF-8 names no file for sure.
  pLine->bValid =
      pLine->bTooLong || text != EIniText::kUtf8 || Utf8ToUtf16(pLine->aUnits, &pLine->nUnits);
  return true;
}

int LoadLogPath(const char* pszModuleDir) {
  char szIniPath[JOB_PATH_SIZE];
  int n = snprintf(szIniPath, sizeof(szIniPath), "%s%s", pszModuleDir, "logpath.ini");
  if (n < 0 || n >= static_cast<int>(sizeof(szIniPath))) {
    g_szLogPath[0] = '\0';
    return 1;
  }
  FILE* pFile = PlatformOpenOwnFile(szIniPath);
  if (pFile == nullptr) {
    return 0;
  }
  unsigned char abyHead[kIniHeadSize];
  size_t cb = fread(abyHead, 1, sizeof(abyHead), pFile);
  fclose(pFile);
  SIniLine line;
  if (!DecodeIniFirstLine(abyHead, cb, cb < sizeof(abyHead), &line)) {
    return 0;
  }
  char szPath[JOB_PATH_SIZE];
  // A line too long, or a path that cannot be named here, is refused as a
  // whole rather than cut or changed into some other file's name.
  if (line.bTooLong || !line.bValid || !LineToPath(line, szPath, sizeof(szPath))) {
    g_szLogPath[0] = '\0';
    return 1;
  }
  memcpy(g_szLogPath, szPath, strlen(szPath) + 1);
  return 1;
}
