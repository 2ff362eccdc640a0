// The record options and their defaults.
#include "records/options.h"

#include <CLI/CLI.hpp>
#include <cstdlib>

namespace odmtool {

// jobs adds the per-job options (--no-records, --station, --label) and words --line-db for
// copying; stationJob also adds --phone and --record-id, which the empty group keeps out of the
// help.
void AddRecordOptions(CLI::App* sub, RecordOptions& o, bool jobs, bool stationJob) {
  sub->add_option("--records", o.path,
                  "the bench's records file (default: " + DefaultRecordsPath() + ")");
  if (jobs) {
    sub->add_flag("--no-records", o.off, "keep no record of the job(s)");
  }
  sub->add_option("--line-db", o.lineDb,
                  "the line's PostgreSQL database, postgresql://… (default: $ODM_LINE_DB); " +
                      std::string(jobs ? "records are copied there after each job"
                                       : "read instead of the bench's file"));
  if (!jobs) return;
  sub->add_option("--station", o.station, "the station's name in the records (default: host name)");
  sub->add_option("--label", o.label,
                  "a text kept with the record, such as a scanned IMEI or a work order");
  if (!stationJob) return;
  // The station's own, for the jobs it runs; not for people.
  sub->add_option("--phone", o.phone, "the phone's number on its port")->group("");
  sub->add_option("--record-id", o.id, "the record's id")->group("");
}

std::string RecordsPath(const RecordOptions& o) {
  return o.path.empty() ? DefaultRecordsPath() : o.path;
}

// The option wins over $ODM_LINE_DB; when neither is set the result is "".
std::string LineDbUrl(const RecordOptions& o) {
  if (!o.lineDb.empty()) return o.lineDb;
  const char* env = std::getenv("ODM_LINE_DB");
  return env != nullptr ? env : "";
}

std::string StationName(const RecordOptions& o) {
  return o.station.empty() ? HostName() : o.station;
}

// Passes these record settings on to a job the station starts: --no-records alone when off, else
// the resolved path and station, plus --line-db and --label only when they were given as options.
std::vector<std::string> JobRecordArgs(const RecordOptions& o) {
  if (o.off) return {"--no-records"};
  std::vector<std::string> args = {"--records", RecordsPath(o), "--station", StationName(o)};
  if (!o.lineDb.empty()) {
    args.push_back("--line-db");
    args.push_back(o.lineDb);
  }
  if (!o.label.empty()) {
    args.push_back("--label");
    args.push_back(o.label);
  }
  return args;
}

}  // namespace odmtool
