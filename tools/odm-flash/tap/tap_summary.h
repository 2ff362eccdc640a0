// trace-summary: what a tap trace (JSON Lines) says at a glance: per
// request its count, retries, answers missing or failed and the answer
// latency; bytes each way; throughput per stage of the job; the longest
// silences on the line.
#ifndef ODM_FLASH_TOOL_TAP_SUMMARY_H
#define ODM_FLASH_TOOL_TAP_SUMMARY_H

#include <istream>
#include <string>
#include <vector>

#include "tap/tap_trace.h"

namespace odmtool {
namespace tap {

// Reads the records of a trace; false with a reason when a line is not a
// trace record (a human trace, say) or the trace holds no record. A last
// line cut short (no line end, not JSON: the tap was killed while writing
// it) is left out with a warning, and the records before it are kept.
bool ReadTrace(std::istream& in, std::vector<Record>* records, std::string* error,
               std::string* warning = nullptr);

std::string SummaryText(const std::vector<Record>& records);

}  // namespace tap
}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_TAP_SUMMARY_H
