// Where the records live on POSIX, and which processes still run.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "records/options.h"

namespace odmtool {

std::string DefaultRecordsPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  // Only an absolute XDG_DATA_HOME counts; otherwise the file goes under $HOME/.local/share, or
  // under "/.local/share" when HOME is unset.
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  return base + "/odm-flash/records.db";
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte is held back, so the zeroed buffer stays terminated even if the name is cut short.
  if (gethostname(name, sizeof(name) - 1) != 0) return "localhost";
  return name;
}

int64_t CurrentProcessId() { return getpid(); }

bool ProcessAlive(int64_t pid) {
  if (pid <= 0) return false;
  // Signal 0 only probes for the process; EPERM means it exists under another user, so it counts
  // as alive.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace odmtool
