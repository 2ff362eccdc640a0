// What the station knows of its ports: every job's stages over time, its
// end and message, and the counts of phones per port. Fed with the JSON
// Lines of the job processes; read by the views, the summary and the
// timeline. Times are seconds since the station started.
#ifndef ODM_FLASH_TOOL_STATION_MODEL_H
#define ODM_FLASH_TOOL_STATION_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace odmtool {

struct StageSpan {
  int32_t stage = 0;
  double start = 0;
  double end = 0;
};

struct JobRecord {
  unsigned phone = 0;  // 1 for the port's first phone
  long pid = 0;
  double start = 0;
  double end = 0;
  int32_t stage = 6;
  uint32_t progress = 0;
  bool endSeen = false;  // the job's own end event came
  bool ended = false;    // its process ended
  bool success = false;
  bool hung = false;        // ended by the station for its silence
  bool stopped = false;     // ended by the station on Ctrl-C or a termination request
  bool terminated = false;  // that was a termination request
  std::string refused;      // the job refused to start: what ("port", "image_set", ...)
  std::string message;      // the library's message, or why the job's process failed
  std::string recordId;     // the id of the job's record
  std::vector<StageSpan> spans;

  double Seconds(double now) const { return (ended ? end : now) - start; }
};

// A port's jobs over a shift: the last one whole (it may still run), every
// earlier one as a small fixed-size row holding what the summary, the
// timeline and the end events show of it (phone, times, end, message,
// stages), so that a station that flashes thousands of phones does not
// grow by much per phone. The message is a number in the list's table of
// distinct texts. A row gives its job back as a JobRecord without its
// process id, progress, refusal and record id, which only a running job
// needs; a job whose stages do not fit a row is kept whole.
class JobList {
 public:
  class Iterator {
   public:
    Iterator(const JobList* list, size_t index) : list_(list), index_(index) {}
    JobRecord operator*() const { return list_->At(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const JobList* list_;
    size_t index_;
  };

  size_t size() const { return rows_.size() + (hasLast_ ? 1 : 0); }
  bool empty() const { return !hasLast_; }
  // The new job becomes the last; the one before it becomes a row.
  void push_back(JobRecord job);
  JobRecord& back() { return last_; }
  const JobRecord& back() const { return last_; }
  JobRecord At(size_t index) const;
  // The jobs that ended, in success or not.
  unsigned Ended(bool success) const;
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  static constexpr size_t kRowSpans = 10;  // a flashing job passes 9 stages
  struct Row {
    double start = 0;
    double end = 0;
    uint32_t phone = 0;
    uint32_t message = 0;  // index in texts_, or in whole_ when kept whole
    uint8_t flags = 0;
    uint8_t spans = 0;
    int8_t stages[kRowSpans] = {};
    double spanEnds[kRowSpans] = {};  // each span starts where the one before ended
  };

  bool ToRow(const JobRecord& job, Row* row);
  uint32_t TextNumber(const std::string& text);

  std::vector<Row> rows_;
  std::vector<std::string> texts_;
  std::vector<JobRecord> whole_;
  JobRecord last_;
  bool hasLast_ = false;
};

enum class PortPhase {
  kRunning,     // a job runs
  kAwaitPhone,  // loop: waiting for this phone to go and the next to come
  kDone,
};

struct PortRecord {
  std::string port;   // as given: "3" or "/dev/ttyUSB0"
  std::string label;  // "COM3" or "ttyUSB0"
  std::string dir;    // the port's folder: library copy, logpath.ini, log
  std::string log;
  PortPhase phase = PortPhase::kDone;
  int job = -1;            // the runner's id of the running job
  std::string identity;    // the port's device when the last job ended ("" once gone)
  bool retryHeld = false;  // loop: the port was held; tried again once it is free
  double lastCheck = 0;    // when a held port was last looked at
  double lastWord = 0;     // when the running job last printed
  std::string lastMessage;
  JobList jobs;

  unsigned Passed() const;
  unsigned Failed() const;
  JobRecord* Current() { return jobs.empty() ? nullptr : &jobs.back(); }
  const JobRecord* Current() const { return jobs.empty() ? nullptr : &jobs.back(); }
};

// "COM3" for a port number, the device's name for a path.
std::string PortLabel(const std::string& port);

// A label for each port, no two alike: two devices of one name in
// different folders ("a/com5", "b/com5") take their folder's name too
// ("a_com5", "b_com5"), and so do their folders and rows.
std::vector<std::string> PortLabels(const std::vector<std::string>& ports);

// What a line of a job changed.
// kWarning: the job warned of something the operator should hear while the
// job goes on (its record not kept, the line database out of reach).
enum class LineKind { kNothing, kStatus, kEnd, kText, kWarning };

// Applies one line of the job's output at time now.
LineKind ApplyJobLine(PortRecord& port, const std::string& line, double now);

// The job's process ended (exit code, or the signal that ended it).
void FinishJob(PortRecord& port, int exitCode, int signal, double now, double stallSeconds);

bool AllSucceeded(const std::vector<PortRecord>& ports);

// The summary table: port, phones, passed, failed, last message, each job's
// time.
std::string SummaryText(const std::vector<PortRecord>& ports);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_STATION_MODEL_H
