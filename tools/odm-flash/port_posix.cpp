/*
 * Resolves the --port argument on POSIX into the number the library receives. A number is accepted
 * when its device opens; a device path is opened, resolved to its real device and given a com1
 * link in a fresh temporary folder, with ODM_FLASH_PORT_DIR pointed there so that port 1 opens it.
 * The folder and link names stay in two file-level strings until ReleasePort removes them and
 * clears them.
 */
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli_args.h"
#include "port.h"

namespace odmtool {
namespace {

std::string g_linkDir;
std::string g_linkPath;

// The device the library opens for port n.
std::string DeviceForNumber(int number) {
  const char* dir = getenv("ODM_FLASH_PORT_DIR");
  if (dir != nullptr && dir[0] != '\0') return std::string(dir) + "/com" + std::to_string(number);
  return "/dev/ttyS" + std::to_string(number - 1);
}

// Returns "" when the device opens, closing the fd at once; otherwise the text carries the errno
// message.
std::string OpenError(const std::string& device) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return "port " + device + " does not open: " + std::strerror(errno);
  close(fd);
  return "";
}

bool MakeLink(const std::string& device, PortPlan& plan) {
  char real[PATH_MAX];
  if (realpath(device.c_str(), real) == nullptr) {
    plan.error = "port " + device + " does not exist: " + std::strerror(errno);
    return false;
  }
  char dir[] = "/tmp/odm-flash-port-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    plan.error = std::string("cannot make a folder for the port link: ") + std::strerror(errno);
    return false;
  }
  g_linkDir = dir;
  g_linkPath = g_linkDir + "/com1";
  // The link points at the resolved device rather than the name as given.
  if (symlink(real, g_linkPath.c_str()) != 0) {
    plan.error = std::string("cannot make the port link: ") + std::strerror(errno);
    ReleasePort();
    return false;
  }
  setenv("ODM_FLASH_PORT_DIR", g_linkDir.c_str(), 1);
  return true;
}

}  // namespace

PortPlan PreparePort(const std::string& spec) {
  PortPlan plan;
  int number = ParsePortNumber(spec);
  // A spec that is not a number is taken as the device path itself.
  plan.device = number > 0 ? DeviceForNumber(number) : spec;
  plan.error = OpenError(plan.device);
  if (!plan.error.empty()) return plan;
  if (number > 0) {
    plan.number = number;
    return plan;
  }
  if (MakeLink(spec, plan)) plan.number = 1;
  return plan;
}

void ReleasePort() {
  if (!g_linkPath.empty()) unlink(g_linkPath.c_str());
  if (!g_linkDir.empty()) rmdir(g_linkDir.c_str());
  g_linkPath.clear();
  g_linkDir.clear();
}

}  // namespace odmtool
