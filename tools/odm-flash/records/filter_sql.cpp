// The record filters as SQL. Times are ISO 8601 texts, which sort as the
// times do; "~" sorts after every character they use, so that --until
// takes in the whole day (or minute…) it names.
#include "records/filter_sql.h"

namespace odmtool {

FilterSql MakeFilterSql(const RecordFilter& filter, bool numbered) {
  FilterSql out;
  auto add = [&out, numbered](const char* condition, const std::string& value, bool blob) {
    if (value.empty()) return;
    out.values.push_back({value, blob});
    std::string mark = numbered ? "$" + std::to_string(out.values.size()) : "?";
    out.sql += (out.values.size() == 1 ? " WHERE " : " AND ") + std::string(condition) + mark;
  };
  add("started_at >= ", filter.since, false);
  add("started_at < ", filter.until.empty() ? "" : filter.until + "~", false);
  add("station = ", filter.station, true);
  add("port = ", filter.port, true);
  add("result = ", filter.result, false);
  add("label = ", filter.label, true);
  return out;
}

}  // namespace odmtool
