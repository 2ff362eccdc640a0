// Path details on Windows: the separator and the running program's path.
#include <windows.h>

#include <cstdlib>

#include "paths/paths.h"

namespace odmtool {

char PathSeparator() { return '\\'; }

std::string UserDataFolder() {
  const char* local = std::getenv("LOCALAPPDATA");
  // LOCALAPPDATA as it is, or "" when it is unset.
  return local != nullptr ? local : "";
}

std::string SelfExecutablePath() {
  char buffer[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
  // A result equal to the buffer size means the path was cut short, so it is treated as a failure.
  if (n == 0 || n >= sizeof(buffer)) return std::string();
  return std::string(buffer, n);
}

std::string AbsolutePath(const std::string& path) {
  char buffer[MAX_PATH];
  // GetFullPathNameA only builds the path text, so the attribute check below is what rejects a
  // missing file or a folder.
  DWORD n = GetFullPathNameA(path.c_str(), sizeof(buffer), buffer, nullptr);
  if (n == 0 || n >= sizeof(buffer)) return std::string();
  DWORD attributes = GetFileAttributesA(buffer);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::string();
  }
  return std::string(buffer, n);
}

const char* LibraryFileName() { return "Olv_HX519_DownloadLib.dll"; }

}  // namespace odmtool
