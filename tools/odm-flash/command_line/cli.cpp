// Builds the odm-flash command line from the Commands and runs the chosen one.
#include "command_line/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>

#include "command_line/exit_codes.h"

namespace odmtool {
namespace {

const char kDescription[] =
    "odm-flash: flashes an HX519 phone through the Olv_HX519_DownloadLib library, checks image "
    "sets, and explains the library's messages.";

std::string UsageError(const std::string& what) {
  return "odm-flash: " + what + "\nRun 'odm-flash --help' or 'odm-flash COMMAND --help'.\n";
}

}  // namespace

// Each Command adds its own subcommand to app, and byApp maps the CLI::App it returns back to that
// Command. The result either carries text and an exit code to finish with, or a chosen Command
// whose Check passed.
std::unique_ptr<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  auto line = std::make_unique<CommandLine>();
  line->commands = MakeCommands();
  CLI::App app(kDescription, "odm-flash");
  app.get_formatter()->column_width(32);
  app.footer(std::string("Example:\n  odm-flash flash --port 3 --loader-dir loaders --image "
                         "phone.hex\n\n") +
             kExitCodesHelp);
  app.add_flag("--version", line->showVersion,
               "print the tool's version and the version resource of the library beside it");
  app.require_subcommand(0, 1);
  std::map<const CLI::App*, Command*> byApp;
  for (const auto& command : line->commands) byApp[command->Define(app)] = command.get();

  // CLI11's parse of a vector consumes arguments from the back, so they are passed in reverse
  // order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    line->out = app.help();
    line->exitCode = kExitSuccess;
    return line;
  } catch (const CLI::ParseError& e) {
    line->err = UsageError(e.what());
    line->exitCode = kExitRefused;
    return line;
  }
  std::vector<CLI::App*> chosen = app.get_subcommands();
  // --version wins over any subcommand and returns with no command chosen.
  if (line->showVersion) {
    line->exitCode = kExitSuccess;
    return line;
  }
  if (chosen.empty()) {
    line->err = UsageError("no command given") + "\n" + app.help();
    line->exitCode = kExitRefused;
    return line;
  }
  // at() finds the entry because every subcommand came from a Define call; require_subcommand(0,
  // 1) limits the choice to one.
  line->chosen = byApp.at(chosen.front());
  std::string problem = line->chosen->Check();
  if (!problem.empty()) {
    line->err = UsageError(problem);
    line->exitCode = kExitRefused;
    // Cleared so the caller runs no command when Check reports a problem.
    line->chosen = nullptr;
  }
  return line;
}

}  // namespace odmtool
