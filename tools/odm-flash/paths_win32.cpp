/*
 * Windows path details: the backslash separator, the running program's full path (empty on failure
 * or truncation), and the DLL's name.
 */
#include <windows.h>

#include "paths.h"

namespace odmtool {

char PathSeparator() { return '\\'; }

std::string SelfExecutablePath() {
  char buffer[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
  if (n == 0 || n >= sizeof(buffer)) return std::string();
  return std::string(buffer, n);
}

const char* LibraryFileName() { return "Olv_HX519_DownloadLib.dll"; }

}  // namespace odmtool
