// The station's children on POSIX: fork and exec with a pipe, poll over the
// pipes, waitpid for their ends; a port's identity from its name's inode.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "port/port.h"
#include "station/station_process.h"

namespace odmtool {
namespace {

class PosixJobRunner : public JobRunner {
 public:
  ~PosixJobRunner() override {
    for (auto& entry : jobs_) {
      if (entry.second.fd >= 0) close(entry.second.fd);
    }
  }

  int Start(const std::vector<std::string>& argv, long* pid, std::string* error) override {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      *error = std::string("pipe: ") + std::strerror(errno);
      return -1;
    }
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
      *error = std::string("fork: ") + std::strerror(errno);
      close(fds[0]);
      close(fds[1]);
      return -1;
    }
    if (child == 0) Exec(argv, fds[1], parent);
    close(fds[1]);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    int id = next_++;
    jobs_[id] = Child{child, fds[0], ""};
    *pid = child;
    return id;
  }

  void Wait(int timeoutMs, std::vector<ChildEvent>& events) override {
    std::vector<pollfd> fds;
    for (const auto& entry : jobs_) {
      if (entry.second.fd >= 0) fds.push_back({entry.second.fd, POLLIN, 0});
    }
    poll(fds.data(), fds.size(), timeoutMs);  // EINTR: a Ctrl-C, looked at by the caller
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      Drain(it->first, it->second, events);
      int status = 0;
      // What it wrote before it ended is read before its end is told.
      if (waitpid(it->second.pid, &status, WNOHANG) == it->second.pid) {
        Drain(it->first, it->second, events);
        Flush(it->first, it->second, events);
        ChildEvent end;
        end.job = it->first;
        end.ended = true;
        if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
        events.push_back(end);
        if (it->second.fd >= 0) close(it->second.fd);
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Kill(int job) override { Signal(job, SIGKILL); }
  void Terminate(int job) override { Signal(job, SIGTERM); }

 private:
  struct Child {
    pid_t pid;
    int fd;
    std::string partial;
  };

  [[noreturn]] static void Exec(const std::vector<std::string>& argv, int out, pid_t parent) {
    // A station killed outright takes its jobs with it: in a process group
    // of their own they would go on flashing with nobody to watch them.
    // The termination request lets a job stop as after a second Ctrl-C. The
    // parent may have gone before the request was set up.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    int input = open("/dev/null", O_RDONLY);
    if (input >= 0) dup2(input, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }

  static void Drain(int id, Child& child, std::vector<ChildEvent>& events) {
    char buffer[4096];
    while (child.fd >= 0) {
      ssize_t n = read(child.fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;  // nothing more for now
      if (n == 0) {
        close(child.fd);
        child.fd = -1;
        return;
      }
      child.partial.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = child.partial.find('\n')) != std::string::npos;) {
        ChildEvent line;
        line.job = id;
        line.line = child.partial.substr(0, end);
        events.push_back(line);
        child.partial.erase(0, end + 1);
      }
    }
  }

  static void Flush(int id, Child& child, std::vector<ChildEvent>& events) {
    if (child.partial.empty()) return;
    ChildEvent line;
    line.job = id;
    line.line = child.partial;
    child.partial.clear();
    events.push_back(line);
  }

  void Signal(int job, int signal) {
    auto it = jobs_.find(job);
    if (it != jobs_.end()) kill(it->second.pid, signal);
  }

  std::map<int, Child> jobs_;
  int next_ = 0;
};

class PosixFolderLock : public FolderLock {
 public:
  explicit PosixFolderLock(int fd) : fd_(fd) {}
  ~PosixFolderLock() override { close(fd_); }

 private:
  int fd_;
};

long PidIn(int fd) {
  char text[32] = {};
  ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
  return n > 0 ? std::atol(text) : 0;
}

}  // namespace

std::unique_ptr<JobRunner> MakeJobRunner() { return std::make_unique<PosixJobRunner>(); }

std::string PortIdentity(const std::string& port) {
  // The name itself (a link, or the node udev makes) gets a new inode and
  // change time whenever it is made again; the device behind it must be
  // there too.
  std::string path = PortDevice(port);
  struct stat name;
  struct stat device;
  if (lstat(path.c_str(), &name) != 0 || stat(path.c_str(), &device) != 0) return "";
  return std::to_string(name.st_ino) + ":" + std::to_string(name.st_ctim.tv_sec) + "." +
         std::to_string(name.st_ctim.tv_nsec) + ":" + std::to_string(device.st_rdev);
}

std::unique_ptr<FolderLock> LockFolder(const std::string& dir, std::string* error) {
  std::string path = dir + "/station.lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    *error = "cannot lock the folder " + dir + ": " + std::strerror(errno);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    long holder = PidIn(fd);
    close(fd);
    *error = "the folder " + dir + " is in use by another station (pid " +
             (holder > 0 ? std::to_string(holder) : std::string("unknown")) + ", see " + path +
             "): give this station a --work-dir of its own";
    return nullptr;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // Locked all the same; a refused station then names no pid.
  }
  return std::make_unique<PosixFolderLock>(fd);
}

std::string SignalName(int signal) {
  const char* name = strsignal(signal);
  return name != nullptr ? name : "";
}

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace odmtool
