// `records summary`: the yield per station and port and per day, the
// failures grouped by troubleshooting entry (most common first), and the
// median and 95th-percentile job time. Built in one pass over the rows.
#ifndef ODM_FLASH_TOOL_RECORDS_SUMMARY_H
#define ODM_FLASH_TOOL_RECORDS_SUMMARY_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/store.h"

namespace odmtool {

struct Counts {
  int64_t jobs = 0;  // ended jobs (running ones are left out)
  int64_t succeeded = 0;
  int64_t Failed() const { return jobs - succeeded; }
  double Yield() const { return jobs == 0 ? 0 : 100.0 * succeeded / jobs; }
};

class Summary {
 public:
  void Add(const SummaryRow& row);

  const Counts& total() const { return total_; }
  int64_t running() const { return running_; }
  // Failures by troubleshooting entry (or by result where none matched),
  // most common first.
  std::vector<std::pair<std::string, int64_t>> Failures() const;
  // The job time (succeeded and failed jobs: those that ran on a phone) at
  // fraction q of the sorted times, in seconds; -1 with no times.
  double Percentile(double q) const;

  // The one-line summary: jobs, yield, median and 95th percentile.
  std::string Line() const;
  std::string Text() const;
  std::string JsonLines() const;
  std::string Csv() const;

 private:
  std::map<std::pair<std::string, std::string>, Counts> PerPort() const;

  Counts total_;
  int64_t running_ = 0;
  // Looked up for every row of a million: hashed, by station and port
  // joined with a NUL, through one key buffer; sorted only for printing.
  std::unordered_map<std::string, Counts> perPort_;
  std::string key_;
  std::map<std::string, Counts> perDay_;
  std::string lastDay_;
  Counts* day_ = nullptr;
  std::map<std::string, int64_t> failures_;
  mutable std::vector<int64_t> times_;
};

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_RECORDS_SUMMARY_H
