// The subcommands of odm-flash, in the order --help lists them.
#include "command_line/command.h"
#include "demo/demo.h"
#include "explain/explain_command.h"
#include "flash/flash_command.h"
#include "inspect/inspect_command.h"
#include "records/records_command.h"
#include "station/station.h"
#include "tap/tap_command.h"

namespace odmtool {

// Builds fresh instances on every call, and the returned vector owns each one. A command keeps its
// parsed options in its own fields, so a pointer to a chosen command is only good while this
// vector lives.
std::vector<std::unique_ptr<Command>> MakeCommands() {
  std::vector<std::unique_ptr<Command>> commands;
  // The order of these push_back calls is the order in which the subcommands are listed, so moving
  // a line moves that subcommand in the list.
  commands.push_back(std::make_unique<FlashCommand>());
  commands.push_back(std::make_unique<StationCommand>());
  commands.push_back(std::make_unique<InspectCommand>());
  commands.push_back(std::make_unique<ExplainCommand>());
  commands.push_back(std::make_unique<DemoCommand>());
  commands.push_back(std::make_unique<RecordsCommand>());
  commands.push_back(std::make_unique<TapCommand>());
  commands.push_back(std::make_unique<TraceSummaryCommand>());
  return commands;
}

}  // namespace odmtool
