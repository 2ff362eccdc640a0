#include <windows.h>

#include <atomic>

#include "console.h"

namespace odmtool {
namespace {

std::atomic<int> g_interrupts{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_interrupts.fetch_add(1);
  return TRUE;
}

}  // namespace

bool StdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void InstallInterruptCounter() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int InterruptCount() { return g_interrupts.load(); }

}  // namespace odmtool
