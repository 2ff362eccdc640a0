// Runs one job through the loaded library and polls its status to the end.
#include "flash/flash_job.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "command_line/exit_codes.h"
#include "console/console.h"
#include "flash/recorder.h"
#include "output/output.h"
#include "output/status_view.h"
#include "troubleshooting/troubleshooting.h"

namespace odmtool {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

const char kStopWarning[] =
    "Warning: stopping now can leave the phone unable to start. The job goes on; "
    "press Ctrl-C again to stop anyway.";

// A closing console, Ctrl-Break or a termination request. Said here, on the
// main thread: the console's control handler writes nothing.
const char kEndRequestedWarning[] =
    "Stopped: the program was told to end (console closing, Ctrl-Break or a termination "
    "request) while the job was running; the phone may be left unable to start.";

StatusSnapshot ReadStatus(const FlashStatus& status) {
  // The worker stores each field whole; the host only polls.
  const volatile FlashStatus& s = status;
  return StatusSnapshot{s.nProgress, s.nResult, s.nStage};
}

bool Ended(const StatusSnapshot& s) {
  return s.result == ODM_RESULT_FAILED || s.stage == ODM_STAGE_DONE;
}

struct Job {
  FlashOptions options = {0, 0, 0};
  FlashStatus status = {0, ODM_RESULT_RUNNING, ODM_STAGE_START};
  char message[ODM_MESSAGE_MIN_SIZE] = {};
};

// Polls until the job ends (true) or a second Ctrl-C (false).
bool Watch(Job& job, StatusView& view, Clock::time_point start) {
  int warned = 0;
  for (;;) {
    StatusSnapshot s = ReadStatus(job.status);
    view.Update(s, std::chrono::duration<double>(Clock::now() - start).count());
    if (Ended(s)) return true;
    int interrupts = InterruptCount();
    if (interrupts >= 2) return false;
    if (interrupts == 1 && warned == 0) {
      view.Warn(kStopWarning);
      warned = 1;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace

int RunFlashJob(const FlashArgs& args, const FlashLibrary& lib, const PortPlan& port, bool forced,
                JobRecorder& recorder) {
  static Job job;  // the library may still write it if we leave early
  job.options.nRefurbishMode = args.mode;
  StatusView::Kind kind = args.json            ? StatusView::Kind::kJson
                          : StdoutIsTerminal() ? StatusView::Kind::kTerminal
                                               : StatusView::Kind::kPlain;
  auto view = recorder.Watch(MakeStatusView(kind, Out()));
  InstallInterruptCounter();
  auto start = Clock::now();
  if (lib.flash(port.number, args.loaderDir.c_str(), args.image.c_str(), args.lang.c_str(),
                args.flex.c_str(), 0, &job.options, &job.status, job.message) != 1) {
    Err().Write("odm-flash: the library did not start the job\n");
    return kExitFailed;
  }
  if (!Watch(job, *view, start)) {
    view->Warn(TerminateRequested() ? kEndRequestedWarning
                                    : "Stopped by Ctrl-C while the job was running.");
    return kExitInterrupted;
  }
  // The message is complete before the end shows in the status.
  std::atomic_thread_fence(std::memory_order_acquire);
  JobOutcome outcome;
  outcome.success = ReadStatus(job.status).result != ODM_RESULT_FAILED;
  outcome.exitCode = outcome.success ? kExitSuccess : kExitFailed;
  outcome.message = job.message;
  outcome.logPath = LogPathOf(lib.path);
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.forced = forced;
  outcome.entry = FindTrouble(outcome.message);
  if (!outcome.success && outcome.entry != nullptr &&
      std::string(outcome.entry->pattern) == "[{port} port is not valid]") {
    // The port was fine before the job: say what is wrong with it now.
    PortCheck now = CheckPortDevice(port.device);
    outcome.portNow = now.text.empty() ? "port " + port.device + " opens now" : now.text;
  }
  view->Finish(outcome);
  return outcome.exitCode;
}

}  // namespace odmtool
