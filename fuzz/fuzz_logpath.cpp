// logpath.ini as anyone may have written it: the input is the whole file.
//
// Properties checked beyond the sanitizers: the log path stays a
// terminated string within its 260 bytes and holds no line break; when set,
// it is the file's first line exactly (a line too long for the buffer, or
// marked as UTF-8 and not UTF-8, is refused as a whole, never cut).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/log_path.h"

namespace {

void Require(bool bHolds) {
  if (!bHolds) {
    abort();
  }
}

const std::string& IniFolder() {
  static const std::string folder = [] {
    char szPattern[] = "/tmp/odm-fuzz-logpath-XXXXXX";
    const char* pszMade = mkdtemp(szPattern);
    Require(pszMade != nullptr);
    return std::string(pszMade) + "/";
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t nSize) {
  const std::string ini = IniFolder() + "logpath.ini";
  FILE* pFile = fopen(ini.c_str(), "wb");
  Require(pFile != nullptr);
  Require(fwrite(pbyData, 1, nSize, pFile) == nSize);
  fclose(pFile);

  memset(g_szLogPath, 'X', sizeof(g_szLogPath));
  g_szLogPath[sizeof(g_szLogPath) - 1] = '\0';
  const int nLoaded = LoadLogPath(IniFolder().c_str());
  Require(nLoaded == 0 || nLoaded == 1);
  // 0: no usable first line at all; the job clears the path before loading.
  if (nLoaded == 0) {
    return 0;
  }
  // Notepad's byte-order marks: UTF-16 text is decoded, so only the bounds
  // below hold for it; a UTF-8 mark is no part of the path.
  const bool bUtf16 = nSize >= 2 && ((pbyData[0] == 0xFF && pbyData[1] == 0xFE) ||
                                     (pbyData[0] == 0xFE && pbyData[1] == 0xFF));
  const bool bUtf8 = nSize >= 3 && pbyData[0] == 0xEF && pbyData[1] == 0xBB && pbyData[2] == 0xBF;
  if (bUtf8) {
    pbyData += 3;
    nSize -= 3;
  }
  const size_t nPath = strnlen(g_szLogPath, sizeof(g_szLogPath));
  Require(nPath < sizeof(g_szLogPath));
  Require(strchr(g_szLogPath, '\n') == nullptr);
  Require(nPath == 0 || g_szLogPath[nPath - 1] != '\r');
  if (bUtf16) {
    return 0;
  }
  Require(nPath <= nSize && memcmp(g_szLogPath, pbyData, nPath) == 0);
  // A plain first line (no NUL in it) is taken whole or, when too long for
  // the buffer, not at all.
  const uint8_t* pbyEnd = static_cast<const uint8_t*>(memchr(pbyData, '\n', nSize));
  size_t nLine = pbyEnd != nullptr ? static_cast<size_t>(pbyEnd - pbyData) : nSize;
  while (nLine > 0 && pbyData[nLine - 1] == '\r') {
    --nLine;
  }
  // Text marked as UTF-8 that is not UTF-8 is refused as well: taken whole
  // or not at all, never cut.
  if (memchr(pbyData, 0, nLine) == nullptr) {
    const bool bWhole = nPath == nLine && nLine < sizeof(g_szLogPath);
    Require(bWhole || nPath == 0);
    Require(bWhole || bUtf8 || nLine >= sizeof(g_szLogPath));
  }
  return 0;
}
