// The terminal and Ctrl-C on POSIX: signal handlers that count interrupts.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "console/console.h"
#include "output/output.h"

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

bool TerminalSequencesWork() { return true; }

void InstallInterruptCounter() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = OnTerminate;
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptCount() { return g_interrupts.load(); }

void SurviveLostOutput() {
  // A write to a closed pipe then fails with EPIPE, and one to a hung-up
  // terminal with EIO; Output gives the stream up and the job goes on.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
}

bool TerminateRequested() { return g_terminate.load(); }

}  // namespace odmtool
