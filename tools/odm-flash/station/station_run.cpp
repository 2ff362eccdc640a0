// The station's supervision: the set copied and checked (again whenever it
// changes), a folder per port, then one job process per port, watched
// through its JSON Lines until every port is done (or, with --loop, until
// Ctrl-C).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "command_line/exit_codes.h"
#include "console/console.h"
#include "image_set/image_set.h"
#include "inspect/inspect_command.h"
#include "library/library.h"
#include "output/json_lines.h"
#include "output/output.h"
#include "paths/paths.h"
#include "port/port.h"
#include "records/record.h"
#include "records/station_records.h"
#include "station/station.h"
#include "station/station_folders.h"
#include "station/station_model.h"
#include "station/station_process.h"
#include "station/station_set.h"
#include "station/station_timeline.h"
#include "station/station_view.h"

namespace odmtool {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 100;
constexpr double kHeldRetrySeconds = 1;  // how often a held port is looked at again

const char kFirstInterrupt[] =
    "Ctrl-C: the running jobs go on to their end; no new phone is started.";
const char kSecondInterrupt[] =
    "Warning: stopping now leaves the phones being flashed unable to start. The jobs go on; "
    "press Ctrl-C again to stop them anyway.";

const char kSetChanged[] = "The image set changed: it was checked again; the next jobs flash it.";
const char kSetRefused[] =
    "The image set changed and has problems now (listed above): no new job starts. Mend the set "
    "and start the station again, or flash it anyway with --force.";

const char* ModeName(int mode) { return mode == 0 ? "keep" : mode == 2 ? "refurbish" : "increase"; }

StationSet::Show ShowFindings(const StationArgs& args) {
  return [&args](const char* severity, const Finding& f) {
    if (args.json) {
      Json j;
      j["event"] = "finding";
      Out().Write(JsonLine(FindingJson(severity, f, std::move(j))));
    } else {
      Err().Write(std::string("odm-flash: ") + severity + ": " + f.Text() + "\n");
    }
  };
}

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

class Station {
 public:
  Station(const StationArgs& args, JobRunner& runner, StationView& view, StationSet& set,
          bool forced, std::string library)
      : args_(args),
        runner_(runner),
        view_(view),
        set_(set),
        forced_(forced),
        start_(Clock::now()),
        library_(std::move(library)) {}

  std::vector<PortRecord>& ports() { return ports_; }
  double Now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  bool interrupted() const { return interrupted_; }
  bool setRefused() const { return setRefused_; }

  void Begin() {
    for (PortRecord& port : ports_) {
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
    ++turn_;
    std::vector<ChildEvent> events;
    runner_.Wait(kTickMs, events);
    for (const ChildEvent& e : events) OnChild(e);
    double now = Now();
    for (PortRecord& port : ports_) {
      JobRecord* job = port.Current();
      if (port.phase == PortPhase::kRunning && !job->hung &&
          now - port.lastWord > args_.stallSeconds) {
        job->hung = true;
        runner_.Kill(port.job);
      }
      if (port.phase == PortPhase::kAwaitPhone) WatchForPhone(port);
    }
    Interrupts();
    view_.Tick(ports_, Now());
    for (const PortRecord& port : ports_) {
      if (port.phase != PortPhase::kDone) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> JobCommand(const PortRecord& port, const JobRecord& job) const {
    std::vector<std::string> argv = {SelfExecutablePath(),
                                     "flash",
                                     "--json",
                                     "--port",
                                     port.port,
                                     "--mode",
                                     ModeName(args_.mode),
                                     "--lib",
                                     (fs::path(port.dir) / fs::path(library_).filename()).string()};
    const SetArgs& set = set_.files();
    const std::pair<const char*, const std::string*> files[] = {{"--loader-dir", &set.loaderDir},
                                                                {"--image", &set.image},
                                                                {"--lang", &set.lang},
                                                                {"--flex", &set.flex}};
    for (const auto& f : files) {
      if (f.second->empty()) continue;
      argv.push_back(f.first);
      argv.push_back(*f.second);
    }
    // The station's copy of the set; the job takes the check's word only for
    // the very files that were checked.
    // (None for a refurbish-only job, which reads no set.)
    if (!set_.fingerprint().empty()) argv.push_back("--set-checked=" + set_.fingerprint());
    if (forced_) argv.push_back("--force");
    for (const std::string& a : JobRecordArgs(args_.records)) argv.push_back(a);
    if (!args_.records.off) {
      argv.insert(argv.end(), {"--phone", std::to_string(job.phone), "--record-id", job.recordId});
    }
    return argv;
  }

  void StartJob(PortRecord& port) {
    if (!SetStillGood()) {
      port.phase = PortPhase::kDone;
      return;
    }
    double now = Now();
    JobRecord job;
    job.phone = static_cast<unsigned>(port.jobs.size()) + 1;
    job.start = now;
    job.recordId = NewRecordId();
    port.retryHeld = false;
    std::string error;
    // The station's claim covers the whole job, its process's start and
    // end included; the job takes it as its own.
    std::unique_ptr<PortClaim> claim = ClaimPort(port.port, &error);
    if (claim) port.job = runner_.Start(JobCommand(port, job), &job.pid, &error);
    port.jobs.push_back(job);
    port.lastWord = now;
    port.lastMessage.clear();
    if (!claim || port.job < 0) {
      port.job = -1;
      JobRecord& failed = port.jobs.back();
      failed.message = claim ? "the job's process did not start: " + error : error;
      failed.endSeen = true;  // the message says why
      if (!claim) failed.refused = "port";
      FinishJob(port, -1, 0, now, args_.stallSeconds);
      port.phase = PortPhase::kDone;
      view_.On(PortEvent::kJobEnd, port, now);
      if (!claim) AfterJob(port, true);
      return;
    }
    claims_[port.port] = std::move(claim);
    port.phase = PortPhase::kRunning;
    view_.On(PortEvent::kJobStart, port, now);
  }

  // Before every job: the set as it was checked, or checked again.
  bool SetStillGood() {
    if (args_.mode == 2 || setRefused_) return !setRefused_;
    // The jobs that start in one turn (every port at the start of a shift)
    // share one comparison: reading the whole set again for each of them
    // would start the last of 32 phones a second after the first.
    if (setTurn_ == turn_) return true;
    std::string error;
    bool forced = false;
    switch (set_.Refresh(args_.force, ShowFindings(args_), &forced, &error)) {
      case StationSet::Outcome::kUnchanged:
        setTurn_ = turn_;
        return true;
      case StationSet::Outcome::kAccepted:
        view_.Note(kSetChanged);
        setTurn_ = turn_;
        return true;
      case StationSet::Outcome::kRefused:
        if (forced) {
          forced_ = true;
          view_.Note(kSetChanged);
          setTurn_ = turn_;
          return true;
        }
        view_.Note(kSetRefused);
        break;
      default:
        view_.Note("The image set changed and cannot be read: " + error + ". No new job starts.");
        break;
    }
    setRefused_ = true;
    stopping_ = true;
    return false;
  }

  // After a job: the next phone is one that comes after it; a port that
  // was held (no phone touched) is tried again once its holder lets go.
  void AfterJob(PortRecord& port, bool held) {
    port.identity = PortIdentity(port.port);
    if (!args_.loop || stopping_) return;
    port.retryHeld = held;
    port.lastCheck = Now();
    Await(port);
  }

  void Await(PortRecord& port) {
    port.phase = PortPhase::kAwaitPhone;
    view_.On(PortEvent::kAwaitPhone, port, Now());
  }

  void OnChild(const ChildEvent& e) {
    for (PortRecord& port : ports_) {
      if (port.phase != PortPhase::kRunning || port.job != e.job) continue;
      double now = Now();
      if (!e.ended) {
        const LineKind kind = ApplyJobLine(port, e.line, now);
        if (kind == LineKind::kStatus) view_.On(PortEvent::kStatus, port, now);
        // Said at once: the job's end takes the port's last message.
        if (kind == LineKind::kWarning) view_.On(PortEvent::kWarning, port, now);
        return;
      }
      FinishJob(port, e.exitCode, e.signal, now, args_.stallSeconds);
      const JobRecord& job = *port.Current();
      if (!job.endSeen || job.hung) {
        CloseJobRecord(args_.records, job.recordId, job.hung, job.stopped, job.message);
      }
      port.job = -1;
      port.phase = PortPhase::kDone;
      claims_.erase(port.port);
      view_.On(PortEvent::kJobEnd, port, now);
      AfterJob(port, port.Current()->refused == "port");
      return;
    }
  }

  // The next phone: the port went away and came back after the last job,
  // or another device stands behind it now. A phone that reconnects during
  // its own job (the switch into download mode) is not a next phone.
  void WatchForPhone(PortRecord& port) {
    if (stopping_) {
      port.phase = PortPhase::kDone;
      return;
    }
    if (port.retryHeld) {
      if (Now() - port.lastCheck < kHeldRetrySeconds) return;
      port.lastCheck = Now();
      PortCheck check = CheckPortDevice(PortDevice(port.port));
      std::string claimed;
      // The claim is tried and let go: free now, it is taken for the job.
      if (check.problem == PortProblem::kNone && ClaimPort(port.port, &claimed)) StartJob(port);
      // Gone: the next phone comes as after any job.
      if (check.problem == PortProblem::kMissing) port.retryHeld = false;
      return;
    }
    std::string now = PortIdentity(port.port);
    if (now.empty()) {
      port.identity.clear();
    } else if (now != port.identity) {
      StartJob(port);
    }
  }

  void Interrupts() {
    int count = InterruptCount();
    if (TerminateRequested() || count >= 3) {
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
        port.Current()->stopped = true;
        port.Current()->terminated = TerminateRequested();
        runner_.Terminate(port.job);
      }
    }
  }

  const StationArgs& args_;
  JobRunner& runner_;
  StationView& view_;
  StationSet& set_;
  bool forced_;
  Clock::time_point start_;
  std::string library_;
  std::vector<PortRecord> ports_;
  std::map<std::string, std::unique_ptr<PortClaim>> claims_;  // by port, while its job runs
  long turn_ = 0;                                             // the station's turns, counted
  long setTurn_ = -1;  // the turn in which the set was last compared
  bool setRefused_ = false;
  bool stopping_ = false;
  bool warned_ = false;
  bool interrupted_ = false;
};

}  // namespace

namespace {

// The work folder: the one given, or a new one for this shift; its path
// is told at the start (and again in the summary).
std::string WorkFolder(const StationArgs& args, std::string* error) {
  std::string dir = args.workDir;
  if (dir.empty()) {
    dir = NewWorkFolder(error);
    if (dir.empty()) return dir;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path full = fs::absolute(dir, ec);
  if (!ec) dir = full.lexically_normal().string();
  if (args.json) {
    Json j;
    j["event"] = "work_dir";
    PutText(j, "path", dir);
    Out().Write(JsonLine(j));
  } else {
    Out().Write("Work folder: " + dir + "\n");
  }
  return dir;
}

int Shift(Station& station, StationView& view, const std::string& work) {
  InstallInterruptCounter();
  station.Begin();
  while (station.Turn()) {
  }
  StationEnd end;
  end.seconds = station.Now();
  end.interrupted = station.interrupted();
  end.workDir = work;
  end.exitCode = end.interrupted                 ? kExitInterrupted
                 : station.setRefused()          ? kExitFailed
                 : AllSucceeded(station.ports()) ? kExitSuccess
                                                 : kExitFailed;
  fs::path timeline = fs::path(work) / "station-timeline.svg";
  std::ofstream svg(timeline.string(), std::ios::trunc);
  if (svg << TimelineSvg(station.ports(), end.seconds)) end.timeline = timeline.string();
  view.Finish(station.ports(), end);
  return end.exitCode;
}

}  // namespace

int RunStation(const StationArgs& args) {
  SurviveLostOutput();
  std::unique_ptr<JobRunner> runner = MakeJobRunner();
  if (!runner) {
    return Refuse(args, "not available on this system yet: run one `odm-flash flash` per port",
                  "platform");
  }
  std::string error;
  std::string work = WorkFolder(args, &error);
  if (work.empty()) return Refuse(args, error, "work_dir");
  StationSet set(args, work);
  bool forced = false;
  if (args.mode != 2) {
    StationSet::Outcome checked = set.Refresh(args.force, ShowFindings(args), &forced, &error);
    if (checked == StationSet::Outcome::kError) return Refuse(args, error, "image_set");
    if (checked == StationSet::Outcome::kRefused && !forced) {
      return Refuse(args,
                    "the image set has problems (listed above); no job was started. Mend the "
                    "set, or flash it anyway with --force.",
                    "image_set");
    }
  }
  std::string library = ResolveLibraryPath(args.lib, &error);
  if (library.empty()) return Refuse(args, error, "library");
  if (!IsReadableFile(library))
    return Refuse(args, "cannot read the library " + library, "library");
  StationView::Kind kind = args.json ? StationView::Kind::kJson
                           : StdoutIsTerminal() && TerminalSequencesWork()
                               ? StationView::Kind::kTerminal
                               : StationView::Kind::kPlain;
  auto view = MakeStationView(kind, Out(), TerminalColumns());
  Station station(args, *runner, *view, set, forced, library);
  std::vector<std::unique_ptr<FolderLock>> locks;  // held to the end of the shift
  std::vector<std::string> labels = PortLabels(args.ports);
  for (size_t i = 0; i < args.ports.size(); ++i) {
    PortRecord port;
    port.port = args.ports[i];
    port.label = labels[i];
    port.dir = (fs::path(work) / port.label).string();
    locks.push_back(PreparePortDir(library, port, &error));
    if (!locks.back()) return Refuse(args, error, "work_dir");
    station.ports().push_back(port);
  }
  return Shift(station, *view, work);
}

}  // namespace odmtool
