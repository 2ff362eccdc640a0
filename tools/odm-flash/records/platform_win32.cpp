// Where the records live on Windows, and which processes still run.
#include <windows.h>

#include <cstdlib>

#include "records/options.h"

namespace odmtool {

std::string DefaultRecordsPath() {
  const char* data = std::getenv("LOCALAPPDATA");
  // Without LOCALAPPDATA the path starts at ".", so the file goes under the working directory.
  return std::string(data != nullptr ? data : ".") + "\\odm-flash\\records.db";
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof(name);
  if (!GetComputerNameA(name, &size)) return "localhost";
  return name;
}

int64_t CurrentProcessId() { return static_cast<int64_t>(GetCurrentProcessId()); }

bool ProcessAlive(int64_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // A process that exists but refuses the query still counts as alive; any other failure to open
  // counts as gone.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // An exited process can still be opened while handles to it remain, so its exit code decides.
  bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

}  // namespace odmtool
