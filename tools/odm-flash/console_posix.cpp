/*
 * Signal handlers count Ctrl-C presses and termination requests in atomic globals, and the job's
 * poll loop reads them. SIGTERM also sets its own flag and adds two, so one request weighs as much
 * as two presses.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "console.h"

namespace odmtool {
namespace {

std::atomic<int> g_interrupts{0};
std::atomic<bool> g_terminate{false};

void OnInterrupt(int) { g_interrupts.fetch_add(1); }

void OnTerminate(int) {
  g_terminate.store(true);
  g_interrupts.fetch_add(2);
}

}  // namespace

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void InstallInterruptCounter() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = OnTerminate;
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptCount() { return g_interrupts.load(); }

bool TerminateRequested() { return g_terminate.load(); }

}  // namespace odmtool
