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
  std::vector<JobRecord> jobs;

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
enum class LineKind { kNothing, kStatus, kEnd, kText };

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
