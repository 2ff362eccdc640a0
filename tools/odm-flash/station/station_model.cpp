// The station's record of its ports, fed line by line by the jobs' JSON
// Lines and by their processes' ends; and the summary table.
#include "station/station_model.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <map>

#include "output/json_lines.h"
#include "output/status_view.h"
#include "port/port.h"
#include "station/station_process.h"

namespace odmtool {
namespace {

// Fields absent from the event keep their values. A new stage closes the current span at now and
// opens another; a repeated stage only moves the current span's end. Example: job.start 2, then
// statuses at t=5 stage 1, t=8 stage 1 and t=12 stage 2 give spans {1: 2–12} and {2: 12–12}.
void OnStatus(JobRecord& job, const Json& j, double now) {
  job.stage = j.value("stage", job.stage);
  job.progress = j.value("progress", job.progress);
  if (job.spans.empty() || job.spans.back().stage != job.stage) {
    if (!job.spans.empty()) job.spans.back().end = now;
    // The first stage from the job's start: loading the library and the
    // first wait are its start too.
    double from = job.spans.empty() ? job.start : now;
    job.spans.push_back(StageSpan{job.stage, from, now});
  } else {
    job.spans.back().end = now;
  }
}

// Gives "" both when the key is missing and when its value is not a string; callers cannot tell
// these apart.
std::string TextOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The exact bytes of a text that is not UTF-8, which the job sends beside
// its readable form; "" when there is none or it is not base64.
std::string ExactText(const Json& j, const char* key) {
  // Decodes standard base64 from the key with "_base64" appended. Each character adds 6 bits, and
  // a byte is taken whenever 8 bits have gathered, so four characters give three bytes. The first
  // '=' ends decoding, and any character outside the alphabet gives "".
  std::string encoded = TextOf(j, (std::string(key) + "_base64").c_str());
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t group = 0;
  int bits = 0;
  for (char c : encoded) {
    if (c == '=') break;
    size_t digit = kDigits.find(c);
    if (digit == std::string::npos) return std::string();
    group = group << 6 | static_cast<uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // group keeps growing past 32 bits, but each byte is read from the 8 bits just above those
      // still pending. Bits shifted off the top were already emitted.
      bytes += static_cast<char>(group >> bits & 0xFF);
    }
  }
  return bytes;
}

// Every character other than letters and digits (per isalnum), '-', '_' and '.' becomes '_', so
// the result can name a folder. "." and ".." come through unchanged and are refused by the
// callers.
std::string Sanitized(std::string name) {
  for (char& c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
  }
  return name;
}

// Pads but never truncates, so an overlong text widens only its own line. SummaryText therefore
// sizes its columns from the longest values first.
std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

namespace {

// Bits of Row::flags. kWhole stands alone; it marks a row whose job lives in whole_, and then
// message indexes whole_ instead of texts_.
enum RowFlag : uint8_t {
  kEnded = 1,
  kSuccess = 2,
  kEndSeen = 4,
  kHung = 8,
  kStopped = 16,
  kTerminated = 32,
  kWhole = 64,  // the job is kept whole
};

}  // namespace

// Either way a row is appended, so index i in rows_ is always the port's job i. A job that ToRow
// cannot compact is moved into whole_, and its row only points there.
void JobList::push_back(JobRecord job) {
  if (hasLast_) {
    Row row;
    if (!ToRow(last_, &row)) {
      row.flags = kWhole;
      row.message = static_cast<uint32_t>(whole_.size());
      whole_.push_back(std::move(last_));
    }
    rows_.push_back(row);
  }
  last_ = std::move(job);
  hasLast_ = true;
}

bool JobList::ToRow(const JobRecord& job, Row* row) {
  // A row holds at most kRowSpans stages, each stored as int8_t, so more spans or a stage outside
  // that range forces whole storage.
  if (job.spans.size() > kRowSpans || job.stage < INT8_MIN || job.stage > INT8_MAX) return false;
  double from = job.start;
  for (size_t i = 0; i < job.spans.size(); ++i) {
    const StageSpan& span = job.spans[i];
    // Spans follow each other from the job's start; anything else is kept whole.
    if (span.start != from || span.stage < INT8_MIN || span.stage > INT8_MAX) return false;
    row->stages[i] = static_cast<int8_t>(span.stage);
    row->spanEnds[i] = span.end;
    from = span.end;
  }
  // At restores stage from the spans alone. The job's stage must therefore match its last span,
  // or, with no spans, still be JobRecord's default.
  const bool lastStage = job.spans.empty() ? job.stage == 6 : job.stage == job.spans.back().stage;
  if (!lastStage) return false;
  row->spans = static_cast<uint8_t>(job.spans.size());
  row->start = job.start;
  row->end = job.end;
  row->phone = job.phone;
  // Reached only once the row is certain to be kept, so texts_ gains no entry for a job that goes
  // to whole_.
  row->message = TextNumber(job.message);
  row->flags = static_cast<uint8_t>(
      (job.ended ? kEnded : 0) | (job.success ? kSuccess : 0) | (job.endSeen ? kEndSeen : 0) |
      (job.hung ? kHung : 0) | (job.stopped ? kStopped : 0) | (job.terminated ? kTerminated : 0));
  return true;
}

uint32_t JobList::TextNumber(const std::string& text) {
  // A port's jobs end with a handful of distinct messages; the newest are
  // the likeliest.
  for (size_t i = texts_.size(); i-- > 0;) {
    if (texts_[i] == text) return static_cast<uint32_t>(i);
  }
  texts_.push_back(text);
  return static_cast<uint32_t>(texts_.size() - 1);
}

JobRecord JobList::At(size_t index) const {
  // Any index past the rows gives the last job, whole. The result is a copy in every case; only
  // back() gives a job that can be changed.
  if (index >= rows_.size()) return last_;
  const Row& row = rows_[index];
  if ((row.flags & kWhole) != 0) return whole_[row.message];
  JobRecord job;
  job.phone = row.phone;
  job.start = row.start;
  job.end = row.end;
  job.message = texts_[row.message];
  job.ended = (row.flags & kEnded) != 0;
  job.success = (row.flags & kSuccess) != 0;
  job.endSeen = (row.flags & kEndSeen) != 0;
  job.hung = (row.flags & kHung) != 0;
  job.stopped = (row.flags & kStopped) != 0;
  job.terminated = (row.flags & kTerminated) != 0;
  double from = row.start;
  for (size_t i = 0; i < row.spans; ++i) {
    job.spans.push_back(StageSpan{row.stages[i], from, row.spanEnds[i]});
    from = row.spanEnds[i];
  }
  // A row without spans keeps JobRecord's default stage, matching ToRow's rule for span-less jobs.
  if (!job.spans.empty()) job.stage = job.spans.back().stage;
  return job;
}

// Counts from the flags without rebuilding any JobRecord. The last job counts only once its
// process has ended.
unsigned JobList::Ended(bool success) const {
  unsigned count = 0;
  for (const Row& row : rows_) {
    if ((row.flags & kWhole) != 0) {
      const JobRecord& job = whole_[row.message];
      count += job.ended && job.success == success ? 1 : 0;
    } else {
      count += (row.flags & kEnded) != 0 && ((row.flags & kSuccess) != 0) == success ? 1 : 0;
    }
  }
  return count + (hasLast_ && last_.ended && last_.success == success ? 1 : 0);
}

unsigned PortRecord::Passed() const { return jobs.Ended(true); }

unsigned PortRecord::Failed() const { return jobs.Ended(false); }

// A port number becomes "COM" plus the number. A path gives its last component after '/' or '\',
// sanitized, for example "/dev/ttyUSB0" gives "ttyUSB0". An empty, "." or ".." name falls back to
// "port".
std::string PortLabel(const std::string& port) {
  if (ParsePortNumber(port) > 0) return "COM" + port;
  size_t slash = port.find_last_of("/\\");
  std::string name = Sanitized(slash == std::string::npos ? port : port.substr(slash + 1));
  return name.empty() || name == "." || name == ".." ? "port" : name;
}

std::vector<std::string> PortLabels(const std::vector<std::string>& ports) {
  std::vector<std::string> labels;
  std::map<std::string, int> count;
  // Labels are counted first, so that only labels shared by several ports take a folder prefix.
  for (const std::string& port : ports) ++count[PortLabel(port)];
  for (const std::string& port : ports) {
    std::string label = PortLabel(port);
    if (count[label] > 1) {
      // The folder's name before the device's.
      std::string folder = port.substr(0, port.find_last_of("/\\") + 1);
      while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
      // Trailing separators were stripped first, so the parent folder's name is found. For
      // "x/a/com5" the folder is "x/a", then "a".
      size_t slash = folder.find_last_of("/\\");
      folder = Sanitized(slash == std::string::npos ? folder : folder.substr(slash + 1));
      if (!folder.empty() && folder != "." && folder != "..") label = folder + "_" + label;
    }
    labels.push_back(label);
  }
  // Still alike (the same folder names deeper down): numbered.
  std::map<std::string, int> seen;
  // A label still shared gets -2, -3 and so on from its second occurrence. "c/a/com5" and
  // "d/a/com5" both become "a_com5", then "a_com5" and "a_com5-2".
  for (std::string& label : labels) {
    int n = ++seen[label];
    if (n > 1) label += "-" + std::to_string(n);
  }
  return labels;
}

// Lines are ignored while the port has no job. Any nonempty line, even one not understood, sets
// lastWord.
LineKind ApplyJobLine(PortRecord& port, const std::string& line, double now) {
  JobRecord* job = port.Current();
  if (job == nullptr || line.empty()) return LineKind::kNothing;
  port.lastWord = now;
  // Parsing with exceptions off gives a discarded value for invalid JSON instead of throwing, so
  // any text the child prints is handled here.
  Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    // Not one of its events (a crash report, a loader's complaint): kept as
    // the port's last word.
    port.lastMessage = line;
    return LineKind::kText;
  }
  std::string event = TextOf(j, "event");
  if (event == "status") {
    OnStatus(*job, j, now);
    return LineKind::kStatus;
  }
  if (event == "end") {
    job->endSeen = true;
    job->success = j.value("success", false);
    // The exact bytes from message_base64 take the place of the readable message whenever they
    // decode to something.
    std::string exact = ExactText(j, "message");
    job->message = exact.empty() ? TextOf(j, "message") : exact;
    job->refused = TextOf(j, "refused");
    port.lastMessage = job->message;
    return LineKind::kEnd;
  }
  if (event == "warning" || event == "finding") {
    std::string text = TextOf(j, "text");
    // A warning or finding without text changes nothing but lastWord.
    if (text.empty()) return LineKind::kNothing;
    port.lastMessage = text;
    return event == "warning" ? LineKind::kWarning : LineKind::kText;
  }
  return LineKind::kNothing;
}

// The order of the cases sets the message. Hung comes first, then stopped, then a process that
// ended without an end event. Last, a nonzero exit after an end event fails the job but keeps its
// own message.
void FinishJob(PortRecord& port, int exitCode, int signal, double now, double stallSeconds) {
  JobRecord* job = port.Current();
  if (job == nullptr) return;
  job->ended = true;
  job->end = now;
  // The open span is closed at the process's end, so the timeline covers the whole job.
  if (!job->spans.empty()) job->spans.back().end = now;
  if (job->hung) {
    job->success = false;
    job->message = "hung: no word from the job for " +
                   std::to_string(static_cast<long>(stallSeconds)) +
                   " s; its process was ended (the phone may need flashing again)";
  } else if (job->stopped) {
    job->success = false;
    job->message = std::string("stopped by ") +
                   (job->terminated ? "a termination request" : "Ctrl-C") +
                   " during the job: the phone may not start; flash it again";
  } else if (!job->endSeen) {
    job->success = false;
    job->message = "the job's process ended " +
                   (signal != 0 ? "by " + ProcessEndText(signal)
                                : "with exit code " + std::to_string(exitCode)) +
                   " before the job ended (the phone may need flashing again)";
  } else if (exitCode != 0) {
    job->success = false;
  }
  port.lastMessage = job->message;
}

// Gives false when no port ran any job, and as soon as any job is still running or failed.
bool AllSucceeded(const std::vector<PortRecord>& ports) {
  bool any = false;
  for (const PortRecord& p : ports) {
    for (const JobRecord& j : p.jobs) {
      if (!j.ended || !j.success) return false;
      any = true;
    }
  }
  return any;
}

std::string SummaryText(const std::vector<PortRecord>& ports) {
  // The columns start at the widths of their headings ("Port", "Last message") and grow to fit the
  // longest label and message.
  size_t portWidth = 4;
  size_t messageWidth = 12;
  for (const PortRecord& p : ports) {
    portWidth = std::max(portWidth, p.label.size());
    messageWidth = std::max(messageWidth, p.lastMessage.size());
  }
  std::string out = Pad("Port", portWidth) + "  Phones  Passed  Failed  " +
                    Pad("Last message", messageWidth) + "  Job times\n";
  for (const PortRecord& p : ports) {
    char counts[48];
    std::snprintf(counts, sizeof(counts), "  %6zu  %6u  %6u  ", p.jobs.size(), p.Passed(),
                  p.Failed());
    std::string times;
    for (const JobRecord& j : p.jobs) {
      // Each job shows its duration, followed by '!' when it did not succeed.
      times += (times.empty() ? "" : " ") + FormatElapsed(j.end - j.start) + (j.success ? "" : "!");
    }
    std::string message = p.lastMessage.empty() ? "-" : p.lastMessage;
    out += Pad(p.label, portWidth) + counts + Pad(message, messageWidth) + "  " +
           (times.empty() ? "-" : times) + "\n";
  }
  return out;
}

}  // namespace odmtool
