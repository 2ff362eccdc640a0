#include <windows.h>

#include <atomic>

#include "console.h"
#include "output.h"

namespace odmtool {
namespace {

std::atomic<int> g_interrupts{0};
std::atomic<bool> g_terminate{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT) {
    g_interrupts.fetch_add(1);
    return TRUE;
  }
  // Ctrl-Break and a closing console: stop without asking again.
  g_terminate.store(true);
  g_interrupts.fetch_add(2);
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
