// The COM port a job will use: the number passed to the library, checked
// beforehand so that a port that cannot be used is refused at once, with
// the reason a technician can act on.
#ifndef ODM_FLASH_TOOL_PORT_H
#define ODM_FLASH_TOOL_PORT_H

#include <memory>
#include <string>

namespace odmtool {

// The highest port number the library turns into a port name.
constexpr int kMaxPortNumber = 9999;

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

// The port given on the command line as a decimal number (1 to
// kMaxPortNumber), else 0.
int ParsePortNumber(const std::string& text);

// The device the library opens for a port given as a number or a path.
std::string PortDevice(const std::string& spec);

// What a port opens, to tell two ports apart however they are written:
// "COM3" for 3 and 03, the real path of a device for a path.
std::string PortKey(const std::string& spec);

// An advisory claim on a port, held for a whole job (the port itself is
// closed during the job's long waits). Released when destroyed.
class PortClaim {
 public:
  virtual ~PortClaim() = default;
};

// Claims the port, or null with *why naming the job that holds it. A claim
// held by this process's parent (the station that started this job) counts
// as this job's own.
std::unique_ptr<PortClaim> ClaimPort(const std::string& spec, std::string* why);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_PORT_H
