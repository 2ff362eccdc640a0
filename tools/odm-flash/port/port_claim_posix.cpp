// A job's claim on its port on POSIX: a lock on a file named after what the
// port opens, in one folder for every user of the machine. The job closes
// the port during its long waits (the phone switches modes and may come
// back as a new device), so the device's own lock cannot keep a second job
// off the same phone; the claim can.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "port/port.h"

namespace odmtool {
namespace {

class PosixPortClaim : public PortClaim {
 public:
  ~PosixPortClaim() override {
    for (int fd : fds_) close(fd);
  }
  void Add(int fd) { fds_.push_back(fd); }

 private:
  std::vector<int> fds_;
};

std::string ClaimFolder() {
  // /run/lock is the machine's own place for such locks; shared by every
  // user, so that it is made open to all, sticky.
  const char* base = access("/run/lock", W_OK) == 0 ? "/run/lock" : "/tmp";
  std::string dir = std::string(base) + "/odm-flash-ports";
  if (mkdir(dir.c_str(), 01777) == 0) chmod(dir.c_str(), 01777);
  return dir;
}

// "%2Fdev%2FttyUSB0" for /dev/ttyUSB0: one file name per path, reversible.
std::string FileNameOf(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '/') {
      out += "%2F";
    } else if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  return out;
}

// The names the port goes by: the name the library opens (a port number's
// link stays the same when the phone comes back) and the device behind it.
std::vector<std::string> ClaimNames(const std::string& spec) {
  std::string device = PortDevice(spec);
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(device, ec);
  std::vector<std::string> names = {ec ? device : full.lexically_normal().string()};
  char real[PATH_MAX];
  if (realpath(device.c_str(), real) != nullptr && names.front() != real) names.push_back(real);
  return names;
}

std::string HolderText(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text) c = c == '\0' ? ' ' : c;
  return "pid " + std::to_string(pid) + " (" + (text.empty() ? "?" : text) + ")";
}

// The device node a name stands for now: made anew, it differs.
std::string NodeOf(const std::string& name) {
  struct stat node;
  if (stat(name.c_str(), &node) != 0) return "-";
  return std::to_string(node.st_ino) + ":" + std::to_string(node.st_ctim.tv_sec) + "." +
         std::to_string(node.st_ctim.tv_nsec);
}

// The claim file's lines: the holder's pid and the node it claimed.
void ReadClaim(int fd, long* pid, std::string* node) {
  char text[128] = {};
  ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
  std::string lines(text, n > 0 ? static_cast<size_t>(n) : 0);
  *pid = std::atol(lines.c_str());
  size_t cut = lines.find('\n');
  *node =
      cut == std::string::npos ? "" : lines.substr(cut + 1, lines.find('\n', cut + 1) - cut - 1);
}

// Locks one name's file: its fd, -1 when this process's parent holds it or
// (for the device behind a link) when the holder's device is gone and its
// node now stands for another phone; -2 with *why when another job holds
// it.
int LockName(const std::string& folder, const std::string& name, bool device,
             const std::string& spec, std::string* why) {
  std::string path = folder + "/" + FileNameOf(name);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *why = "cannot claim port " + spec + " (" + path + "): " + std::strerror(errno);
    return -2;
  }
  fchmod(fd, 0666);  // the next user's job may take it over
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    long holder = 0;
    std::string node;
    ReadClaim(fd, &holder, &node);
    close(fd);
    if (holder == static_cast<long>(getppid())) return -1;
    if (device && node != NodeOf(name)) return -1;
    *why = "port " + spec + " is in use by another job: " +
           (holder > 0 ? HolderText(holder) : std::string("its process is not known")) +
           "; wait for it to end, or flash this phone there";
    return -2;
  }
  std::string pid = std::to_string(getpid()) + "\n" + NodeOf(name) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock holds without the pid; a refused job then names no holder.
  }
  return fd;
}

}  // namespace

std::unique_ptr<PortClaim> ClaimPort(const std::string& spec, std::string* why) {
  auto claim = std::make_unique<PosixPortClaim>();
  std::string folder = ClaimFolder();
  std::vector<std::string> names = ClaimNames(spec);
  for (size_t i = 0; i < names.size(); ++i) {
    // The name the library opens holds across a reconnect; the device
    // behind a link only while it is the same node.
    int fd = LockName(folder, names[i], i > 0, spec, why);
    if (fd == -2) return nullptr;
    if (fd >= 0) claim->Add(fd);
  }
  return claim;
}

}  // namespace odmtool
