// One job's record: who flashed what, where, when, and how it ended. The
// host tool writes one for every `flash` and every station job; the bench's
// database keeps it and a line database may hold a copy.
//
// Texts that come from outside (paths, the port, the station's name, the
// label, the library's message and log) are kept as their exact bytes,
// which need not be UTF-8; RecordText (format.h) shows them safely.
#ifndef ODM_FLASH_TOOL_RECORDS_RECORD_H
#define ODM_FLASH_TOOL_RECORDS_RECORD_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace odmtool {

// How a job ended. "running" until it does; "interrupted" also for a job
// whose process died without completing its record.
namespace result {
constexpr const char* kRunning = "running";
constexpr const char* kSucceeded = "succeeded";
constexpr const char* kFailed = "failed";
constexpr const char* kRefused = "refused";  // before the phone was touched
constexpr const char* kHung = "hung";
constexpr const char* kInterrupted = "interrupted";
constexpr const char* kCrashed = "crashed";
}  // namespace result

bool IsResultName(const std::string& name);

// The message of a record whose process ended before completing it.
constexpr const char* kInterruptedMessage =
    "the job's process ended before its record was completed (killed, or the computer "
    "stopped)";

struct RecordFile {
  std::string role;  // "loader", "image", "lang", "flex"
  std::string path;
  int64_t size = -1;   // -1: the file could not be read
  std::string sha256;  // lower-case hex; "" when unread
};

struct Record {
  std::string id;  // a random UUID
  std::string station;
  std::string port;
  int phone = 1;            // the phone's number on its port
  std::string startedAt;    // UTC, ISO 8601 to the millisecond
  std::string endedAt;      // "" while running
  int64_t durationMs = -1;  // -1 while running
  std::string mode;         // keep, increase, refurbish
  std::string result = result::kRunning;
  std::string message;  // the library's message, or why the tool ended the job
  std::string trouble;  // the troubleshooting entry's pattern; "" for none
  std::vector<std::pair<std::string, double>> stages;  // stage name, seconds, in order
  std::vector<RecordFile> files;
  std::string libraryVersion;
  std::string toolVersion;
  bool force = false;
  std::string label;
  std::string log;   // the job's part of the library's log
  std::string host;  // the machine whose process ran the job
  int64_t pid = 0;   // that process, while the record runs
};

// A new random id (UUID version 4).
std::string NewRecordId();

// Now as UTC ISO 8601 with milliseconds: "2026-12-11T03:58:01.123Z".
std::string UtcNow();

// The stages as a JSON object text, in order: {"start":5.01,...}.
std::string StagesJson(const std::vector<std::pair<std::string, double>>& stages);
std::vector<std::pair<std::string, double>> ParseStagesJson(const std::string& text);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_RECORDS_RECORD_H
