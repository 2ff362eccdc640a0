// The COM port a job will use: the number passed to the library, checked
// beforehand so that a port that does not open is refused at once.
#ifndef ODM_FLASH_TOOL_PORT_H
#define ODM_FLASH_TOOL_PORT_H

#include <string>

namespace odmtool {

struct PortPlan {
  int number = 0;      // nPort for ODM_Flash; 0 when refused
  std::string device;  // what the library will open, for messages
  std::string error;
  bool usageError = false;  // the argument itself is wrong
};

// Takes a port number or, on Linux, a device path; for a path it makes a
// folder with a "com1" link to it and points ODM_FLASH_PORT_DIR there.
PortPlan PreparePort(const std::string& spec);

// Removes what PreparePort made. Safe to call more than once.
void ReleasePort();

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_PORT_H
