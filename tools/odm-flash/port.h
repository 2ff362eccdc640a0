// The COM port a job will use: the number passed to the library, checked
// beforehand so that a port that cannot be used is refused at once, with
// the reason a technician can act on.
#ifndef ODM_FLASH_TOOL_PORT_H
#define ODM_FLASH_TOOL_PORT_H

#include <string>

namespace odmtool {

enum class PortProblem {
  kNone,
  kUsage,       // the argument itself is wrong
  kMissing,     // no such port
  kHeld,        // another program holds it
  kPermission,  // this user may not open it
  kNotSerial,   // it exists but is not a serial line
  kOther,
};

const char* PortProblemName(PortProblem problem);  // "missing", "held", ...

struct PortCheck {
  PortProblem problem = PortProblem::kNone;
  std::string text;  // what is wrong and what to do; "" when usable
};

// Opens the device as the library will (exclusively) and closes it again.
// Linux names the holder's pid and command line; Windows tells a held
// port from a missing one.
PortCheck CheckPortDevice(const std::string& device);

struct PortPlan {
  int number = 0;      // nPort for ODM_Flash; 0 when refused
  std::string device;  // what the library will open, for messages
  PortCheck check;
};

// Takes a port number or, on Linux, a device path; for a path it makes a
// folder with a "com1" link to it and points ODM_FLASH_PORT_DIR there.
PortPlan PreparePort(const std::string& spec);

// Removes what PreparePort made. Safe to call more than once.
void ReleasePort();

// The port given on the command line as a decimal number (1 up), else 0.
int ParsePortNumber(const std::string& text);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_PORT_H
