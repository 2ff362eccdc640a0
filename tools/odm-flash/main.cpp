// odm-flash: the host command-line tool of the HX519 flash library.
#include "command_line/cli.h"
#include "command_line/exit_codes.h"
#include "library/library.h"
#include "output/output.h"

#ifndef ODM_TOOL_VERSION
#define ODM_TOOL_VERSION "unknown"
#endif

namespace {

// The library line reports where a job with no --lib would load the library and what version it
// carries; when the path cannot be found or no version can be read, the error text takes the place
// of the version.
std::string VersionText() {
  std::string text = std::string("odm-flash ") + ODM_TOOL_VERSION + "\n";
  std::string error;
  std::string path = odmtool::ResolveLibraryPath("", &error);
  std::string version = path.empty() ? "" : odmtool::LibraryVersion(path, &error);
  return text + "library: " + (version.empty() ? error : path + " (" + version + ")") + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace odmtool;
  // Called first, before VersionText can load version.dll and before any job loads the flash
  // library; on POSIX it does nothing.
  HardenLibrarySearch();
  auto line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // Only a parse that succeeded gets the version text, so a usage error is never followed by it.
  if (line->showVersion && line->exitCode == kExitSuccess) line->out += VersionText();
  Out().Write(line->out);
  Err().Write(line->err);
  // A non-negative code means parsing already settled the run; otherwise the chosen command runs
  // and its result becomes the exit code.
  if (line->exitCode >= 0) return line->exitCode;
  return line->chosen->Run();
}
