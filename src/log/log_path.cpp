#include "log/log_path.h"

#include <cstdio>
#include <cstring>

char g_szLogPath[JOB_PATH_SIZE];

namespace {

bool IsLineEnd(int ch) { return ch == '\r' || ch == '\n'; }

}  // namespace

int LoadLogPath(const char* pszModuleDir) {
  char szIniPath[JOB_PATH_SIZE];
  int n = snprintf(szIniPath, sizeof(szIniPath), "%s%s", pszModuleDir, "logpath.ini");
  if (n < 0 || n >= static_cast<int>(sizeof(szIniPath))) {
    g_szLogPath[0] = '\0';
    return 1;
  }
  FILE* pFile = fopen(szIniPath, "rt");
  if (pFile == nullptr) {
    return 0;
  }
  char szLine[JOB_PATH_SIZE] = {};
  if (fgets(szLine, sizeof(szLine), pFile) == nullptr) {
    fclose(pFile);
    return 0;
  }
  size_t nLength = strlen(szLine);
  bool bWhole = nLength > 0 && szLine[nLength - 1] == '\n';
  if (!bWhole) {
    // No line feed in 259 characters: whole only if nothing but carriage
    // returns stands between here and the line's end.
    int ch;
    while ((ch = fgetc(pFile)) == '\r') {
    }
    bWhole = ch == EOF || ch == '\n';
  }
  fclose(pFile);
  if (!bWhole) {
    g_szLogPath[0] = '\0';
    return 1;
  }
  // A line break after the path is not part of it; keeping it would name a
  // file that cannot be opened and silently lose the whole log.
  while (nLength > 0 && IsLineEnd(szLine[nLength - 1])) {
    szLine[--nLength] = '\0';
  }
  memcpy(g_szLogPath, szLine, nLength + 1);
  return 1;
}
