// The summary's sums and its three forms.
#include "records/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "output/json_lines.h"
#include "records/format.h"

namespace odmtool {
namespace {

std::string Fixed(double value, const char* format) {
  char text[48];
  // snprintf cuts anything longer than 47 characters and always ends the text with a NUL.
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// A negative time is how Percentile reports that there were no times, shown as "-".
std::string Time(double seconds) { return seconds < 0 ? "-" : Fixed(seconds, "%.1f s"); }

std::string CountsText(const Counts& c) {
  return std::to_string(c.jobs) + " jobs, " + std::to_string(c.succeeded) + " succeeded, " +
         std::to_string(c.Failed()) + " failed, yield " + Fixed(c.Yield(), "%.1f") + " %";
}

Json CountsJson(Json j, const Counts& c) {
  j["jobs"] = c.jobs;
  j["succeeded"] = c.succeeded;
  j["failed"] = c.Failed();
  // Rounds to one decimal: a yield of 66.666 becomes 666.66, then 667, then 66.7.
  j["yield_percent"] = std::round(c.Yield() * 10) / 10;
  return j;
}

}  // namespace

void Summary::Add(const SummaryRow& row) {
  // Running jobs are counted apart and kept out of every Counts and out of the times.
  if (row.result == result::kRunning) {
    ++running_;
    return;
  }
  bool ok = row.result == result::kSucceeded;
  key_.assign(row.station).push_back('\0');
  key_.append(row.port);
  // When consecutive rows share a day, the pointer saves a map lookup; it stays valid because
  // std::map never moves its elements on insert.
  if (day_ == nullptr || row.day != lastDay_) {
    lastDay_ = row.day;
    day_ = &perDay_[row.day];
  }
  for (Counts* c : {&total_, &perPort_[key_], day_}) {
    ++c->jobs;
    c->succeeded += ok ? 1 : 0;
  }
  // A failure without a troubleshooting entry is grouped by its result, for example "(hung, no
  // troubleshooting entry)".
  if (!ok)
    ++failures_[row.trouble.empty() ? "(" + row.result + ", no troubleshooting entry)"
                                    : row.trouble];
  // Only succeeded and failed jobs with a known duration add a time.
  if ((ok || row.result == result::kFailed) && row.durationMs >= 0) {
    times_.push_back(row.durationMs);
  }
}

std::vector<std::pair<std::string, int64_t>> Summary::Failures() const {
  std::vector<std::pair<std::string, int64_t>> list(failures_.begin(), failures_.end());
  // stable_sort keeps equal counts in the map's alphabetical order.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return list;
}

double Summary::Percentile(double q) const {
  if (times_.empty()) return -1;
  // Nearest rank: the smallest time with at least q of the jobs at or below.
  size_t rank = static_cast<size_t>(std::ceil(q * times_.size()));
  // With five times, q = 0.95 gives rank ceil(4.75) = 5 and the largest time; q = 0.5 gives rank
  // 3, the middle one; q = 0 gives rank 0, clamped to the first.
  size_t at = rank == 0 ? 0 : rank - 1;
  // nth_element reorders times_ in place, which is why it is mutable in a const method.
  std::nth_element(times_.begin(), times_.begin() + static_cast<long>(at), times_.end());
  return times_[at] / 1000.0;
}

std::string Summary::Line() const {
  return "records summary: " + CountsText(total_) + "; median " + Time(Percentile(0.5)) +
         ", 95th percentile " + Time(Percentile(0.95)) +
         (running_ > 0 ? "; " + std::to_string(running_) + " running" : "");
}

std::map<std::pair<std::string, std::string>, Counts> Summary::PerPort() const {
  std::map<std::pair<std::string, std::string>, Counts> sorted;
  for (const auto& p : perPort_) {
    size_t nul = p.first.find('\0');
    // The key is split at its NUL back into station and port; the std::map then orders by station,
    // then port.
    sorted[{p.first.substr(0, nul), p.first.substr(nul + 1)}] = p.second;
  }
  return sorted;
}

std::string Summary::Text() const {
  std::string t = Line() + "\n\nPer station and port:\n";
  for (const auto& p : PerPort()) {
    t += "  " + SafeText(p.first.first) + "  " + SafeText(p.first.second) + "  " +
         CountsText(p.second) + "\n";
  }
  t += "\nPer day (UTC):\n";
  for (const auto& d : perDay_) t += "  " + d.first + "  " + CountsText(d.second) + "\n";
  t += "\nFailures by troubleshooting entry:\n";
  auto failures = Failures();
  if (failures.empty()) t += "  none\n";
  for (const auto& f : failures) t += "  " + std::to_string(f.second) + "  " + f.first + "\n";
  return t;
}

std::string Summary::JsonLines() const {
  Json total;
  total["kind"] = "total";
  total = CountsJson(total, total_);
  double median = Percentile(0.5);
  double p95 = Percentile(0.95);
  // With no times the median and 95th percentile are written as JSON null.
  total["median_seconds"] = median < 0 ? Json() : Json(JsonSeconds(median));
  total["p95_seconds"] = p95 < 0 ? Json() : Json(JsonSeconds(p95));
  total["running"] = running_;
  std::string out = JsonLine(total);
  for (const auto& p : PerPort()) {
    Json j;
    j["kind"] = "station_port";
    PutText(j, "station", p.first.first);
    PutText(j, "port", p.first.second);
    out += JsonLine(CountsJson(j, p.second));
  }
  for (const auto& d : perDay_) {
    Json j;
    j["kind"] = "day";
    j["day"] = d.first;
    out += JsonLine(CountsJson(j, d.second));
  }
  for (const auto& f : Failures()) {
    Json j;
    j["kind"] = "failure";
    j["troubleshooting"] = f.first;
    j["count"] = f.second;
    out += JsonLine(j);
  }
  return out;
}

std::string Summary::Csv() const {
  std::string out =
      "kind,station,port,day,troubleshooting,jobs,succeeded,failed,yield_percent,median_s,"
      "p95_s\r\n";
  auto counts = [](const Counts& c) {
    return std::to_string(c.jobs) + "," + std::to_string(c.succeeded) + "," +
           std::to_string(c.Failed()) + "," + Fixed(c.Yield(), "%.1f");
  };
  // Each row has eleven fields; rows without a value in a column leave it empty.
  out += "total,,,,," + counts(total_) + "," + Fixed(Percentile(0.5), "%.3f") + "," +
         Fixed(Percentile(0.95), "%.3f") + "\r\n";
  for (const auto& p : PerPort()) {
    out += "station_port," + CsvField(p.first.first) + "," + CsvField(p.first.second) + ",,," +
           counts(p.second) + ",,\r\n";
  }
  for (const auto& d : perDay_) out += "day,,," + d.first + ",," + counts(d.second) + ",,\r\n";
  for (const auto& f : Failures()) {
    // The failure's count goes in the jobs column, with the five columns after it left empty.
    out += "failure,,,," + CsvField(f.first) + "," + std::to_string(f.second) + ",,,,,\r\n";
  }
  return out;
}

}  // namespace odmtool
