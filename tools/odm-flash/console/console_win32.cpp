// The terminal and Ctrl-C on Windows: a console control handler that counts
// interrupts and holds a closing console until the job is told; and, for a
// job the station started without a console, the station's stop event.
#include <windows.h>

#include <atomic>
#include <thread>

#include "console/console.h"

namespace odmtool {
namespace {

std::atomic<int> g_interrupts{0};
std::atomic<bool> g_terminate{false};

// Windows ends the process as soon as the handler of a closing console (or a
// log-off or shut-down) returns, and at the latest about 5 s after the event.
// The handler keeps the process alive for most of that time so that the poll
// loop sees the request and reports the job's end; the process then ends
// when the main thread leaves, which also ends this wait.
constexpr DWORD kCloseGraceMs = 4000;

// The handler runs on a thread of its own that Windows starts at any moment,
// also while the main thread holds the C library's stream locks in the
// middle of a line: it only sets flags, and the poll loop says what happened.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT) {
    g_interrupts.fetch_add(1);
    return TRUE;
  }
  // Ctrl-Break and a closing console: stop without asking again.
  g_terminate.store(true);
  g_interrupts.fetch_add(2);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(kCloseGraceMs);
  }
  return TRUE;
}

// A job of the station has no console: the station asks it to stop (as a
// termination request does on POSIX) by setting the event it names.
void WatchStopEvent() {
  char name[256];
  DWORD n = GetEnvironmentVariableA("ODM_FLASH_STOP_EVENT", name, sizeof(name));
  if (n == 0 || n >= sizeof(name)) return;
  HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name);
  if (event == nullptr) return;
  std::thread([event] {
    if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) {
      g_terminate.store(true);
      g_interrupts.fetch_add(2);
    }
    CloseHandle(event);
  }).detach();
}

}  // namespace

bool StdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool TerminalSequencesWork() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) return false;
  // Consoles before Windows 10 refuse the flag: plain lines there.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void InstallInterruptCounter() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  WatchStopEvent();
}

int InterruptCount() { return g_interrupts.load(); }

// A closed pipe makes WriteFile fail without a signal; Output gives the
// stream up. A closed console ends the process whatever a handler does.
void SurviveLostOutput() {}

bool TerminateRequested() { return g_terminate.load(); }

}  // namespace odmtool
