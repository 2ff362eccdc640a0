// Where records are kept: the bench's own database (the record of truth,
// SQLite) and the line's database (a copy, PostgreSQL). `odm-flash records`
// reads either through RecordSource.
#ifndef ODM_FLASH_TOOL_RECORDS_STORE_H
#define ODM_FLASH_TOOL_RECORDS_STORE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/record.h"

namespace odmtool {

// Every field empty: no filter. since/until compare with the start time as
// text, so a day ("2026-12-11") or any ISO 8601 prefix works; until is
// inclusive of the whole prefix.
struct RecordFilter {
  std::string since, until, station, port, result, label;
};

// What the summary needs of a record, and no more.
struct SummaryRow {
  std::string station, port, day, result, trouble;
  int64_t durationMs = -1;
};

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Records newest first, without their files and log; false with *error.
  virtual bool List(const RecordFilter& filter, const std::function<void(const Record&)>& each,
                    std::string* error) = 0;
  // The whole record whose id starts with idPrefix (files and log too).
  // False with *error when none or several match.
  virtual bool Find(const std::string& idPrefix, Record* record, std::string* error) = 0;
  virtual bool Scan(const RecordFilter& filter, const std::function<void(const SummaryRow&)>& each,
                    std::string* error) = 0;
};

class LocalStore : public RecordSource {
 public:
  // The record as it starts (state running).
  virtual bool Begin(const Record& record, std::string* error) = 0;
  // The whole record at its end: every field replaced, files and log added.
  virtual bool Complete(const Record& record, std::string* error) = 0;
  // A job whose process ended without completing its record (killed, hung):
  // the result and message set, if it is still running or was taken as
  // interrupted meanwhile.
  virtual bool CloseAbandoned(const std::string& id, const std::string& result,
                              const std::string& message, std::string* error) = 0;
  // Records still running on this host whose process is gone become
  // interrupted; how many.
  virtual int MarkInterrupted(const std::string& host,
                              const std::function<bool(int64_t pid)>& alive) = 0;
  // Completed records not sent to the line database yet, oldest first,
  // whole; at most limit.
  virtual bool Waiting(size_t limit, std::vector<Record>* records, std::string* error) = 0;
  virtual bool MarkSent(const std::vector<std::string>& ids, std::string* error) = 0;
  virtual int64_t WaitingCount() = 0;
};

// Opens (creating it and its folder if need be) the bench's database and
// brings its schema up to date. Null with *error, also in a build that
// keeps no records.
std::unique_ptr<LocalStore> OpenLocalStore(const std::string& path, std::string* error);

// True when this build keeps records (it has SQLite).
bool RecordsBuilt();

class LineDb : public RecordSource {
 public:
  // Sends one whole record; a record already there (by id) is left as it
  // is and *inserted is false.
  virtual bool Send(const Record& record, bool* inserted, std::string* error) = 0;
};

// Connects to postgresql://… with a short time-out and makes the schema.
// Null with *error (also in a build without libpq).
std::unique_ptr<LineDb> ConnectLineDb(const std::string& url, std::string* error);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_RECORDS_STORE_H
