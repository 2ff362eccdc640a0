// What the station adds to its jobs' records: the record of a job whose
// process ended without completing it (hung, killed, crashed).
#ifndef ODM_FLASH_TOOL_RECORDS_STATION_RECORDS_H
#define ODM_FLASH_TOOL_RECORDS_STATION_RECORDS_H

#include <string>

#include "records/options.h"

namespace odmtool {

// hung: the station ended the job for its silence; stopped: on Ctrl-C;
// otherwise the process crashed. Does nothing with --no-records or when the
// job completed its record itself.
void CloseJobRecord(const RecordOptions& options, const std::string& id, bool hung, bool stopped,
                    const std::string& message);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_RECORDS_STATION_RECORDS_H
