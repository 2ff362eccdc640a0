// The relay: a pseudo-terminal published as DIR/com<N> for the host, the
// phone's device on the other side, bytes copied both ways as soon as they
// come and handed to the trace only after they are passed on.
//
// The device is open exactly while the host holds the port open, so the
// phone sees the host's opens and closes as it would without the tap. A
// device that goes away takes the host's port with it (the host's reads
// fail as they would), and both come back when the device does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "command_line/exit_codes.h"
#include "output/output.h"
#include "tap/tap_command.h"
#include "tap/tap_session.h"

namespace odmtool {
namespace {

using Clock = std::chrono::steady_clock;

// How often a closed port is looked at for the host's next open, and a
// missing device for its return.
constexpr int kOpenTickMs = 1;
constexpr int kDeviceTickMs = 20;
// A write that the other side does not take within this long is given up.
constexpr int kWriteTimeoutMs = 1000;

volatile sig_atomic_t g_stop = 0;
int g_wake[2] = {-1, -1};

void OnSignal(int) {
  g_stop = 1;
  const char byte = 1;
  ssize_t ignored = write(g_wake[1], &byte, 1);
  (void)ignored;
}

void MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;  // not a tty: bytes pass all the same
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  tcsetattr(fd, TCSANOW, &tio);
}

// The host's side: a pty master whose slave is published as the COM port.
class HostPort {
 public:
  ~HostPort() { Unplug(); }
  bool Plug(const std::string& link, std::string* error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof(name)) != 0) {
      *error = std::string("pseudo-terminal: ") + std::strerror(errno);
      Unplug();
      return false;
    }
    device_ = name;
    // A fresh pty reports no hang-up until its slave has been opened once,
    // so it would look held by a host that never came. One open and close
    // here, before the name is published, makes the hang-up say exactly
    // whether a host holds the port.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
      *error = std::string(name) + ": " + std::strerror(errno);
      Unplug();
      return false;
    }
    close(slave);
    MakeRaw(master_);
    // Built beside its place and renamed over it: a host opening the port
    // never finds the name half made.
    const std::string temp = link + ".tap." + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(device_.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
      *error = link + ": " + std::strerror(errno);
      unlink(temp.c_str());
      Unplug();
      return false;
    }
    link_ = link;
    return true;
  }
  void Unplug() {
    char target[PATH_MAX];
    const ssize_t n = link_.empty() ? -1 : readlink(link_.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == device_) unlink(link_.c_str());
    link_.clear();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  bool Plugged() const { return master_ >= 0; }
  // A host holds the slave: the master no longer reports a hang-up.
  bool HostOpen() const {
    pollfd fd = {master_, POLLIN, 0};
    return master_ >= 0 && poll(&fd, 1, 0) >= 0 && (fd.revents & POLLHUP) == 0;
  }
  int Fd() const { return master_; }
  const std::string& Device() const { return device_; }

 private:
  int master_ = -1;
  std::string device_;
  std::string link_;
};

// Opens the phone's device as a host would: exclusively, raw, 115200 8N1,
// both queues flushed.
int OpenDevice(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = path + " is held by another program";
    close(fd);
    return -1;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    *error = path + " is not a serial line";
    close(fd);
    return -1;
  }
  MakeRaw(fd);
  tcflush(fd, TCIOFLUSH);
  return fd;
}

bool WriteAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, data, count);
    if (n > 0) {
      data += n;
      count -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, kWriteTimeoutMs) == 0) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

class Relay {
 public:
  Relay(const TapArgs& args, const std::string& link, tap::TapSession* session)
      : args_(args), link_(link), session_(session), start_(Clock::now()) {}
  int Run();

 private:
  double Now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  bool PlugHost();
  void WatchClosed();
  void ServeOpen();
  void HostClosed();
  void DeviceLost(const std::string& why);
  // Copies what fd has to the other side; false when fd hung up.
  bool Pass(int from, int to, tap::Dir dir);
  int WaitMs(int capMs) const;

  const TapArgs& args_;
  std::string link_;
  tap::TapSession* session_;
  Clock::time_point start_;
  HostPort host_;
  int device_ = -1;
  bool hostOpen_ = false;
  Clock::time_point nextDeviceCheck_;
};

int Relay::WaitMs(int capMs) const {
  const double cut = session_->NextCut();
  if (cut < 0) return capMs;
  const double ms = (cut - Now()) * 1000.0;
  return ms <= 0 ? 0 : std::min(capMs, static_cast<int>(ms) + 1);
}

bool Relay::PlugHost() {
  std::string error;
  if (!host_.Plug(link_, &error)) {
    Err().Write("odm-flash tap: " + error + "\n");
    return false;
  }
  return true;
}

int Relay::Run() {
  bool told = false;
  while (!g_stop && !Exists(args_.device)) {
    if (!told) Err().Write("odm-flash tap: waiting for " + args_.device + " ...\n");
    told = true;
    pollfd p = {g_wake[0], POLLIN, 0};
    poll(&p, 1, kDeviceTickMs);
  }
  if (g_stop) return kExitSuccess;
  // A device that is there but cannot be used is refused now, not at the
  // host's first open.
  std::string error;
  const int probe = OpenDevice(args_.device, &error);
  if (probe < 0) {
    Err().Write("odm-flash tap: " + error + "\n");
    return kExitRefused;
  }
  close(probe);
  if (!PlugHost()) return kExitRefused;
  Err().Write("odm-flash tap: COM" + std::to_string(args_.port) + " is " + link_ + " -> " +
              host_.Device() + "; relaying to " + args_.device + ". Ctrl-C ends.\n");
  Json start;
  start["port"] = args_.port;
  start["link"] = link_;
  start["device"] = args_.device;
  session_->Event(Now(), "tap started", start);
  session_->Flush();
  while (!g_stop) {
    if (hostOpen_) {
      ServeOpen();
    } else {
      WatchClosed();
    }
    session_->CutIfQuiet(Now());
    session_->Flush();
  }
  if (device_ >= 0) close(device_);
  session_->CutAll(Now());
  session_->Event(Now(), "tap stopped");
  session_->Flush();
  host_.Unplug();
  return kExitSuccess;
}

// The host has the port closed: wait for its next open, and keep the port
// published only while the device is there.
void Relay::WatchClosed() {
  pollfd p = {g_wake[0], POLLIN, 0};
  poll(&p, 1, WaitMs(kOpenTickMs));
  if (Clock::now() >= nextDeviceCheck_) {
    nextDeviceCheck_ = Clock::now() + std::chrono::milliseconds(kDeviceTickMs);
    const bool there = Exists(args_.device);
    if (!there && host_.Plugged()) {
      host_.Unplug();
      session_->Event(Now(), "device lost", Json{{"device", args_.device}});
    } else if (there && !host_.Plugged() && PlugHost()) {
      session_->Event(Now(), "device back", Json{{"device", args_.device}});
    }
  }
  if (!host_.Plugged() || !host_.HostOpen()) return;
  std::string error;
  device_ = OpenDevice(args_.device, &error);
  session_->Event(Now(), "host opened the port");
  if (device_ < 0) {
    DeviceLost(error);
    return;
  }
  hostOpen_ = true;
}

void Relay::ServeOpen() {
  pollfd p[3] = {{host_.Fd(), POLLIN, 0}, {device_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
  if (poll(p, 3, WaitMs(250)) <= 0) return;
  // Whatever the host wrote before it closed still goes to the phone.
  if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
      !Pass(host_.Fd(), device_, tap::Dir::kToPhone)) {
    HostClosed();
    return;
  }
  if ((p[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0 &&
      !Pass(device_, host_.Fd(), tap::Dir::kToHost)) {
    DeviceLost("the device hung up");
  }
}

bool Relay::Pass(int from, int to, tap::Dir dir) {
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof(buffer));
    if (n > 0) {
      // On first, traced after: the line never waits for the decoder.
      const bool passed = WriteAll(to, buffer, static_cast<size_t>(n));
      session_->Bytes(dir, buffer, static_cast<size_t>(n), Now());
      if (!passed) {
        session_->Event(Now(), dir == tap::Dir::kToPhone ? "device did not take the bytes"
                                                         : "host did not take the bytes");
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // end of file, or EIO: the other end hung up
  }
}

void Relay::HostClosed() {
  session_->CutAll(Now());
  session_->Event(Now(), "host closed the port");
  if (device_ >= 0) close(device_);
  device_ = -1;
  hostOpen_ = false;
}

void Relay::DeviceLost(const std::string& why) {
  session_->CutAll(Now());
  session_->Event(Now(), "device lost", Json{{"device", args_.device}, {"why", why}});
  if (device_ >= 0) close(device_);
  device_ = -1;
  hostOpen_ = false;
  // The host's port goes with the device, as a pulled cable takes it.
  host_.Unplug();
  nextDeviceCheck_ = Clock::now() + std::chrono::milliseconds(kDeviceTickMs);
}

std::string LinkFor(const TapArgs& args) {
  std::string dir = args.dir;
  const char* env = std::getenv("ODM_FLASH_PORT_DIR");
  if (dir.empty() && env != nullptr) dir = env;  // TapCommand::Check saw to one of them
  return dir + "/com" + std::to_string(args.port);
}

// The published name must not take another's place.
std::string LinkProblem(const std::string& link, const std::string& device) {
  char a[PATH_MAX], b[PATH_MAX];
  if (realpath(link.c_str(), a) != nullptr && realpath(device.c_str(), b) != nullptr &&
      std::strcmp(a, b) == 0) {
    return link + " is the device itself; choose another --port";
  }
  struct stat info;
  if (stat(link.c_str(), &info) == 0) {
    return link + " is taken (another phone or tap?); choose another --port";
  }
  return "";
}

}  // namespace

int RunTap(const TapArgs& args) {
  const std::string link = LinkFor(args);
  const std::string problem = LinkProblem(link, args.device);
  if (!problem.empty()) {
    Err().Write("odm-flash tap: " + problem + "\n");
    return kExitRefused;
  }
  std::FILE* file = nullptr;
  if (!args.trace.empty() && (file = std::fopen(args.trace.c_str(), "w")) == nullptr) {
    Err().Write("odm-flash tap: cannot write " + args.trace + ": " + std::strerror(errno) + "\n");
    return kExitRefused;
  }
  if (pipe(g_wake) != 0) return kExitRefused;
  fcntl(g_wake[0], F_SETFL, O_NONBLOCK);
  fcntl(g_wake[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  SurviveLostOutput();
  tap::TapSinks sinks;
  sinks.live = &Out();
  sinks.liveJson = args.json;
  sinks.file = file;
  sinks.wallStartUs = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  tap::TapSession session(sinks);
  Relay relay(args, link, &session);
  const int code = relay.Run();
  if (file != nullptr) std::fclose(file);
  return code;
}

}  // namespace odmtool
