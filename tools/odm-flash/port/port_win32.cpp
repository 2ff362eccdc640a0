// The port check on Windows: opening COMn the way the library will.
#include <windows.h>

#include "port/port.h"

namespace odmtool {
namespace {

// Strips the system message's trailing CR, LF and period to give "error N: message"; when
// FormatMessageA finds no text, only "error N".
std::string SystemText(DWORD error) {
  char text[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof(text), nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) {
    text[--n] = '\0';
  }
  return "error " + std::to_string(error) + (n > 0 ? std::string(": ") + text : std::string());
}

}  // namespace

PortCheck CheckPortDevice(const std::string& device) {
  // Share mode 0, as the library opens it: another holder makes this fail.
  HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (port != INVALID_HANDLE_VALUE) {
    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    // GetCommState succeeds only on a communications device; the handle is closed before either
    // result is returned.
    bool serial = GetCommState(port, &dcb) != 0;
    CloseHandle(port);
    if (!serial) return {PortProblem::kNotSerial, device + " is not a serial line"};
    return {};
  }
  DWORD error = GetLastError();
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return {PortProblem::kMissing, "no such port: " + device +
                                         " does not exist (is the phone connected? see the "
                                         "Device Manager's Ports list)"};
    case ERROR_ACCESS_DENIED:
    // With share mode 0, another holder shows up as one of these two errors, so both are reported
    // as held.
    case ERROR_SHARING_VIOLATION:
      return {PortProblem::kHeld, "port " + device +
                                      " is held by another program (a second odm-flash, a "
                                      "terminal or a phone suite); close it and try again"};
    default:
      return {PortProblem::kOther, "port " + device + " does not open: " + SystemText(error)};
  }
}

// Only a port number is accepted; plan.number is set only when the check passes, and otherwise
// stays 0 with the reason in plan.check.
PortPlan PreparePort(const std::string& spec) {
  PortPlan plan;
  int number = ParsePortNumber(spec);
  if (number <= 0) {
    plan.check = {PortProblem::kUsage,
                  "--port takes a COM port number on Windows, not '" + spec + "'"};
    return plan;
  }
  // The device name form that reaches every port number, also above 9.
  plan.device = "\\\\.\\COM" + std::to_string(number);
  plan.check = CheckPortDevice(plan.device);
  if (plan.check.problem == PortProblem::kNone) plan.number = number;
  return plan;
}

void ReleasePort() {}

// The spec goes through ParsePortNumber, so one that is not a number gives COM0.
std::string PortDevice(const std::string& spec) {
  return "\\\\.\\COM" + std::to_string(ParsePortNumber(spec));
}

// No claim beyond the port's own exclusive open here yet.
std::unique_ptr<PortClaim> ClaimPort(const std::string&, std::string*) {
  // The returned claim holds nothing, so destroying it releases nothing.
  return std::make_unique<PortClaim>();
}

}  // namespace odmtool
