// `odm-flash demo` on Windows: refused with its reason.
#include <cstdio>

#include "command_line/exit_codes.h"
#include "demo/demo.h"
#include "output/output.h"

namespace odmtool {

// The virtual phone is a Linux program; the Windows tool flashes it through
// Wine from the Linux side instead (see the Wine tests).
int RunDemo(const DemoArgs&) {
  std::fprintf(stderr, "odm-flash: the demo runs on Linux only (it starts phone-sim)\n");
  return kExitRefused;
}

}  // namespace odmtool
