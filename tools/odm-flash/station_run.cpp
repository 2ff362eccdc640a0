// The station's supervision: the set checked once, a folder per port, then
// one job process per port, watched through its JSON Lines until every
// port is done (or, with --loop, until Ctrl-C).
#include <chrono>
#include <filesystem>
#include <fstream>

#include "console.h"
#include "exit_codes.h"
#include "image_set.h"
#include "inspect_command.h"
#include "json_lines.h"
#include "library.h"
#include "output.h"
#include "paths.h"
#include "station.h"
#include "station_model.h"
#include "station_process.h"
#include "station_timeline.h"
#include "station_view.h"

namespace odmtool {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The milliseconds each turn hands to runner_.Wait; the terminal block is redrawn once per turn.
constexpr int kTickMs = 100;

const char kFirstInterrupt[] =
    "Ctrl-C: the running jobs go on to their end; no new phone is started.";
const char kSecondInterrupt[] =
    "Warning: stopping now leaves the phones being flashed unable to start. The jobs go on; "
    "press Ctrl-C again to stop them anyway.";

// Mode 0 is keep, 2 is refurbish and any other value is increase. The name goes on each job's
// --mode.
const char* ModeName(int mode) { return mode == 0 ? "keep" : mode == 2 ? "refurbish" : "increase"; }

// The one check of the set, as `flash` makes it; false to refuse.
bool SetAccepted(const StationArgs& args, bool* forced) {
  // Mode 2, the one ModeName calls refurbish, passes here with no check of the set.
  if (args.mode == 2) return true;
  ImageSetReport report = CheckImageSet({args.image, args.loaderDir, args.lang, args.flex});
  // With --json, findings go to standard output as JSON events; otherwise they go to standard
  // error. Either way they come in the order refused, damaged, warning.
  auto show = [&args](const char* severity, const Finding& f) {
    if (args.json) {
      Json j;
      j["event"] = "finding";
      Out().Write(JsonLine(FindingJson(severity, f, std::move(j))));
    } else {
      Err().Write(std::string("odm-flash: ") + severity + ": " + f.Text() + "\n");
    }
  };
  for (const auto& f : report.refusals) show("refused", f);
  for (const auto& f : report.damage) show("damaged", f);
  for (const auto& f : report.warnings) show("warning", f);
  // A set with problems passes only under --force, and *forced records whether it did.
  if (report.Problems().empty()) return true;
  *forced = args.force;
  return args.force;
}

// Always returns kExitRefused. The reason argument is the short name for the JSON summary's
// refused field; why is the text for people.
int Refuse(const StationArgs& args, const std::string& why, const char* reason) {
  if (args.json) {
    Json j;
    j["event"] = "summary";
    PutText(j, "message", why);
    j["refused"] = reason;
    j["exit_code"] = kExitRefused;
    Out().Write(JsonLine(j));
  } else {
    Err().Write("odm-flash station: " + why + "\n");
  }
  return kExitRefused;
}

// The port's folder: a copy of the library and a logpath.ini naming the
// port's log beside it.
bool PreparePortDir(const std::string& library, PortRecord& port, std::string* error) {
  std::error_code ec;
  // A failure to make the folder is not reported here; it shows up as the copy's failure just
  // below.
  fs::create_directories(port.dir, ec);
  fs::path copy = fs::path(port.dir) / fs::path(library).filename();
  // A library copy already in the folder is overwritten, so a rerun in the same work folder takes
  // the current library.
  fs::copy_file(library, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *error = "cannot copy the library into " + port.dir + ": " + ec.message();
    return false;
  }
  // The log's path is made absolute before it is written to logpath.ini and shown in the views.
  port.log = (fs::absolute(fs::path(port.dir)) / "job.log").string();
  std::ofstream ini((fs::path(port.dir) / "logpath.ini").string(), std::ios::trunc);
  if (!(ini << port.log << "\n")) {
    *error = "cannot write " + port.dir + "/logpath.ini";
    return false;
  }
  return true;
}

class Station {
 public:
  Station(const StationArgs& args, JobRunner& runner, StationView& view, bool forced,
          std::string fingerprint)
      : args_(args),
        runner_(runner),
        view_(view),
        forced_(forced),
        fingerprint_(std::move(fingerprint)),
        start_(Clock::now()) {}

  std::vector<PortRecord>& ports() { return ports_; }
  // Seconds since the station was made, on the steady clock, so changes to the wall clock do not
  // bend the timeline.
  double Now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  bool interrupted() const { return interrupted_; }

  void Begin(const std::string& library) {
    library_ = library;
    for (PortRecord& port : ports_) {
      // In loop mode a port with no device behind it yet waits; every other port starts its first
      // job at once.
      if (args_.loop && PortIdentity(port.port).empty()) {
        Await(port);
      } else {
        StartJob(port);
      }
    }
  }

  // One turn: what the jobs said, hung jobs, new phones, Ctrl-C. False
  // when the station is done.
  bool Turn() {
    std::vector<ChildEvent> events;
    // Each turn first takes what the children said, then checks stalls and new phones, then
    // Ctrl-C, and then redraws.
    runner_.Wait(kTickMs, events);
    for (const ChildEvent& e : events) OnChild(e);
    double now = Now();
    for (PortRecord& port : ports_) {
      JobRecord* job = port.Current();
      // A running job silent for longer than stallSeconds since the port's last word is marked
      // hung and killed. The hung flag stops the kill from repeating on later turns.
      if (port.phase == PortPhase::kRunning && !job->hung &&
          now - port.lastWord > args_.stallSeconds) {
        job->hung = true;
        runner_.Kill(port.job);
      }
      if (port.phase == PortPhase::kAwaitPhone) WatchForPhone(port);
    }
    Interrupts();
    view_.Tick(ports_, Now());
    // The loop ends only when every port is done. In loop mode ports go back to waiting after each
    // job, so only stopping ends the run.
    for (const PortRecord& port : ports_) {
      if (port.phase != PortPhase::kDone) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> JobCommand(const PortRecord& port) const {
    // Each job runs this same program's flash command in JSON mode, with the port's own copy of
    // the library.
    std::vector<std::string> argv = {SelfExecutablePath(),
                                     "flash",
                                     "--json",
                                     "--port",
                                     port.port,
                                     "--mode",
                                     ModeName(args_.mode),
                                     "--lib",
                                     (fs::path(port.dir) / fs::path(library_).filename()).string()};
    // Only the files that were given are passed on, each as a flag followed by its path.
    const std::pair<const char*, const std::string*> files[] = {{"--loader-dir", &args_.loaderDir},
                                                                {"--image", &args_.image},
                                                                {"--lang", &args_.lang},
                                                                {"--flex", &args_.flex}};
    for (const auto& f : files) {
      if (f.second->empty()) continue;
      argv.push_back(f.first);
      argv.push_back(*f.second);
    }
    // The set was checked once, before any job; the job takes the check's
    // word only for the very files that were checked.
    argv.push_back("--set-checked=" + fingerprint_);
    if (forced_) argv.push_back("--force");
    return argv;
  }

  void StartJob(PortRecord& port) {
    double now = Now();
    JobRecord job;
    // Phones count from 1 on each port: the third job on a port is phone 3.
    job.phone = static_cast<unsigned>(port.jobs.size()) + 1;
    job.start = now;
    // WatchForPhone later compares against the identity recorded here, so a phone left plugged in
    // is not flashed again.
    port.identity = PortIdentity(port.port);
    std::string error;
    port.job = runner_.Start(JobCommand(port), &job.pid, &error);
    port.jobs.push_back(job);
    // Starting a job resets the port's stall clock and clears the last job's message.
    port.lastWord = now;
    port.lastMessage.clear();
    // A process that did not start ends its port. The job is closed through FinishJob with exit
    // code -1 and the port is done, even in loop mode.
    if (port.job < 0) {
      port.jobs.back().message = "the job's process did not start: " + error;
      FinishJob(port, -1, 0, now, args_.stallSeconds);
      port.phase = PortPhase::kDone;
      view_.On(PortEvent::kJobEnd, port, now);
      return;
    }
    port.phase = PortPhase::kRunning;
    view_.On(PortEvent::kJobStart, port, now);
  }

  void Await(PortRecord& port) {
    port.phase = PortPhase::kAwaitPhone;
    view_.On(PortEvent::kAwaitPhone, port, Now());
  }

  void OnChild(const ChildEvent& e) {
    for (PortRecord& port : ports_) {
      // Events go to the one running port whose job handle matches; events for any other job are
      // dropped.
      if (port.phase != PortPhase::kRunning || port.job != e.job) continue;
      double now = Now();
      if (!e.ended) {
        // Only lines that ApplyJobLine reports as status reach the view here.
        if (ApplyJobLine(port, e.line, now) == LineKind::kStatus) {
          view_.On(PortEvent::kStatus, port, now);
        }
        return;
      }
      FinishJob(port, e.exitCode, e.signal, now, args_.stallSeconds);
      // Clearing the handle keeps later events from matching this port.
      port.job = -1;
      port.phase = PortPhase::kDone;
      view_.On(PortEvent::kJobEnd, port, now);
      // In loop mode the port waits for the next phone, unless Ctrl-C has stopped new starts.
      if (args_.loop && !stopping_) Await(port);
      return;
    }
  }

  // The next phone: the port went away and came back, or another device
  // stands behind it now.
  void WatchForPhone(PortRecord& port) {
    // Once the station is stopping, a waiting port is done, which lets the station end.
    if (stopping_) {
      port.phase = PortPhase::kDone;
      return;
    }
    std::string now = PortIdentity(port.port);
    // A port with no device clears its identity, so whatever appears next, even the same phone put
    // back, differs and starts a job. An unchanged identity starts nothing.
    if (now.empty()) {
      port.identity.clear();
    } else if (now != port.identity) {
      StartJob(port);
    }
  }

  void Interrupts() {
    // One Ctrl-C stops new phones, and two add a warning. Three presses, or a terminate request,
    // stop the running jobs. Each note is shown once.
    int count = InterruptCount();
    if (TerminateRequested() || count >= 3) {
      // interrupted_ makes the stop happen once. From then on the early return skips both notes.
      if (!interrupted_) StopAll();
      return;
    }
    if (count >= 1 && !stopping_) {
      stopping_ = true;
      view_.Note(kFirstInterrupt);
    }
    if (count >= 2 && !warned_) {
      warned_ = true;
      view_.Note(kSecondInterrupt);
    }
  }

  void StopAll() {
    interrupted_ = true;
    stopping_ = true;
    for (PortRecord& port : ports_) {
      if (port.phase == PortPhase::kRunning) {
        // The job is marked stopped before Terminate, so its record tells that it was stopped.
        port.Current()->stopped = true;
        runner_.Terminate(port.job);
      }
    }
  }

  const StationArgs& args_;
  JobRunner& runner_;
  StationView& view_;
  bool forced_;
  std::string fingerprint_;  // of the set as it was checked
  Clock::time_point start_;
  std::string library_;
  std::vector<PortRecord> ports_;
  bool stopping_ = false;
  bool warned_ = false;
  bool interrupted_ = false;
};

}  // namespace

int RunStation(const StationArgs& args) {
  SurviveLostOutput();
  std::unique_ptr<JobRunner> runner = MakeJobRunner();
  // Without a job runner for this system nothing can run, and the station refuses before it checks
  // anything.
  if (!runner) {
    return Refuse(args, "not available on this system yet: run one `odm-flash flash` per port",
                  "platform");
  }
  bool forced = false;
  // Taken before the check: a set changed during the check then no longer
  // matches, and its jobs check it again.
  const std::string fingerprint =
      SetFingerprint({args.image, args.loaderDir, args.lang, args.flex});
  // The set is checked once here, on the given files, before the library is found or any folder is
  // made.
  if (!SetAccepted(args, &forced)) {
    return Refuse(args,
                  "the image set has problems (listed above); no job was started. Mend the set, "
                  "or flash it anyway with --force.",
                  "image_set");
  }
  std::string error;
  std::string library = ResolveLibraryPath(args.lib, &error);
  if (library.empty()) return Refuse(args, error, "library");
  if (!IsReadableFile(library))
    return Refuse(args, "cannot read the library " + library, "library");
  // --json wins. Otherwise a terminal gets the redrawn block and anything else gets plain lines.
  StationView::Kind kind = args.json            ? StationView::Kind::kJson
                           : StdoutIsTerminal() ? StationView::Kind::kTerminal
                                                : StationView::Kind::kPlain;
  auto view = MakeStationView(kind, Out(), TerminalColumns());
  Station station(args, *runner, *view, forced, fingerprint);
  for (const std::string& spec : args.ports) {
    PortRecord port;
    port.port = spec;
    port.label = PortLabel(spec);
    port.dir = (fs::path(args.workDir) / port.label).string();
    // Every port's folder is ready before any job starts; one failure refuses the whole station.
    if (!PreparePortDir(library, port, &error)) return Refuse(args, error, "work_dir");
    station.ports().push_back(port);
  }
  // Ctrl-C is counted from here on, before the first jobs start.
  InstallInterruptCounter();
  station.Begin(library);
  // Each call to Turn is one tick. The body is empty because Turn does all the work.
  while (station.Turn()) {
  }
  StationEnd end;
  end.seconds = station.Now();
  end.interrupted = station.interrupted();
  // An interruption outweighs the jobs' results. Otherwise AllSucceeded over the ports picks
  // between success and failure.
  end.exitCode = end.interrupted                 ? kExitInterrupted
                 : AllSucceeded(station.ports()) ? kExitSuccess
                                                 : kExitFailed;
  fs::path timeline = fs::path(args.workDir) / "station-timeline.svg";
  std::ofstream svg(timeline.string(), std::ios::trunc);
  // The timeline is written even for an interrupted or failed run. Its path is given as absolute
  // when that can be found.
  if (svg << TimelineSvg(station.ports(), end.seconds)) {
    std::error_code ec;
    fs::path full = fs::absolute(timeline, ec);
    end.timeline = ec ? timeline.string() : full.string();
  }
  view->Finish(station.ports(), end);
  return end.exitCode;
}

}  // namespace odmtool
