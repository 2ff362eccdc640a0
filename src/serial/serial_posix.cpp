// POSIX half of CSerialComm: a termios device opened non-blocking, so that
// Read is a poll of what has arrived and Write can keep its 1000 ms bound.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <new>

#include "platform/platform.h"
#include "serial/CSerialComm.h"
#include "serial/port_path.h"
#include "serial/serial_posix_impl.h"

namespace {

constexpr int kWriteTimeoutMs = 1000;

// Longest single poll of ReadWait. faketime speeds up the clock and the
// sleeps of a run of the shipped library from outside, but not every
// system's poll time-out with them: a long wait is cut into slices after
// each of which the clock is read again.
constexpr uint32_t kPollSliceMs = 20;

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepOneMs() {
  timespec ts{0, 1000000};
  nanosleep(&ts, nullptr);
}

void SleepMicroseconds(long nUs) {
  timespec ts{0, nUs * 1000L};
  nanosleep(&ts, nullptr);
}

// Opens the device for this object alone. TIOCEXCL keeps other users out but
// not root; the advisory lock also stops a second holder running as root.
uint32_t OpenExclusive(const char* pszPath, int* pnFd) {
  int nFd = open(pszPath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (nFd < 0) {
    return static_cast<uint32_t>(errno);
  }
  if (!isatty(nFd)) {
    close(nFd);
    return ENOTTY;
  }
  if (flock(nFd, LOCK_EX | LOCK_NB) != 0) {
    uint32_t dwError = errno == EWOULDBLOCK ? EBUSY : static_cast<uint32_t>(errno);
    close(nFd);
    return dwError;
  }
  if (ioctl(nFd, TIOCEXCL) != 0) {
    uint32_t dwError = static_cast<uint32_t>(errno);
    close(nFd);
    return dwError;
  }
  *pnFd = nFd;
  return 0;
}

// The exclusive flag outlives the close on a pseudo-terminal whose other
// side stays open, and would lock out the next non-root user.
void CloseExclusive(int nFd) {
  (void)tcflush(nFd, TCIOFLUSH);
  (void)ioctl(nFd, TIOCNXCL);
  (void)flock(nFd, LOCK_UN);
  close(nFd);
}

// Waits until the driver has sent what it holds or the deadline passes.
// Returns the bytes still queued then; those are discarded, so that the
// caller's count is what went out on the line. No call wakes on an empty
// output queue: it is looked at again after a pause that starts at 20 us
// and doubles up to 1 ms, so a fast line (a USB phone, a pseudo-terminal)
// is seen drained within microseconds and a slow UART costs a look a
// millisecond.
int WaitForDrain(int nFd, int64_t nDeadlineMs) {
  long nPauseUs = 20;
  for (;;) {
    int nQueued = 0;
    if (ioctl(nFd, TIOCOUTQ, &nQueued) != 0 || nQueued <= 0) {
      return 0;
    }
    if (NowMs() >= nDeadlineMs) {
      (void)tcflush(nFd, TCOFLUSH);
      return nQueued;
    }
    SleepMicroseconds(nPauseUs);
    nPauseUs = nPauseUs < 500 ? nPauseUs * 2 : 1000;
  }
}

// Errors of a read or write that say the device itself has gone: a
// hung-up line (the other end of a pseudo-terminal closed, a USB adapter
// unplugged) fails with EIO; a removed device node with ENXIO or ENODEV.
bool IsGoneError(int nError) { return nError == EIO || nError == ENXIO || nError == ENODEV; }

// A hung-up terminal can also read as plain end of file, which a terminal
// in non-blocking raw mode also returns when nothing has come: poll tells
// the two apart.
bool IsHungUp(int nFd) {
  pollfd pfd{nFd, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Waits until the descriptor has something to read (or reports a hang-up)
// or dwMs pass, whichever comes first.
// True when the descriptor has bytes, a hang-up or an error to report.
bool WaitReadable(int nFd, uint32_t dwMs) {
  const uint64_t qwUs = PlatformWaitLimitUs(dwMs);
  const timespec limit{static_cast<time_t>(qwUs / 1000000U),
                       static_cast<long>(qwUs % 1000000U) * 1000L};
  pollfd pfd{nFd, POLLIN, 0};
  return ppoll(&pfd, 1, &limit, nullptr) > 0;
}

}  // namespace

CSerialComm::CSerialComm() = default;

CSerialComm::CSerialComm(const char* pszPortName) {
  char szPath[PATH_MAX];
  int nFd = -1;
  m_dwLastError = ResolveSerialPortPath(pszPortName, szPath, sizeof(szPath));
  if (m_dwLastError == 0) {
    m_dwLastError = OpenExclusive(szPath, &nFd);
  }
  if (m_dwLastError != 0) {
    return;
  }
  m_pImpl = new (std::nothrow) SSerialPortImpl;
  if (m_pImpl == nullptr) {
    CloseExclusive(nFd);
    m_dwLastError = ENOMEM;
    return;
  }
  m_pImpl->nFd = nFd;
  // The first failing step is kept, also past the job's own settings: a
  // port that could not be put into raw mode or onto the line settings must
  // not look valid.
  uint32_t dwError = SerialApplyRawMode(nFd);
  if (!SetBaudRate(115200) && dwError == 0) {
    dwError = m_dwLastError;
  }
  if (!SetLineFormat(SERIAL_NOPARITY, 8, SERIAL_ONESTOPBIT) && dwError == 0) {
    dwError = m_dwLastError;
  }
  // Whatever the phone sent before the open belongs to an earlier exchange.
  if (tcflush(nFd, TCIOFLUSH) != 0 && dwError == 0) {
    dwError = static_cast<uint32_t>(errno);
  }
  m_dwLastError = dwError;
  m_dwSetupError = dwError;
}

CSerialComm::~CSerialComm() {
  if (m_pImpl != nullptr) {
    CloseExclusive(m_pImpl->nFd);
    delete m_pImpl;
    m_pImpl = nullptr;
  }
}

int32_t CSerialComm::Read(void* pBuffer, int32_t nCount) {
  if (m_pImpl == nullptr || nCount <= 0) {
    return 0;
  }
  for (;;) {
    ssize_t nRead = read(m_pImpl->nFd, pBuffer, static_cast<size_t>(nCount));
    if (nRead > 0) {
      return static_cast<int32_t>(nRead);
    }
    if (nRead == 0) {
      if (IsHungUp(m_pImpl->nFd)) {
        m_dwLastError = EIO;
        m_bDeviceGone = true;
      }
      return 0;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      m_dwLastError = static_cast<uint32_t>(errno);  // EIO after a hang-up
      m_bDeviceGone = m_bDeviceGone || IsGoneError(errno);
    }
    return 0;
  }
}

// The poll comes first: an answer is read by it and one read, and silence
// costs no read that could only come back empty (on a raw line such a read
// returns 0 and needs one more call to tell a hang-up from no bytes).
int32_t CSerialComm::ReadWait(void* pBuffer, int32_t nCount, uint32_t dwTimeoutMs) {
  if (m_pImpl == nullptr || nCount <= 0 || m_bDeviceGone) {
    return Read(pBuffer, nCount);
  }
  const uint64_t qwDeadline = PlatformNowMs() + dwTimeoutMs;
  // The first wait needs no second look at the clock: all of it is left.
  for (uint32_t dwLeft = dwTimeoutMs;; dwLeft = PlatformMsUntil(qwDeadline)) {
    if (WaitReadable(m_pImpl->nFd, dwLeft < kPollSliceMs ? dwLeft : kPollSliceMs)) {
      const int32_t nRead = Read(pBuffer, nCount);
      if (nRead > 0 || m_bDeviceGone) {
        return nRead;
      }
    }
    if (dwLeft == 0) {
      return 0;
    }
  }
}

int32_t CSerialComm::Write(const void* pBuffer, int32_t nCount) {
  if (m_pImpl == nullptr || nCount <= 0) {
    return 0;
  }
  const int nFd = m_pImpl->nFd;
  const int64_t nDeadlineMs = NowMs() + kWriteTimeoutMs;
  const uint8_t* pbyData = static_cast<const uint8_t*>(pBuffer);
  int32_t nDone = 0;
  bool bWaited = false;
  while (nDone < nCount) {
    ssize_t nWritten = write(nFd, pbyData + nDone, static_cast<size_t>(nCount - nDone));
    if (nWritten > 0) {
      nDone += static_cast<int32_t>(nWritten);
      bWaited = false;
      continue;
    }
    if (nWritten < 0 && errno == EINTR) {
      continue;
    }
    if (nWritten < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      m_dwLastError = static_cast<uint32_t>(errno);  // EIO after a hang-up
      m_bDeviceGone = m_bDeviceGone || IsGoneError(errno);
      return nDone;
    }
    int64_t nLeftMs = nDeadlineMs - NowMs();
    if (nLeftMs <= 0) {
      m_dwLastError = ETIMEDOUT;
      return nDone;
    }
    // A pseudo-terminal can report room that the next write still refuses;
    // the short sleep keeps that case from spinning.
    if (bWaited) {
      SleepOneMs();
    }
    pollfd pfd{nFd, POLLOUT, 0};
    (void)poll(&pfd, 1, static_cast<int>(nLeftMs));
    bWaited = true;
  }
  int nQueued = WaitForDrain(nFd, nDeadlineMs);
  if (nQueued > 0) {
    m_dwLastError = ETIMEDOUT;
    nDone -= nQueued < nDone ? nQueued : nDone;
  }
  return nDone;
}

int CSerialComm::DiscardInput() {
  if (m_pImpl == nullptr) {
    return 0;
  }
  if (tcflush(m_pImpl->nFd, TCIFLUSH) != 0) {
    m_dwLastError = static_cast<uint32_t>(errno);
    return 0;
  }
  return 1;
}
