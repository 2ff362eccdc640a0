/*
 * Turns the --port argument on Windows into a COM port number: anything but a number is a usage
 * error, and a number is accepted only if its port opens with exclusive access, the handle being
 * closed again at once.
 */
#include <windows.h>

#include "cli_args.h"
#include "port.h"

namespace odmtool {

PortPlan PreparePort(const std::string& spec) {
  PortPlan plan;
  int number = ParsePortNumber(spec);
  if (number <= 0) {
    plan.error = "--port takes a COM port number on Windows, not '" + spec + "'";
    plan.usageError = true;
    return plan;
  }
  // The device name form that reaches every port number, also above 9.
  plan.device = "\\\\.\\COM" + std::to_string(number);
  HANDLE port = CreateFileA(plan.device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    plan.error = "port COM" + std::to_string(number) + " does not open: error " +
                 std::to_string(GetLastError());
    return plan;
  }
  CloseHandle(port);
  plan.number = number;
  return plan;
}

void ReleasePort() {}

}  // namespace odmtool
