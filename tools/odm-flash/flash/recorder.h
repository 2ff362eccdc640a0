// The record of one `flash` job, from the start of the command to its end:
// written in state running before anything else happens, filled in with
// the stages as the status shows them, and completed with the outcome.
// A record that cannot be written costs a warning, never the job.
#ifndef ODM_FLASH_TOOL_RECORDS_RECORDER_H
#define ODM_FLASH_TOOL_RECORDS_RECORDER_H

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "output/status_view.h"
#include "records/options.h"
#include "records/record.h"
#include "records/store.h"

namespace odmtool {

struct SetArgs;

class JobRecorder {
 public:
  using Warn = std::function<void(const std::string&)>;

  // Opens the store (marking this host's dead jobs interrupted) and writes
  // the running record. With --no-records, or when the store cannot be
  // opened (after a warning), every call below does nothing.
  JobRecorder(const RecordOptions& options, const SetArgs& set, const std::string& port, bool force,
              Warn warn);
  ~JobRecorder();
  JobRecorder(const JobRecorder&) = delete;
  JobRecorder& operator=(const JobRecorder&) = delete;

  // The library that runs the job: its version, and its log from here on.
  void Library(const std::string& path, const std::string& logPath);
  // A view that shows the job as view does and notes its stages and end.
  std::unique_ptr<StatusView> Watch(std::unique_ptr<StatusView> view);
  void Refused(const std::string& why);
  // The end, unless the view saw it: 130 interrupted, otherwise failed.
  void End(int exitCode, const std::string& message);

  const Record& record() const { return record_; }

 private:
  friend class RecordingView;
  void Stage(int32_t stage, double seconds);
  void Complete(const std::string& result, const std::string& message, const std::string& trouble);

  Warn warn_;
  std::string path_;
  std::string lineDb_;
  std::unique_ptr<LocalStore> store_;
  Record record_;
  std::thread hashing_;
  std::string logPath_;
  int64_t logStart_ = 0;
  int32_t stage_ = -1;
  double stageStart_ = 0;
  double seconds_ = 0;
  int64_t startMs_ = 0;
  bool done_ = true;
};

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_RECORDS_RECORDER_H
