// `odm-flash records list|show|summary|sync`: the bench's records (or the
// line database's) as a table, one whole record, a summary, or sent on.
#ifndef ODM_FLASH_TOOL_RECORDS_RECORDS_COMMAND_H
#define ODM_FLASH_TOOL_RECORDS_RECORDS_COMMAND_H

#include <string>

#include "command_line/command.h"
#include "records/options.h"
#include "records/store.h"

namespace odmtool {

struct RecordsArgs {
  RecordOptions source;  // --records, --line-db
  RecordFilter filter;
  std::string id;  // show: the id or its start
  bool json = false;
  bool csv = false;
};

class RecordsCommand : public Command {
 public:
  CLI::App* Define(CLI::App& app) override;
  std::string Check() const override;
  int Run() override;
  const RecordsArgs& args() const { return args_; }
  // "list", "show", "summary" or "sync" (the parser's apps are gone by
  // the time the command runs).
  const std::string& chosen() const { return chosen_; }

 private:
  RecordsArgs args_;
  std::string chosen_;
};

// The demo's closing lines: the records written since `since` (the table)
// and the summary line; "" when the records cannot be read.
std::string RecordsSinceText(const std::string& path, const std::string& since);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_RECORDS_RECORDS_COMMAND_H
