// trace-summary's sums over the records of a trace.
#include "tap/tap_summary.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>

namespace odmtool {
namespace tap {
namespace {

// Only this many of the longest gaps are listed.
constexpr size_t kSilencesShown = 5;

// Per request name: latencies and failures come only from answers that are first answers to a
// request.
struct RequestStats {
  long count = 0;
  long retries = 0;
  long unanswered = 0;
  long failures = 0;
  std::vector<double> latencies;
};

// first and last are the times of the stage's first and last non-event records; the byte counts
// are wire bytes in each direction.
struct StageStats {
  double first = 0;
  double last = 0;
  size_t toPhone = 0;
  size_t toHost = 0;
  long frames = 0;
};

// Keeps the order in which names first appear.
template <typename T>
struct Ordered {
  std::vector<std::string> order;
  std::map<std::string, T> items;
  // The first lookup of a key inserts a default value and records the key, so iterating order
  // lists names as they first appeared; later reads use items directly.
  T& operator[](const std::string& key) {
    if (items.find(key) == items.end()) order.push_back(key);
    return items[key];
  }
};

// Sizes go through Count: the Windows C runtime has no %zu.
std::string Count(size_t n) { return std::to_string(n); }

std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// Text longer than 511 characters is cut short by vsnprintf.
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// Takes a copy to sort; callers pass only non-empty lists. For example, {3, 1, 2} gives 2, and {4,
// 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Label(const Record& r) {
  if (r.kind == "event") return "(" + r.name + ")";
  return r.dir + " " + r.name;
}

// A request leaves answered false; a second request that comes before any answer counts the
// previous one as unanswered. For example, the records A, B, answer give A one unanswered and B
// answered. Answers flagged extra, or with no answerTo, change nothing.
std::string RequestTable(const std::vector<Record>& records) {
  Ordered<RequestStats> stats;
  std::string last;
  bool answered = true;
  for (const Record& r : records) {
    if (r.kind == "request") {
      if (!last.empty() && !answered) ++stats[last].unanswered;
      RequestStats& s = stats[r.name];
      ++s.count;
      if (r.retry) ++s.retries;
      last = r.name;
      answered = false;
    } else if (r.kind == "answer" && !r.answerTo.empty() && !r.extra) {
      // Failures and latency go to the name the answer gives, which may differ from last.
      RequestStats& s = stats[r.answerTo];
      answered = true;
      if (r.failure) ++s.failures;
      if (r.latencyMs >= 0) s.latencies.push_back(r.latencyMs);
    }
  }
  // The final request may still be waiting when the trace ends.
  if (!last.empty() && !answered) ++stats[last].unanswered;
  std::string text = Format("%-28s %7s %7s %9s %7s %10s %10s %10s\n", "request", "count", "retries",
                            "no answer", "failed", "min ms", "median ms", "max ms");
  for (const std::string& name : stats.order) {
    const RequestStats& s = stats.items[name];
    text += Format("%-28s %7ld %7ld %9ld %7ld", name.c_str(), s.count, s.retries, s.unanswered,
                   s.failures);
    if (s.latencies.empty()) {
      text += Format(" %10s %10s %10s\n", "-", "-", "-");
    } else {
      text += Format(" %10.3f %10.3f %10.3f\n",
                     *std::min_element(s.latencies.begin(), s.latencies.end()), Median(s.latencies),
                     *std::max_element(s.latencies.begin(), s.latencies.end()));
    }
  }
  return text;
}

// Events and records with no stage are skipped, and a stage that recurs later adds to its first
// entry.
std::string StageTable(const std::vector<Record>& records) {
  Ordered<StageStats> stages;
  for (const Record& r : records) {
    if (r.kind == "event" || r.stage.empty()) continue;
    const bool fresh = stages.items.find(r.stage) == stages.items.end();
    StageStats& s = stages[r.stage];
    if (fresh) s.first = r.t;
    s.last = r.t;
    ++s.frames;
    (r.dir == kToPhone ? s.toPhone : s.toHost) += r.bytes;
  }
  std::string text = Format("%-24s %9s %12s %12s %12s\n", "stage", "seconds", "to phone B",
                            "to host B", "KB/s to phone");
  for (const std::string& name : stages.order) {
    const StageStats& s = stages.items[name];
    // The span runs from the stage's first record to its last, so a stage of one record has 0 s
    // and shows "-" for throughput.
    const double seconds = s.last - s.first;
    text += Format("%-24s %9.3f %12s %12s", name.c_str(), seconds, Count(s.toPhone).c_str(),
                   Count(s.toHost).c_str());
    text +=
        seconds > 0 ? Format(" %12.1f\n", s.toPhone / seconds / 1000.0) : Format(" %12s\n", "-");
  }
  return text;
}

// Index 0 is skipped because its gap has no record before it; stable_sort keeps the earlier of two
// equal gaps first. The time shown is that of the record before the silence.
std::string Silences(const std::vector<Record>& records) {
  std::vector<size_t> order;
  for (size_t i = 1; i < records.size(); ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return records[a].gapMs > records[b].gapMs; });
  std::string text;
  for (size_t k = 0; k < order.size() && k < kSilencesShown; ++k) {
    const Record& before = records[order[k] - 1];
    const Record& after = records[order[k]];
    text += Format("  %10.3f ms at %.6f s: after %s, before %s\n", after.gapMs, before.t,
                   Label(before).c_str(), Label(after).c_str());
  }
  return text.empty() ? "  none\n" : text;
}

}  // namespace

// Records are appended to *records. Blank lines and a lone "\r" are skipped but still counted in
// the line numbers of messages.
bool ReadTrace(std::istream& in, std::vector<Record>* records, std::string* error,
               std::string* warning) {
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line == "\r") continue;
    const Json j = Json::parse(line, nullptr, false);
    // getline sets eof only for a last line with no line end, so an unparsable line is forgiven
    // only there, and only when records came before it; a trace whose only line is bad is an
    // error.
    if (j.is_discarded() && in.eof() && !records->empty()) {
      if (warning != nullptr) {
        *warning = "line " + std::to_string(number) +
                   " is cut short (the trace ends inside it) and is left out";
      }
      break;
    }
    Record r;
    std::string why;
    if (j.is_discarded() || !RecordFromJson(j, &r, &why)) {
      *error = "line " + std::to_string(number) +
               " is not a JSON trace record (trace-summary reads the file of 'odm-flash tap "
               "--trace FILE', or the output of 'odm-flash tap --json')";
      if (!why.empty()) *error += ": " + why;
      return false;
    }
    records->push_back(std::move(r));
  }
  if (records->empty()) {
    *error = "holds no trace records";
    return false;
  }
  return true;
}

std::string SummaryText(const std::vector<Record>& records) {
  size_t toPhone = 0, toHost = 0, undecoded = 0, undecodedBytes = 0;
  Ordered<long> events;
  for (const Record& r : records) {
    (r.dir == kToPhone ? toPhone : toHost) += r.bytes;
    if (r.kind == "undecoded") {
      ++undecoded;
      undecodedBytes += r.bytes;
    }
    if (r.kind == "event") ++events[r.name];
  }
  // The span assumes records are in the order of their times, as the tap writes them.
  const double span = records.empty() ? 0 : records.back().t - records.front().t;
  std::string text = Format("Trace: %s records over %.3f s\n", Count(records.size()).c_str(), span);
  text += Format("Bytes: %s host>phone, %s phone>host; %s undecoded runs (%s bytes)\n",
                 Count(toPhone).c_str(), Count(toHost).c_str(), Count(undecoded).c_str(),
                 Count(undecodedBytes).c_str());
  for (const std::string& name : events.order) {
    text += Format("Event: %s x%ld\n", name.c_str(), events.items[name]);
  }
  text += "\nRequests:\n" + RequestTable(records);
  text += "\nStages:\n" + StageTable(records);
  text += "\nLongest silences:\n" + Silences(records);
  return text;
}

}  // namespace tap
}  // namespace odmtool
