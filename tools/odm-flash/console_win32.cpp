// The terminal and Ctrl-C on Windows: a console control handler that counts
// interrupts and holds a closing console until the job is told.
#include <windows.h>

#include <atomic>

#include "console.h"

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

}  // namespace

bool StdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void InstallInterruptCounter() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int InterruptCount() { return g_interrupts.load(); }

// A closed pipe makes WriteFile fail without a signal; Output gives the
// stream up. A closed console ends the process whatever a handler does.
void SurviveLostOutput() {}

bool TerminateRequested() { return g_terminate.load(); }

}  // namespace odmtool
