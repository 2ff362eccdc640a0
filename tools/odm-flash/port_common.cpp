// Names and texts of the port check's problems, the same on both platforms.
#include <cstdlib>

#include "port.h"

namespace odmtool {

const char* PortProblemName(PortProblem problem) {
  switch (problem) {
    case PortProblem::kNone:
      return "none";
    case PortProblem::kUsage:
      return "usage";
    case PortProblem::kMissing:
      return "missing";
    case PortProblem::kHeld:
      return "held";
    case PortProblem::kPermission:
      return "permission";
    case PortProblem::kNotSerial:
      return "not_serial";
    default:
      return "other";
  }
}

int ParsePortNumber(const std::string& text) {
  if (text.empty() || text.size() > 6) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  return std::atoi(text.c_str());
}

}  // namespace odmtool
