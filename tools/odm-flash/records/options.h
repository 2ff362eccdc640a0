// The record options that `flash`, `station` and `records` share, and what
// they resolve to.
#ifndef ODM_FLASH_TOOL_RECORDS_OPTIONS_H
#define ODM_FLASH_TOOL_RECORDS_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace odmtool {

struct RecordOptions {
  std::string path;     // --records; "" for the default file
  bool off = false;     // --no-records
  std::string lineDb;   // --line-db; "" for ODM_LINE_DB
  std::string station;  // --station; "" for the host name
  std::string label;    // --label
  int phone = 1;        // the phone's number on its port (given by the station)
  std::string id;       // the record's id (given by the station); "" for a new one
};

// --records, --no-records and --line-db on sub; with jobs, also --station
// and --label, and for jobs run by a station the hidden --phone and
// --record-id.
void AddRecordOptions(CLI::App* sub, RecordOptions& options, bool jobs, bool stationJob);

// The file the records go to: --records, or the default for this system.
std::string RecordsPath(const RecordOptions& options);
// The line database's URL: --line-db, or ODM_LINE_DB; "" for none.
std::string LineDbUrl(const RecordOptions& options);
std::string StationName(const RecordOptions& options);

// The options a station passes on to its job processes (the phone and the
// record's id are added per job).
std::vector<std::string> JobRecordArgs(const RecordOptions& options);

// Platform parts (records/platform_posix.cpp, _win32.cpp).
// $XDG_DATA_HOME/odm-flash/records.db (~/.local/share when unset), or
// %LOCALAPPDATA%\odm-flash\records.db.
std::string DefaultRecordsPath();
std::string HostName();
int64_t CurrentProcessId();
// False only when no process with this id runs on this machine.
bool ProcessAlive(int64_t pid);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_RECORDS_OPTIONS_H
