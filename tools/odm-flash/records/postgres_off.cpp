// The line database in a build made without libpq: it says so.
#include "records/store.h"

namespace odmtool {

std::unique_ptr<LineDb> ConnectLineDb(const std::string&, std::string* error) {
  *error = "this build of odm-flash has no PostgreSQL support (it was built without libpq)";
  return nullptr;
}

}  // namespace odmtool
