// The job's record as the flash command runs.
#include "flash/recorder.h"

#include <chrono>
#include <fstream>

#include "flash/flash_command.h"
#include "library/library.h"
#include "paths/paths.h"
#include "records/sha256.h"
#include "records/sync.h"
#include "troubleshooting/troubleshooting.h"

#ifndef ODM_TOOL_VERSION
// Used when the build defines no version. Every record stores this value as its toolVersion.
#define ODM_TOOL_VERSION "unknown"
#endif

namespace odmtool {
namespace {

// A log beyond this is cut: the record is for reading, not for archiving a
// runaway log.
constexpr int64_t kMaxLogBytes = 4 << 20;

// Uses the steady clock, so the value is only good for durations such as durationMs. Wall-clock
// times come from UtcNow.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Opening at the end makes tellg give the size. A missing file gives 0, so the log is later read
// from its beginning.
int64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<int64_t>(in.tellg()) : 0;
}

// Reads from start to the end of the file, capped at kMaxLogBytes (4 MiB). For example, a 10 MiB
// log with start at 1 MiB gives the 4 MiB that follow that offset.
std::string ReadFrom(const std::string& path, int64_t start) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  int64_t size = in.tellg();
  if (size < start) start = 0;  // the log was started afresh
  int64_t n = std::min(size - start, kMaxLogBytes);
  std::string text(static_cast<size_t>(n), '\0');
  in.seekg(start);
  in.read(&text[0], n);
  // Shrinking to gcount drops the trailing zero bytes left by a short read.
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Loader files are listed only when a loader folder is given, and then both named files. Each
// image is listed only when its path is set. Size -1 and an empty hash stand until HashFile fills
// them in.
std::vector<RecordFile> FilesOf(const SetArgs& set) {
  std::vector<RecordFile> files;
  if (!set.loaderDir.empty()) {
    for (const char* name : {"PELLAN.vdh", "PELLAN_key2.vdh"}) {
      files.push_back({"loader", JoinPath(set.loaderDir, name), -1, ""});
    }
  }
  const std::pair<const char*, const std::string*> images[] = {
      {"image", &set.image}, {"lang", &set.lang}, {"flex", &set.flex}};
  for (const auto& i : images) {
    if (!i.second->empty()) files.push_back({i.first, *i.second, -1, ""});
  }
  return files;
}

// Any mode other than 0 and 2 is named "increase".
const char* ModeName(int mode) { return mode == 0 ? "keep" : mode == 2 ? "refurbish" : "increase"; }

}  // namespace

// Shows the job through the wrapped view and tells the recorder.
class RecordingView : public StatusView {
 public:
  // Update passes each snapshot to the wrapped view and then to the recorder. Finish closes the
  // last stage with -1 and completes the record, so a later End does nothing.
  RecordingView(JobRecorder& recorder, std::unique_ptr<StatusView> view)
      : recorder_(recorder), view_(std::move(view)) {}
  void Update(const StatusSnapshot& s, double seconds) override {
    view_->Update(s, seconds);
    recorder_.Stage(s.stage, seconds);
  }
  void Warn(const std::string& text) override { view_->Warn(text); }
  void Finish(const JobOutcome& o) override {
    view_->Finish(o);
    recorder_.Stage(-1, o.seconds);
    recorder_.Complete(o.success ? result::kSucceeded : result::kFailed, o.message,
                       o.entry != nullptr ? o.entry->pattern : "");
  }

 private:
  JobRecorder& recorder_;
  std::unique_ptr<StatusView> view_;
};

// path_ and lineDb_ are worked out even when records are off. In every early return below, done_
// keeps its default of true, which turns Library, Watch, Refused and End into no-ops.
JobRecorder::JobRecorder(const RecordOptions& options, const SetArgs& set, const std::string& port,
                         bool force, Warn warn)
    : warn_(std::move(warn)), path_(RecordsPath(options)), lineDb_(LineDbUrl(options)) {
  if (options.off) return;
  if (!RecordsBuilt()) {
    // Said only to whoever asked for records: every job would say it else.
    if (!options.path.empty() || !lineDb_.empty()) {
      warn_("warning: this build of odm-flash keeps no records (it was built without SQLite)");
    }
    return;
  }
  startMs_ = NowMs();
  Record& r = record_;
  // A caller-supplied id is kept as it is; otherwise a new one is made.
  r.id = options.id.empty() ? NewRecordId() : options.id;
  r.station = StationName(options);
  r.port = port;
  r.phone = options.phone;
  r.startedAt = UtcNow();
  r.mode = ModeName(set.mode);
  r.toolVersion = ODM_TOOL_VERSION;
  r.force = force;
  r.label = options.label;
  r.host = HostName();
  r.pid = CurrentProcessId();
  std::string error;
  store_ = OpenLocalStore(path_, &error);
  if (store_) {
    // This host's records of dead processes are marked before this job's record is begun.
    store_->MarkInterrupted(r.host, ProcessAlive);
    // If Begin fails, the store is dropped so the warning below covers both failures.
    if (!store_->Begin(r, &error)) store_.reset();
  }
  if (!store_) {
    warn_("warning: no record of this job is kept: " + path_ + ": " + error + ". The job goes on.");
    return;
  }
  // The record is open only once the running record has been written and store_ is set.
  done_ = false;
  // The files are hashed beside the job: several megabytes must not delay it.
  hashing_ = std::thread([this, files = FilesOf(set)]() mutable {
    for (RecordFile& f : files) HashFile(f.path, &f.size, &f.sha256);
    record_.files = std::move(files);
  });
}

JobRecorder::~JobRecorder() {
  // A std::thread still joinable when destroyed would end the program, and the thread uses this
  // object.
  if (hashing_.joinable()) hashing_.join();
}

void JobRecorder::Library(const std::string& path, const std::string& logPath) {
  if (done_) return;
  std::string error;
  // A failure to read the version is not reported. The record keeps whatever LibraryVersion
  // returned.
  record_.libraryVersion = LibraryVersion(path, &error);
  logPath_ = logPath;
  if (!logPath_.empty()) logStart_ = FileSize(logPath_);
}

std::unique_ptr<StatusView> JobRecorder::Watch(std::unique_ptr<StatusView> view) {
  if (done_) return view;
  return std::make_unique<RecordingView>(*this, std::move(view));
}

// seconds_ is updated on every call so that End can close the last stage. A change of stage adds
// the previous stage with its length: stage 2 seen from 3.0 s until 7.5 s adds 4.5 s. Stage -1
// closes the last stage and opens none.
void JobRecorder::Stage(int32_t stage, double seconds) {
  seconds_ = seconds;
  if (stage == stage_) return;
  if (stage_ >= 0) record_.stages.emplace_back(StageName(stage_), seconds - stageStart_);
  stage_ = stage;
  stageStart_ = seconds;
}

void JobRecorder::Refused(const std::string& why) {
  if (!done_) Complete(result::kRefused, why, "");
}

void JobRecorder::End(int exitCode, const std::string& message) {
  if (done_) return;
  // Closes the open stage at the last time the view reported.
  Stage(-1, seconds_);
  // 130 is the exit code of a job stopped by a second Ctrl-C.
  if (exitCode == 130) {
    Complete(result::kInterrupted, "stopped by Ctrl-C while the job was running", "");
  } else {
    const TroubleEntry* entry = FindTrouble(message);
    Complete(exitCode == 0 ? result::kSucceeded : result::kFailed, message,
             entry != nullptr ? entry->pattern : "");
  }
}

void JobRecorder::Complete(const std::string& result, const std::string& message,
                           const std::string& trouble) {
  // Set first so that no later Refused or End completes the record a second time.
  done_ = true;
  // The hashing thread must end before record_ is filled in and written, since it writes
  // record_.files.
  if (hashing_.joinable()) hashing_.join();
  Record& r = record_;
  r.result = result;
  r.message = message;
  r.trouble = trouble;
  r.endedAt = UtcNow();
  r.durationMs = NowMs() - startMs_;
  if (!logPath_.empty()) r.log = ReadFrom(logPath_, logStart_);
  std::string error;
  // store_ is set here, because done_ is false only after the store opened and Begin succeeded.
  if (!store_->Complete(r, &error)) {
    warn_("warning: the job's record could not be completed in " + path_ + ": " + error +
          " (the job itself is not affected)");
    return;
  }
  // Syncing is tried only when a line database is configured. If it fails, the records stay in the
  // local store, and the warning gives how many are waiting.
  if (lineDb_.empty()) return;
  SyncResult sync = SyncRecords(*store_, lineDb_);
  if (!sync.error.empty()) {
    warn_("warning: the line database cannot be reached (" + sync.error + "); " +
          std::to_string(sync.waiting) +
          " record(s) wait in the bench's file for `odm-flash records sync`");
  }
}

}  // namespace odmtool
