// The options of `odm-flash demo`.
#include <CLI/CLI.hpp>

#include "demo/demo.h"

namespace odmtool {

// Each option writes straight into args_, so Run passes the parsed values on unchanged. Options
// that are left out keep DemoArgs' defaults: one phone, real time off and an empty work folder.
CLI::App* DemoCommand::Define(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "demo", "flash a virtual phone (phone-sim) with a generated image set and check it");
  sub->add_flag("--real-time", args_.realTime,
                "run the library's fixed waits at true speed (about 3 min 40 s)");
  sub->add_option("--lib", args_.lib, "the library file (default: the one beside odm-flash)");
  sub->add_option("--work-dir", args_.workDir,
                  "folder for the images, the job's log and the phone's dump");
  // CLI::Range(1, 32) makes CLI11 reject any other count as a usage error, before Run is called.
  sub->add_option("--phones", args_.phones,
                  "flash N virtual phones at once through `odm-flash station` (default 1)")
      ->check(CLI::Range(1, 32));
  sub->footer(
      "Example:\n  odm-flash demo --work-dir /tmp/demo\n  odm-flash demo --phones 4\n\nExit "
      "codes: 0 every phone holds the images; 1 it does not, or the job failed; 2 usage error.");
  return sub;
}

}  // namespace odmtool
