/*
 * Loads the library, checks the image set and the port, then starts one flash job and polls its
 * status every 100 ms until it ends or a second Ctrl-C arrives. The library writes the job's
 * options, status and message into a static Job from its own worker, and the host only reads them.
 * RunFlash sets the order: library, files, port, job, then releasing the port. Problems before the
 * job are printed on stderr with a usage or failure code.
 */
#include "flash_command.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "console.h"
#include "image_set.h"
#include "library.h"
#include "paths.h"
#include "port.h"
#include "status_view.h"

namespace odmtool {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

const char kStopWarning[] =
    "Warning: stopping now can leave the phone unable to start. The job goes on; "
    "press Ctrl-C again to stop anyway.";

// Prints the reason on stderr and passes the given code back, so callers can return it in one
// step.
int Refuse(int code, const std::string& why) {
  std::fprintf(stderr, "odm-flash: %s\n", why.c_str());
  return code;
}

// What the job would refuse later is refused now; damaged records are only
// reported, since the job itself would send them.
bool FilesAcceptable(const FlashArgs& args) {
  // Refurbish mode sends no image, so there is nothing to check.
  if (args.mode == 2) return true;  // refurbish only: no file is read
  ImageSetReport report = CheckImageSet({args.image, args.loaderDir, args.lang, args.flex});
  for (const std::string& why : report.damage) {
    std::fprintf(stderr, "odm-flash: warning: %s\n", why.c_str());
  }
  for (const std::string& why : report.refusals) {
    std::fprintf(stderr, "odm-flash: refused: %s\n", why.c_str());
  }
  // Damage is only printed. Only refusals stop the job, and they lead to a usage exit.
  return !report.Refused();
}

StatusSnapshot ReadStatus(const FlashStatus& status) {
  // The worker stores each field whole; the host only polls.
  const volatile FlashStatus& s = status;
  return StatusSnapshot{s.nProgress, s.nResult, s.nStage};
}

bool Ended(const StatusSnapshot& s) {
  // A failure ends the job at any stage. Otherwise it ends only when the DONE stage is reached.
  return s.result == ODM_RESULT_FAILED || s.stage == ODM_STAGE_DONE;
}

struct Job {
  FlashOptions options = {0, 0, 0};
  // The status starts as running at the START stage, so the first poll never sees an end before
  // the library has written anything.
  FlashStatus status = {0, ODM_RESULT_RUNNING, ODM_STAGE_START};
  char message[ODM_MESSAGE_MIN_SIZE] = {};
};

// Polls until the job ends (true) or a second Ctrl-C (false).
bool Watch(Job& job, StatusView& view, Clock::time_point start) {
  // Ensures the warning after the first Ctrl-C is shown only once.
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

int RunJob(const FlashArgs& args, const FlashLibrary& lib, int port) {
  // Static storage keeps the buffers valid after an early return on Ctrl-C, while the library's
  // worker may still be writing to them.
  static Job job;  // the library may still write it if we leave early
  job.options.nRefurbishMode = args.mode;
  StatusView::Kind kind = args.json            ? StatusView::Kind::kJson
                          : StdoutIsTerminal() ? StatusView::Kind::kTerminal
                                               : StatusView::Kind::kPlain;
  auto view = MakeStatusView(kind, stdout);
  InstallInterruptCounter();
  auto start = Clock::now();
  if (lib.flash(port, args.loaderDir.c_str(), args.image.c_str(), args.lang.c_str(),
                args.flex.c_str(), 0, &job.options, &job.status, job.message) != 1) {
    return Refuse(kExitFailed, "the library did not start the job");
  }
  if (!Watch(job, *view, start)) {
    view->Warn("Stopped by Ctrl-C while the job was running.");
    return kExitInterrupted;
  }
  // The message is complete before the end shows in the status.
  std::atomic_thread_fence(std::memory_order_acquire);
  JobOutcome outcome;
  outcome.success = ReadStatus(job.status).result != ODM_RESULT_FAILED;
  outcome.message = job.message;
  outcome.logPath = LogPathOf(lib.path);
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  view->Finish(outcome);
  return outcome.success ? kExitSuccess : kExitFailed;
}

}  // namespace

std::string LogPathOf(const std::string& libraryPath) {
  std::ifstream ini(JoinPath(DirName(libraryPath), "logpath.ini"));
  std::string line;
  if (!ini || !std::getline(ini, line)) return std::string();
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

int RunFlash(const FlashArgs& args) {
  // With no --lib, the default library path is used.
  FlashLibrary lib = LoadFlashLibrary(args.lib.empty() ? DefaultLibraryPath() : args.lib);
  if (lib.flash == nullptr) return Refuse(kExitUsage, lib.error);
  if (!FilesAcceptable(args)) return kExitUsage;
  PortPlan port = PreparePort(args.port);
  // usageError picks between a usage exit and a failed exit for the port problem.
  if (port.number == 0) return Refuse(port.usageError ? kExitUsage : kExitFailed, port.error);
  int code = RunJob(args, lib, port.number);
  // The port is released only after a job has run.
  ReleasePort();
  return code;
}

}  // namespace odmtool
