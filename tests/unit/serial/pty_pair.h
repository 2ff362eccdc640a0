// A pseudo-terminal pair for serial tests: the slave is the port under test,
// the test plays the phone on the master.
#ifndef ODM_TESTS_UNIT_SERIAL_PTY_PAIR_H
#define ODM_TESTS_UNIT_SERIAL_PTY_PAIR_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class PtyPair {
 public:
  // The slave starts in the kernel's default line mode with echo on, as a
  // freshly plugged device would; the port has to make it raw itself.
  PtyPair() {
    char szName[128] = {};
    if (openpty(&m_nMaster, &m_nSlave, szName, nullptr, nullptr) == 0) {
      m_strSlavePath = szName;
      fcntl(m_nMaster, F_SETFL, fcntl(m_nMaster, F_GETFL) | O_NONBLOCK);
    }
  }
  ~PtyPair() {
    CloseMaster();
    CloseSlave();
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool IsOpen() const { return m_nMaster >= 0; }
  int Master() const { return m_nMaster; }
  // The test's own slave descriptor: keeps the pair alive and lets the test
  // read back the terminal settings the port made.
  int Slave() const { return m_nSlave; }
  const std::string& SlavePath() const { return m_strSlavePath; }

  void CloseMaster() { CloseFd(&m_nMaster); }
  void CloseSlave() { CloseFd(&m_nSlave); }

  bool WriteMaster(const std::vector<uint8_t>& data) {
    return write(m_nMaster, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  }

  // Reads from the master until nWant bytes came or nothing arrived for
  // nQuietMs.
  std::vector<uint8_t> ReadMaster(size_t nWant, int nQuietMs = 2000) {
    std::vector<uint8_t> got;
    uint8_t buf[4096];
    while (got.size() < nWant) {
      pollfd pfd{m_nMaster, POLLIN, 0};
      if (poll(&pfd, 1, nQuietMs) <= 0) {
        break;
      }
      ssize_t n = read(m_nMaster, buf, sizeof(buf));
      if (n <= 0) {
        break;
      }
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

 private:
  static void CloseFd(int* pnFd) {
    if (*pnFd >= 0) {
      close(*pnFd);
      *pnFd = -1;
    }
  }

  int m_nMaster = -1;
  int m_nSlave = -1;
  std::string m_strSlavePath;
};

// Waits until at least nBytes wait in the input queue of the terminal fd
// (the kernel hands bytes across the pair asynchronously); false if they do
// not within five seconds.
inline bool WaitInputQueued(int nFd, int nBytes) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int nQueued = 0;
    if (ioctl(nFd, FIONREAD, &nQueued) != 0) {
      return false;
    }
    if (nQueued >= nBytes) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    usleep(1000);
  }
}

inline std::vector<uint8_t> Pattern(size_t nSize) {
  std::vector<uint8_t> data(nSize);
  for (size_t i = 0; i < nSize; ++i) {
    data[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  }
  return data;
}

#endif  // ODM_TESTS_UNIT_SERIAL_PTY_PAIR_H
