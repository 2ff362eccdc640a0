// Reads the log path from the first line of "logpath.ini", in any of the
// encodings Notepad saves, into the job's path buffer.
#include "log/log_path.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

char g_szLogPath[JOB_PATH_SIZE];

namespace {

// Code units of a first line that may still give a path of 259 bytes (up to
// four UTF-8 bytes a character), and the head of the file that holds them
// with a byte-order mark and line break in any of the encodings read.
constexpr size_t kMaxUnits = 4 * JOB_PATH_SIZE;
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

// The path in the 8-bit form the platform's file calls take. False when it
// has no such form or does not fit: a path changed on the way would name some
// other file.
bool UnitsToPath(const uint16_t* pUnits, size_t nUnits, bool bText, char* pszPath, size_t cb) {
  bool bAscii = true;
  for (size_t i = 0; i < nUnits; ++i) {
    bAscii = bAscii && pUnits[i] < 0x80;
  }
  if (!bText || bAscii) {
    if (nUnits >= cb) {
      return false;
    }
    for (size_t i = 0; i < nUnits; ++i) {
      pszPath[i] = static_cast<char>(pUnits[i]);
    }
    pszPath[nUnits] = '\0';
    return true;
  }
  return PlatformPathFromUtf16(pUnits, nUnits, pszPath, cb);
}

}  // namespace

int LoadLogPath(const char* pszModuleDir) {
  char szIniPath[JOB_PATH_SIZE];
  int n = snprintf(szIniPath, sizeof(szIniPath), "%s%s", pszModuleDir, "logpath.ini");
  if (n < 0 || n >= static_cast<int>(sizeof(szIniPath))) {
    g_szLogPath[0] = '\0';
    return 1;
  }
  FILE* pFile = fopen(szIniPath, "rb");
  if (pFile == nullptr) {
    return 0;
  }
  unsigned char abyHead[kIniHeadSize];
  size_t cb = fread(abyHead, 1, sizeof(abyHead), pFile);
  fclose(pFile);
  size_t nSkip = 0;
  EIniText text = DetectText(abyHead, cb, &nSkip);
  uint16_t aUnits[kMaxUnits];
  size_t nUnits = 0;
  bool bTooLong = false;
  if (!FirstLineUnits(abyHead + nSkip, cb - nSkip, cb < sizeof(abyHead), text, aUnits, &nUnits,
                      &bTooLong)) {
    return 0;
  }
  char szPath[JOB_PATH_SIZE];
  // A line too long, or a path that cannot be named here, is refused as a
  // whole rather than cut or changed into some other file's name.
  bool bValid = !bTooLong && (text != EIniText::kUtf8 || Utf8ToUtf16(aUnits, &nUnits)) &&
                UnitsToPath(aUnits, nUnits, text != EIniText::kBytes, szPath, sizeof(szPath));
  if (!bValid) {
    g_szLogPath[0] = '\0';
    return 1;
  }
  memcpy(g_szLogPath, szPath, strlen(szPath) + 1);
  return 1;
}
