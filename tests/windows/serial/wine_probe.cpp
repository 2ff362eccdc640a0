// serial_probe.exe started under Wine and talked to one line at a time.
#include "windows/serial/wine_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kFirstStartTimeoutMs = 300000;

void CloseFd(int* pnFd) {
  if (*pnFd >= 0) {
    close(*pnFd);
    *pnFd = -1;
  }
}

}  // namespace

WineProbe::~WineProbe() {
  CloseFd(&m_nToProbe);  // end of input makes the probe exit
  if (m_pid > 0) {
    WaitExit(10000);
  }
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  CloseFd(&m_nFromProbe);
}

std::string WineProbe::Start(const std::string& strProbe, const std::string& strPrefix) {
  int anIn[2];
  int anOut[2];
  if (pipe2(anIn, O_CLOEXEC) != 0 || pipe2(anOut, O_CLOEXEC) != 0) {
    return "pipe failed";
  }
  std::string strScript = std::string(ODM_SOURCE_DIR) + "/scripts/wine-run.sh";
  // Everything the child needs is made before the fork: between fork and
  // exec only async-signal-safe calls are allowed.
  std::vector<std::string> env = {"WINEPREFIX=" + strPrefix, "WINEDEBUG=-all"};
  for (char** ppsz = environ; *ppsz != nullptr; ++ppsz) {
    if (strncmp(*ppsz, "WINEPREFIX=", 11) != 0 && strncmp(*ppsz, "WINEDEBUG=", 10) != 0) {
      env.emplace_back(*ppsz);
    }
  }
  std::vector<char*> envp;
  for (std::string& str : env) {
    envp.push_back(str.data());
  }
  envp.push_back(nullptr);
  const char* apszArgv[] = {"bash", strScript.c_str(), strProbe.c_str(), nullptr};
  // Wine's services inherit the error stream of the wine that starts them and
  // outlive it; a test runner waiting for the end of this test's output would
  // hang on them, so the probe gets none of ours.
  int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  m_pid = fork();
  if (m_pid == 0) {
    dup2(anIn[0], STDIN_FILENO);
    dup2(anOut[1], STDOUT_FILENO);
    dup2(nNull, STDERR_FILENO);
    execve("/bin/bash", const_cast<char* const*>(apszArgv), envp.data());
    _exit(127);
  }
  close(anIn[0]);
  close(anOut[1]);
  close(nNull);
  m_nToProbe = anIn[1];
  m_nFromProbe = anOut[0];
  if (m_pid < 0) {
    return "fork failed";
  }
  std::string strGreeting = ReadLine(kFirstStartTimeoutMs);
  return strGreeting == "ready" ? "" : "probe did not greet, said '" + strGreeting + "'";
}

std::string WineProbe::Send(const std::string& strCommand, int nTimeoutMs) {
  std::string strLine = strCommand + "\n";
  if (write(m_nToProbe, strLine.data(), strLine.size()) != static_cast<ssize_t>(strLine.size())) {
    return "";
  }
  return ReadLine(nTimeoutMs);
}

int WineProbe::Quit() {
  if (Send("quit") != "quit") {
    return -1;
  }
  CloseFd(&m_nToProbe);
  return WaitExit(30000);
}

std::string WineProbe::ReadLine(int nTimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
  for (;;) {
    size_t nEnd = m_strPending.find('\n');
    if (nEnd != std::string::npos) {
      std::string strLine = m_strPending.substr(0, nEnd);
      m_strPending.erase(0, nEnd + 1);
      if (!strLine.empty() && strLine.back() == '\r') {
        strLine.pop_back();  // the Windows C runtime writes CR LF
      }
      return strLine;
    }
    auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                     deadline - std::chrono::steady_clock::now())
                     .count();
    pollfd pfd{m_nFromProbe, POLLIN, 0};
    if (nLeft <= 0 || poll(&pfd, 1, static_cast<int>(nLeft)) <= 0) {
      return "";
    }
    char buf[4096];
    ssize_t n = read(m_nFromProbe, buf, sizeof(buf));
    if (n <= 0) {
      return "";
    }
    m_strPending.append(buf, static_cast<size_t>(n));
  }
}

int WineProbe::WaitExit(int nTimeoutMs) {
  for (int nWaited = 0; nWaited <= nTimeoutMs; nWaited += 10) {
    int nStatus = 0;
    pid_t r = waitpid(m_pid, &nStatus, WNOHANG);
    if (r == m_pid) {
      m_pid = -1;
      return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128;
    }
    if (r < 0) {
      m_pid = -1;
      return -1;
    }
    usleep(10000);
  }
  return -1;
}
