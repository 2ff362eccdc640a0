// The options of `odm-flash explain` and its printed entry.
#include "explain/explain_command.h"

#include <CLI/CLI.hpp>

#include "command_line/exit_codes.h"
#include "output/json_lines.h"
#include "output/output.h"
#include "troubleshooting/troubleshooting.h"

namespace odmtool {
namespace {

// Builds the JSON form of one entry from its displayed pattern, meaning, causes and next step. The
// --all listing and the single lookup both use it, so their JSON shapes match.
Json EntryJson(const TroubleEntry& entry) {
  Json j;
  j["pattern"] = DisplayPattern(entry);
  j["what"] = entry.what;
  j["causes"] = entry.causes;
  j["next"] = entry.next;
  return j;
}

}  // namespace

// The footer's exit codes 0, 1 and 2 are the ones that Run and Check produce.
CLI::App* ExplainCommand::Define(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "explain", "what a message of the library means, its likely causes and the next step");
  sub->add_option("message", args_.message,
                  "the message as the tool or the log showed it (numbers and paths may differ)");
  sub->add_flag("--all", args_.all, "print every entry of the table");
  sub->add_flag("--markdown", args_.markdown,
                "print every entry as the manual's troubleshooting page (docs/troubleshooting.md)");
  sub->add_flag("--json", args_.json, "one JSON line per entry");
  sub->footer(
      "Example:\n  odm-flash explain \"[6_an error occurred during the CMD_NOP processing of the "
      "request]\"\n\nExit codes: 0 an entry was found; 1 no entry for the message; 2 usage "
      "error.");
  return sub;
}

// An empty string means the arguments can be used, and any other text is the usage error. A
// message is needed only when neither --all nor --markdown is given.
std::string ExplainCommand::Check() const {
  if (args_.message.empty() && !args_.all && !args_.markdown) {
    return "explain needs a MESSAGE (or --all, --markdown)";
  }
  return "";
}

int ExplainCommand::Run() {
  // --markdown wins over --all and over a message, and it ignores --json.
  if (args_.markdown) {
    Out().Write(TroubleshootingMarkdown());
    return kExitSuccess;
  }
  if (args_.all) {
    // Entries come out in table order. In text, each pattern line is followed by its text and one
    // extra newline.
    for (const TroubleEntry& entry : TroubleTable()) {
      Out().Write(args_.json ? JsonLine(EntryJson(entry))
                             : DisplayPattern(entry) + "\n" + TroubleText(entry) + "\n");
    }
    return kExitSuccess;
  }
  // A null result means no entry matches the message, and that case exits with code 1.
  const TroubleEntry* entry = FindTrouble(args_.message);
  if (entry == nullptr) {
    // In JSON the miss still goes to stdout, with "entry" set to null, so a program reading the
    // stream gets an answer for every lookup.
    if (args_.json) {
      Json j;
      PutText(j, "message", args_.message);
      j["entry"] = nullptr;
      Out().Write(JsonLine(j));
    } else {
      Err().Write(
          "odm-flash: no entry for this message. Run 'odm-flash explain --all' for every "
          "message the library writes.\n");
    }
    return kExitFailed;
  }
  if (args_.json) {
    Json j;
    PutText(j, "message", args_.message);
    j["entry"] = EntryJson(*entry);
    Out().Write(JsonLine(j));
  } else {
    Out().Write(DisplayPattern(*entry) + "\n" + TroubleText(*entry));
  }
  return kExitSuccess;
}

}  // namespace odmtool
