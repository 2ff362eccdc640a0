// The station's children on Windows are still to come (CreateProcess with a
// pipe, and Job objects to end them); until then `station` says so.
#include <windows.h>

#include "station_process.h"

namespace odmtool {

std::unique_ptr<JobRunner> MakeJobRunner() { return nullptr; }

std::string PortIdentity(const std::string& port) { return port; }

std::string SignalName(int) { return ""; }

std::unique_ptr<FolderLock> LockFolder(const std::string&, std::string*) {
  return std::make_unique<FolderLock>();
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace odmtool
