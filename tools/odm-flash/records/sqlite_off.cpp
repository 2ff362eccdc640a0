// The bench's records in a build made without SQLite (the Windows build:
// Debian has no SQLite for mingw): it keeps no records, and says so.
#include "records/store.h"

namespace odmtool {

bool RecordsBuilt() { return false; }

std::unique_ptr<LocalStore> OpenLocalStore(const std::string&, std::string* error) {
  *error = "this build of odm-flash keeps no records (it was built without SQLite)";
  return nullptr;
}

}  // namespace odmtool
