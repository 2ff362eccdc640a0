// Path details on POSIX: the separator and the running program's path.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "paths/paths.h"

namespace odmtool {

char PathSeparator() { return '/'; }

std::string SelfExecutablePath() {
  char buffer[PATH_MAX];
  // readlink does not add a terminating NUL, so the length it returns is used, and one byte is
  // kept free; a failure gives an empty path.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

std::string AbsolutePath(const std::string& path) {
  char buffer[PATH_MAX];
  // realpath also resolves links and fails for a path that does not exist, which yields the empty
  // string.
  if (realpath(path.c_str(), buffer) == nullptr) return std::string();
  return buffer;
}

std::string UserDataFolder() {
  const char* data = getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it is an absolute path; otherwise HOME/.local/share is used, or
  // "" without HOME.
  if (data != nullptr && data[0] == '/') return data;
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::string();
  return std::string(home) + "/.local/share";
}

const char* LibraryFileName() { return "libOlv_HX519_DownloadLib.so"; }

}  // namespace odmtool
