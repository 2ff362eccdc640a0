/*
 * Answers `odm-flash demo` with a stderr message and a usage exit code.
 */
#include <cstdio>

#include "demo.h"
#include "flash_command.h"

namespace odmtool {

int RunDemo(const DemoArgs&) {
  std::fprintf(stderr, "odm-flash: demo not yet available\n");
  return kExitUsage;
}

}  // namespace odmtool
