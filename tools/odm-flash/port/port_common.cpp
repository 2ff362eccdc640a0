// Names and texts of the port check's problems, the same on both platforms.
#include <cstdlib>
#include <filesystem>

#include "paths/paths.h"
#include "port/port.h"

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

// Takes only one to six decimal digits, so atoi cannot overflow: "03" gives 3, while "", "3a",
// "-3" and anything above kMaxPortNumber (such as 10000) give 0.
int ParsePortNumber(const std::string& text) {
  if (text.empty() || text.size() > 6) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  int number = std::atoi(text.c_str());
  return number <= kMaxPortNumber ? number : 0;
}

std::string PortKey(const std::string& spec) {
  int number = ParsePortNumber(spec);
  // A number keys on the COM name it parses to, so "3" and "003" both become "COM3" and count as
  // one port.
  if (number > 0) return "COM" + std::to_string(number);
  std::string real = AbsolutePath(spec);
  if (!real.empty()) return real;
  // When AbsolutePath gives nothing, the path is made absolute and normalized without touching the
  // disk; if even that fails, the spec itself is the key.
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(spec, ec);
  return ec ? spec : full.lexically_normal().string();
}

}  // namespace odmtool
