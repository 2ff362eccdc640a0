// A program started in the background with its stdout and stderr on a pipe,
// read line by line as it runs: for tests that must act on what a program
// says while it runs (send it Ctrl-C, kill its child).
#ifndef ODM_TESTS_SUPPORT_SPAWN_H
#define ODM_TESTS_SUPPORT_SPAWN_H

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

class Spawned {
 public:
  // command: run by sh as `exec env COMMAND`, so that the pid is the program's.
  explicit Spawned(const std::string& command) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      execl("/bin/sh", "sh", "-c", ("exec env " + command).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Spawned() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Finish();
    }
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // The next whole line (without its newline); false at the end of the
  // output or after timeout.
  bool NextLine(std::string& line, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t end = output_.find('\n', consumed_);
      if (end != std::string::npos) {
        line = output_.substr(consumed_, end - consumed_);
        consumed_ = end + 1;
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline || !ReadSome()) return false;
    }
  }

  // Reads until the output holds text; false at its end or after timeout.
  bool ReadUntil(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome()) return false;
    }
    return true;
  }

  // Reads the output to its end and reaps the program: its exit code, or
  // -1 when a signal ended it.
  int Finish() {
    while (ReadSome()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // False at the end of the output.
  bool ReadSome() {
    if (fd_ < 0) return false;
    pollfd fd = {fd_, POLLIN, 0};
    if (poll(&fd, 1, 100) == 0) return true;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof(buffer));
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::string output_;
  size_t consumed_ = 0;
};

#endif  // ODM_TESTS_SUPPORT_SPAWN_H
