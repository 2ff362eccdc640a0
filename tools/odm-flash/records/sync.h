// Copies the bench's completed records to the line database: each record
// once (the line database keeps the first copy of an id), what could not
// be sent waiting for the next time.
#ifndef ODM_FLASH_TOOL_RECORDS_SYNC_H
#define ODM_FLASH_TOOL_RECORDS_SYNC_H

#include <cstdint>
#include <string>

#include "records/store.h"

namespace odmtool {

struct SyncResult {
  int64_t sent = 0;     // new in the line database
  int64_t already = 0;  // there already (sent by another process meanwhile)
  int64_t waiting = 0;  // still waiting in the bench's file
  std::string error;    // why not all could be sent; "" when all went
};

SyncResult SyncRecords(LocalStore& local, const std::string& lineDbUrl);

// "sent 3 records to the line database; 0 waiting", or the error and how
// many wait.
std::string SyncText(const SyncResult& result);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_RECORDS_SYNC_H
