// `odm-flash tap` on Windows: not there yet.
#include "command_line/exit_codes.h"
#include "output/output.h"
#include "tap/tap_command.h"

namespace odmtool {

// The relay publishes a pseudo-terminal, which Windows has not; a Windows
// host is traced by running the tap on Linux and the host under Wine there.
int RunTap(const TapArgs&) {
  Err().Write(
      "odm-flash: tap is not available on Windows yet; run it on Linux, with the host under "
      "Wine (--dir PREFIX/dosdevices)\n");
  return kExitRefused;
}

}  // namespace odmtool
