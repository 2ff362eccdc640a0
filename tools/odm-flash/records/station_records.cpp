// The station's part of its jobs' records.
#include "records/station_records.h"

#include "output/output.h"
#include "records/store.h"

namespace odmtool {

void CloseJobRecord(const RecordOptions& options, const std::string& id, bool hung, bool stopped,
                    const std::string& message) {
  if (options.off || id.empty()) return;
  std::string error;
  std::unique_ptr<LocalStore> store = OpenLocalStore(RecordsPath(options), &error);
  const char* result = hung ? result::kHung : stopped ? result::kInterrupted : result::kCrashed;
  if (store && store->CloseAbandoned(id, result, message, &error)) return;
  // The station's own output is a table or JSON Lines; this goes beside it.
  Err().Write("odm-flash station: warning: the record " + id + " could not be closed: " + error +
              "\n");
}

}  // namespace odmtool
