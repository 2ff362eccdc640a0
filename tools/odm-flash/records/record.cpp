// The record's small helpers: names, ids, times and the stages' text.
#include "records/record.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

namespace odmtool {

// Only the seven names in the result namespace count, compared exactly, so "Failed" or "failed "
// is refused.
bool IsResultName(const std::string& name) {
  for (const char* known : {result::kRunning, result::kSucceeded, result::kFailed, result::kRefused,
                            result::kHung, result::kInterrupted, result::kCrashed}) {
    if (name == known) return true;
  }
  return false;
}

std::string NewRecordId() {
  // Two stations may start jobs in the same millisecond: the id must not
  // hang on the clock, only on the random device.
  std::random_device device;
  // Two draws from the device seed the 64-bit engine, whose next two outputs give the id's 128
  // bits.
  std::mt19937_64 bits((uint64_t{device()} << 32) ^ device());
  uint64_t hi = bits();
  uint64_t lo = bits();
  // Bits 12 to 15 of hi hold the version, so the third group always starts with 4.
  hi = (hi & ~uint64_t{0xf000}) | 0x4000;                      // version 4
  // The top two bits of lo become 10, so the fourth group always starts with 8, 9, a or b.
  lo = (lo & ~(uint64_t{0xc} << 60)) | (uint64_t{0x8} << 60);  // RFC 4122 variant
  char text[37];
  // 37 bytes: 36 characters in the 8-4-4-4-12 form, plus the terminator.
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xffff), static_cast<unsigned>(hi & 0xffff),
                static_cast<unsigned>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xffffffffffffULL));
  return text;
}

std::string UtcNow() {
  using namespace std::chrono;
  int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // The milliseconds split into whole days since the epoch and the time within the day, which
  // gives the hours, minutes, seconds and milliseconds below.
  int64_t days = ms / 86400000;
  int64_t inDay = ms % 86400000;
  // Civil date from days since 1970-01-01 (proleptic Gregorian), without
  // gmtime, whose thread-safe form differs between the platforms.
  int64_t z = days + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so mp 10 and 11 are January and February, which is why they add
  // one to the year on the next line.
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof(text), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(inDay / 3600000),
                static_cast<long long>(inDay / 60000 % 60),
                static_cast<long long>(inDay / 1000 % 60), static_cast<long long>(inDay % 1000));
  return text;
}

std::string StagesJson(const std::vector<std::pair<std::string, double>>& stages) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Seconds are rounded to milliseconds, so 5.0127 becomes 5.013; ordered_json keeps the stages in
  // order, and a repeated name keeps its first place but takes the last value.
  for (const auto& s : stages) j[s.first] = std::round(s.second * 1000) / 1000;
  return j.dump();
}

std::vector<std::pair<std::string, double>> ParseStagesJson(const std::string& text) {
  std::vector<std::pair<std::string, double>> stages;
  // With no callback and exceptions off, bad or empty text parses to a discarded value, which is
  // not an object, so it gives no stages; non-number values are skipped.
  auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!j.is_object()) return stages;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.value().is_number()) stages.emplace_back(it.key(), it.value().get<double>());
  }
  return stages;
}

}  // namespace odmtool
