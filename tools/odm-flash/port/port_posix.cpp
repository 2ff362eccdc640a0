// The port check on POSIX: the device the library will open for COMn.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "port/port.h"

namespace odmtool {
namespace {

// The temporary folder and its com1 link made by MakeLink for a device path; both stay empty when
// no link exists, which ReleasePort relies on.
std::string g_linkDir;
std::string g_linkPath;

// /proc cmdline separates arguments with NULs: trailing NULs are dropped and inner ones become
// spaces, so "a\0-b\0" reads "a -b"; an unreadable or empty file gives "?".
std::string CommandLineOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text) c = c == '\0' ? ' ' : c;
  return text.empty() ? "?" : text;
}

// Character devices match by device number, so a second node or a link to the same device counts
// as the same port; other files match by filesystem and inode.
bool SameFile(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Every other process with the device open, from /proc: "pid 12 (cmd)".
std::string Holders(const std::string& device) {
  // stat follows links, so a path given as a link is compared by the device it names now; a device
  // that cannot be stat'ed yields no holders at all.
  struct stat target;
  if (stat(device.c_str(), &target) != 0) return "";
  std::string self = std::to_string(getpid());
  std::ostringstream found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return "";
  while (dirent* entry = readdir(proc)) {
    std::string pid = entry->d_name;
    // Only all-digit entries are processes; this process is skipped because CheckPortDevice may
    // still hold its own probe fd while scanning.
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    // A process whose fd folder cannot be opened is passed over silently, which is why Held has a
    // text for holders that cannot be seen.
    if (fds == nullptr) continue;
    while (dirent* fd = readdir(fds)) {
      struct stat open;
      if (fd->d_name[0] == '.' || stat((fdDir + "/" + fd->d_name).c_str(), &open) != 0) continue;
      if (SameFile(open, target)) {
        // Each process is named once, at its first matching fd, with ", " between entries.
        found << (found.tellp() > 0 ? ", " : "") << "pid " << pid << " (" << CommandLineOf(pid)
              << ")";
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found.str();
}

// An empty holders list still means held: the open or lock failed, but no holder was visible.
PortCheck Held(const std::string& device, std::string holders) {
  if (holders.empty()) {
    return {PortProblem::kHeld, "port " + device +
                                    " is held by another program (its process is not visible "
                                    "to this user); close it and try again"};
  }
  return {PortProblem::kHeld, "port " + device + " is held by another program: " + holders +
                                  "; close it and try again"};
}

// Reports the device's group and its mode in four octal digits, such as 0660, so the text can name
// the group for usermod; if stat fails they stay generic and "?".
PortCheck NoPermission(const std::string& device) {
  struct stat info;
  std::string group = "the device's group";
  char mode[8] = "?";
  if (stat(device.c_str(), &info) == 0) {
    if (struct group* g = getgrgid(info.st_gid)) group = g->gr_name;
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
  }
  return {PortProblem::kPermission, "no permission to open port " + device + " (group " + group +
                                        ", mode " + mode +
                                        "): join the group with 'sudo usermod -aG " + group +
                                        " $USER', then log out and in again"};
}

// A dangling link (readlink succeeds) is told apart from a name that is not there at all, and its
// text names the target it points to.
PortCheck Missing(const std::string& device) {
  char target[PATH_MAX];
  ssize_t n = readlink(device.c_str(), target, sizeof(target) - 1);
  if (n > 0) {
    return {PortProblem::kMissing, "no such port: " + device + " links to " +
                                       std::string(target, static_cast<size_t>(n)) +
                                       ", which does not exist (is the phone connected?)"};
  }
  return {PortProblem::kMissing, "no such port: " + device +
                                     " does not exist (is the phone connected? is it the right "
                                     "port number?)"};
}

}  // namespace

PortCheck CheckPortDevice(const std::string& device) {
  // O_NOCTTY keeps the line from becoming this process's controlling terminal and O_NONBLOCK keeps
  // the open from waiting on the modem lines.
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // These errors all mean nothing usable answers to the name, so each is reported as a missing
    // port.
    if (error == ENOENT || error == ENOTDIR || error == ENXIO || error == ENODEV) {
      return Missing(device);
    }
    if (error == EACCES || error == EPERM) return NoPermission(device);
    if (error == EBUSY) return Held(device, Holders(device));  // TIOCEXCL of another user
    if (error == EISDIR)
      return {PortProblem::kNotSerial, device + " is a folder, not a serial line"};
    return {PortProblem::kOther, "port " + device + " does not open: " + std::strerror(error)};
  }
  PortCheck check;
  struct termios settings;
  // tcgetattr succeeds only on a terminal device, so a regular file or another kind of device is
  // refused as not serial.
  if (tcgetattr(fd, &settings) != 0) {
    check = {PortProblem::kNotSerial, device + " is not a serial line"};
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    check = Held(device, Holders(device));
  }
  // The probe fd is closed on every path, so the check itself leaves the port unopened.
  close(fd);
  if (check.problem != PortProblem::kNone) return check;
  // A program that opened the line without a lock shares it all the same,
  // and reads the phone's answers before the job does.
  std::string others = Holders(device);
  if (!others.empty()) return Held(device, others);
  return check;
}

namespace {

// Fails as missing when realpath cannot resolve the device; on success the two globals are set and
// ODM_FLASH_PORT_DIR points at the folder, so PortDevice("1") then gives folder/com1.
bool MakeLink(const std::string& device, PortPlan& plan) {
  char real[PATH_MAX];
  if (realpath(device.c_str(), real) == nullptr) {
    plan.check = Missing(device);
    return false;
  }
  char dir[] = "/tmp/odm-flash-port-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    plan.check = {PortProblem::kOther,
                  std::string("cannot make a folder for the port link: ") + std::strerror(errno)};
    return false;
  }
  g_linkDir = dir;
  g_linkPath = g_linkDir + "/com1";
  // To the name as given, not the device it stands for now: a phone that
  // reconnects during the job (download mode) comes back behind the same
  // name on a new device.
  std::string name = device;
  // The link lives in /tmp, so a relative name is made absolute against the current folder; if
  // getcwd fails, the resolved device is linked instead.
  if (name.front() != '/') {
    char cwd[PATH_MAX];
    name = getcwd(cwd, sizeof(cwd)) != nullptr ? std::string(cwd) + "/" + device : real;
  }
  if (symlink(name.c_str(), g_linkPath.c_str()) != 0) {
    plan.check = {PortProblem::kOther,
                  std::string("cannot make the port link: ") + std::strerror(errno)};
    // Removes the folder already made; the unlink of the link that failed to appear finds nothing.
    ReleasePort();
    return false;
  }
  setenv("ODM_FLASH_PORT_DIR", g_linkDir.c_str(), 1);
  return true;
}

}  // namespace

// A number maps to com<n> in ODM_FLASH_PORT_DIR when that is set, else to /dev/ttyS<n-1>: 1 gives
// /dev/ttyS0, 4 gives /dev/ttyS3; any other spec is returned as the path it is.
std::string PortDevice(const std::string& spec) {
  int number = ParsePortNumber(spec);
  if (number == 0) return spec;
  const char* dir = getenv("ODM_FLASH_PORT_DIR");
  if (dir != nullptr && dir[0] != '\0') return std::string(dir) + "/com" + std::to_string(number);
  return "/dev/ttyS" + std::to_string(number - 1);
}

// The device is checked before any link is made; a path is passed to the library as port 1, its
// com1 link.
PortPlan PreparePort(const std::string& spec) {
  PortPlan plan;
  int number = ParsePortNumber(spec);
  plan.device = PortDevice(spec);
  plan.check = CheckPortDevice(plan.device);
  if (plan.check.problem != PortProblem::kNone) return plan;
  if (number > 0) {
    plan.number = number;
    return plan;
  }
  if (MakeLink(spec, plan)) plan.number = 1;
  return plan;
}

// Clearing the names after removal makes a second call do nothing.
void ReleasePort() {
  if (!g_linkPath.empty()) unlink(g_linkPath.c_str());
  if (!g_linkDir.empty()) rmdir(g_linkDir.c_str());
  g_linkPath.clear();
  g_linkDir.clear();
}

}  // namespace odmtool
