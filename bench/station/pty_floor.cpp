/*
 * Times bare request/answer round trips over pseudo-terminals, with nothing else in the path.
 * PtyExchangeFloorSeconds opens one raw pty per host, forks a child per host that runs Ask on its
 * slave end, then closes its own copies of the slaves so that each master hangs up once its child
 * exits. The parent answers on the masters, either through Answer on a thread per port or through
 * AnswerAll on one thread for all. It reaps every child before joining the answerers and reports
 * steady-clock seconds only when every child exited with status zero.
 */
#include "pty_floor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace bench {
namespace {

// An erase request and its answer, as long as the job's.
const unsigned char kRequest[9] = {0x7E, 0x21, 0x4A, 0x08, 0x00, 0x00, 0x79, 0xA8, 0x7E};
const unsigned char kAnswer[5] = {0x7E, 0x22, 0x68, 0xF2, 0x7E};

struct Line {
  int master = -1;
  int slave = -1;
};

// On failure, whatever ends were already opened stay in the Line, and the caller closes every end
// that is not -1.
bool Open(Line* line) {
  line->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128];
  if (line->master < 0 || grantpt(line->master) != 0 || unlockpt(line->master) != 0 ||
      ptsname_r(line->master, name, sizeof(name)) != 0) {
    return false;
  }
  line->slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios tio{};
  if (line->slave < 0 || tcgetattr(line->slave, &tio) != 0) return false;
  // Raw mode turns off echo and line editing, so the master reads exactly the bytes the child
  // wrote.
  cfmakeraw(&tio);
  return tcsetattr(line->slave, TCSANOW, &tio) == 0;
}

// One request at a time, as the host sends them: a read is a request.
void Answer(int master, int exchanges) {
  unsigned char buffer[256];
  for (int served = 0; served < exchanges;) {
    pollfd fd{master, POLLIN, 0};
    // A hang-up: the host ended (or failed) before its last request.
    if (ppoll(&fd, 1, nullptr, nullptr) < 0 || (fd.revents & POLLHUP) != 0) return;
    // Any read that returns bytes counts as one request, so a 9-byte request read whole gets one
    // answer.
    if (read(master, buffer, sizeof(buffer)) > 0) {
      if (write(master, kAnswer, sizeof(kAnswer)) != sizeof(kAnswer)) return;
      ++served;
    }
  }
}

// Every port from one thread: each wake-up answers all hosts that asked.
// Until every host has ended (its line hangs up), however it ended.
void AnswerAll(const std::vector<int>& masters) {
  std::vector<pollfd> fds;
  fds.reserve(masters.size());
  for (int master : masters) fds.push_back({master, POLLIN, 0});
  size_t open = fds.size();
  unsigned char buffer[256];
  while (open > 0 && ppoll(fds.data(), fds.size(), nullptr, nullptr) >= 0) {
    for (pollfd& fd : fds) {
      // Setting the descriptor to -1 makes ppoll ignore it, so each hung-up port is counted off
      // once.
      if ((fd.revents & POLLHUP) != 0) {
        fd.fd = -1;
        --open;
      } else if ((fd.revents & POLLIN) != 0 && read(fd.fd, buffer, sizeof(buffer)) > 0 &&
                 write(fd.fd, kAnswer, sizeof(kAnswer)) != sizeof(kAnswer)) {
        return;
      }
    }
  }
}

[[noreturn]] void Ask(const std::vector<Line>& lines, size_t mine, int exchanges) {
  // Only its own end stays open here, so that each line hangs up when its
  // host ends.
  for (size_t i = 0; i < lines.size(); ++i) {
    close(lines[i].master);
    if (i != mine) close(lines[i].slave);
  }
  const int slave = lines[mine].slave;
  unsigned char buffer[256];
  // The next request goes out only after an answer has come back, so each host has at most one
  // exchange in flight.
  for (int i = 0; i < exchanges;) {
    // A nonzero exit makes the parent's allDone false, and the run then reports -1.
    if (write(slave, kRequest, sizeof(kRequest)) != sizeof(kRequest)) _exit(1);
    pollfd fd{slave, POLLIN, 0};
    if (ppoll(&fd, 1, nullptr, nullptr) < 0) _exit(1);
    if (read(slave, buffer, sizeof(buffer)) > 0) ++i;
  }
  _exit(0);
}

}  // namespace

double PtyExchangeFloorSeconds(int hosts, int exchangesEach, Answerer answerer) {
  std::vector<Line> lines(static_cast<size_t>(hosts));
  bool ok = true;
  for (Line& line : lines) ok = ok && Open(&line);
  double seconds = -1;
  if (ok) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (size_t i = 0; i < lines.size(); ++i) {
      const pid_t pid = fork();
      // The child never returns from Ask. A failed fork adds no pid, so children falls short and
      // no answerer starts.
      if (pid == 0) Ask(lines, i, exchangesEach);
      if (pid > 0) children.push_back(pid);
    }
    // Without closing these copies, no master would see a hang-up and AnswerAll would never end.
    for (Line& line : lines) {
      close(line.slave);
      line.slave = -1;
    }
    std::vector<std::thread> answerers;
    if (children.size() == lines.size() && answerer == Answerer::kThreadPerPort) {
      for (const Line& line : lines) answerers.emplace_back(Answer, line.master, exchangesEach);
    } else if (children.size() == lines.size()) {
      std::vector<int> masters;
      masters.reserve(lines.size());
      for (const Line& line : lines) masters.push_back(line.master);
      answerers.emplace_back(AnswerAll, masters);
    }
    bool allDone = children.size() == lines.size();
    for (pid_t pid : children) {
      int status = 0;
      // With no answerer, the children would wait forever for answers, so they are killed and the
      // run counts as failed.
      if (answerers.empty()) kill(pid, SIGKILL);
      allDone = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                allDone;
    }
    for (std::thread& t : answerers) t.join();
    if (allDone) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  for (const Line& line : lines) {
    if (line.slave >= 0) close(line.slave);
    if (line.master >= 0) close(line.master);
  }
  return seconds;
}

}  // namespace bench
