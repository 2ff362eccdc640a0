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

std::string TextOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The exact bytes of a text that is not UTF-8, which the job sends beside
// its readable form; "" when there is none or it is not base64.
std::string ExactText(const Json& j, const char* key) {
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
      bytes += static_cast<char>(group >> bits & 0xFF);
    }
  }
  return bytes;
}

std::string Sanitized(std::string name) {
  for (char& c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
  }
  return name;
}

std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

unsigned PortRecord::Passed() const {
  return static_cast<unsigned>(std::count_if(
      jobs.begin(), jobs.end(), [](const JobRecord& j) { return j.ended && j.success; }));
}

unsigned PortRecord::Failed() const {
  return static_cast<unsigned>(std::count_if(
      jobs.begin(), jobs.end(), [](const JobRecord& j) { return j.ended && !j.success; }));
}

std::string PortLabel(const std::string& port) {
  if (ParsePortNumber(port) > 0) return "COM" + port;
  size_t slash = port.find_last_of("/\\");
  std::string name = Sanitized(slash == std::string::npos ? port : port.substr(slash + 1));
  return name.empty() || name == "." || name == ".." ? "port" : name;
}

std::vector<std::string> PortLabels(const std::vector<std::string>& ports) {
  std::vector<std::string> labels;
  std::map<std::string, int> count;
  for (const std::string& port : ports) ++count[PortLabel(port)];
  for (const std::string& port : ports) {
    std::string label = PortLabel(port);
    if (count[label] > 1) {
      // The folder's name before the device's.
      std::string folder = port.substr(0, port.find_last_of("/\\") + 1);
      while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
      size_t slash = folder.find_last_of("/\\");
      folder = Sanitized(slash == std::string::npos ? folder : folder.substr(slash + 1));
      if (!folder.empty() && folder != "." && folder != "..") label = folder + "_" + label;
    }
    labels.push_back(label);
  }
  // Still alike (the same folder names deeper down): numbered.
  std::map<std::string, int> seen;
  for (std::string& label : labels) {
    int n = ++seen[label];
    if (n > 1) label += "-" + std::to_string(n);
  }
  return labels;
}

LineKind ApplyJobLine(PortRecord& port, const std::string& line, double now) {
  JobRecord* job = port.Current();
  if (job == nullptr || line.empty()) return LineKind::kNothing;
  port.lastWord = now;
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
    std::string exact = ExactText(j, "message");
    job->message = exact.empty() ? TextOf(j, "message") : exact;
    job->refused = TextOf(j, "refused");
    port.lastMessage = job->message;
    return LineKind::kEnd;
  }
  if (event == "warning" || event == "finding") {
    std::string text = TextOf(j, "text");
    if (!text.empty()) port.lastMessage = text;
    return LineKind::kText;
  }
  return LineKind::kNothing;
}

void FinishJob(PortRecord& port, int exitCode, int signal, double now, double stallSeconds) {
  JobRecord* job = port.Current();
  if (job == nullptr) return;
  job->ended = true;
  job->end = now;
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
      times += (times.empty() ? "" : " ") + FormatElapsed(j.end - j.start) + (j.success ? "" : "!");
    }
    std::string message = p.lastMessage.empty() ? "-" : p.lastMessage;
    out += Pad(p.label, portWidth) + counts + Pad(message, messageWidth) + "  " +
           (times.empty() ? "-" : times) + "\n";
  }
  return out;
}

}  // namespace odmtool
