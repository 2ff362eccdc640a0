// How a job's process ended abnormally, on POSIX: the signal that ended it.
#include <string>

#include "station/station_process.h"

namespace odmtool {

std::string ProcessEndText(int signal) {
  std::string name = SignalName(signal);
  return "signal " + std::to_string(signal) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace odmtool
