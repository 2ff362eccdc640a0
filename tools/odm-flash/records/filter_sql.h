// The WHERE clause of the record filters, shared by both databases.
#ifndef ODM_FLASH_TOOL_RECORDS_FILTER_SQL_H
#define ODM_FLASH_TOOL_RECORDS_FILTER_SQL_H

#include <string>
#include <vector>

#include "records/store.h"

namespace odmtool {

struct FilterValue {
  std::string value;
  bool blob = false;  // compared as bytes (texts from outside)
};

struct FilterSql {
  std::string sql;  // "" or " WHERE ..."
  std::vector<FilterValue> values;
};

// numbered: PostgreSQL's $1, $2 …; otherwise SQLite's ?.
FilterSql MakeFilterSql(const RecordFilter& filter, bool numbered);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_RECORDS_FILTER_SQL_H
