// Line settings of the POSIX port, in the shape of the Win32 DCB operations.
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

#include "serial/CSerialComm.h"
#include "serial/serial_posix_impl.h"

namespace {

struct SBaudCode {
  uint32_t dwBaudRate;
  speed_t nSpeed;
};

const SBaudCode kBaudCodes[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool LookUpSpeed(uint32_t dwBaudRate, speed_t* pSpeed) {
  for (const SBaudCode& code : kBaudCodes) {
    if (code.dwBaudRate == dwBaudRate) {
      *pSpeed = code.nSpeed;
      return true;
    }
  }
  return false;
}

bool LookUpDataBits(uint8_t byDataBits, tcflag_t* pSize) {
  switch (byDataBits) {
    case 5:
      *pSize = CS5;
      return true;
    case 6:
      *pSize = CS6;
      return true;
    case 7:
      *pSize = CS7;
      return true;
    case 8:
      *pSize = CS8;
      return true;
    default:
      return false;
  }
}

// Win32 parity codes: 0 none, 1 odd, 2 even, 3 mark, 4 space.
bool LookUpParity(uint8_t byParity, tcflag_t* pFlags) {
  switch (byParity) {
    case 0:
      *pFlags = 0;
      return true;
    case 1:
      *pFlags = PARENB | PARODD;
      return true;
    case 2:
      *pFlags = PARENB;
      return true;
    case 3:
      *pFlags = PARENB | CMSPAR | PARODD;
      return true;
    case 4:
      *pFlags = PARENB | CMSPAR;
      return true;
    default:
      return false;
  }
}

// Win32 stop bit codes: 0 one, 1 one and a half, 2 two. termios has no one
// and a half.
bool LookUpStopBits(uint8_t byStopBits, tcflag_t* pFlags) {
  switch (byStopBits) {
    case 0:
      *pFlags = 0;
      return true;
    case 2:
      *pFlags = CSTOPB;
      return true;
    default:
      return false;
  }
}

uint32_t ErrnoOr(uint32_t dwFallback) {
  return errno != 0 ? static_cast<uint32_t>(errno) : dwFallback;
}

}  // namespace

uint32_t SerialApplyRawMode(int nFd) {
  termios tio{};
  if (tcgetattr(nFd, &tio) != 0) {
    return ErrnoOr(EIO);
  }
  // A reopened pseudo-terminal comes back in line mode with echo on, so
  // every open sets all of this afresh.
  cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cflag |= CREAD | CLOCAL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(nFd, TCSANOW, &tio) != 0) {
    return ErrnoOr(EIO);
  }
  return 0;
}

int CSerialComm::SetBaudRate(uint32_t dwBaudRate) {
  m_dwLastError = 0;
  termios tio{};
  speed_t nSpeed = B0;
  if (m_pImpl == nullptr) {
    m_dwLastError = EBADF;
  } else if (!LookUpSpeed(dwBaudRate, &nSpeed)) {
    m_dwLastError = EINVAL;
  } else if (tcgetattr(m_pImpl->nFd, &tio) != 0) {
    m_dwLastError = ErrnoOr(EIO);
  } else {
    cfsetispeed(&tio, nSpeed);
    cfsetospeed(&tio, nSpeed);
    // Like the Win32 half: 8 data bits, no parity, one stop bit, no CTS/DSR
    // output flow control, alongside the speed.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    if (tcsetattr(m_pImpl->nFd, TCSANOW, &tio) != 0) {
      m_dwLastError = ErrnoOr(EIO);
    }
    // RTS held on. A pseudo-terminal has no modem lines and refuses this,
    // which is no fault of the port.
    int nBits = TIOCM_RTS;
    (void)ioctl(m_pImpl->nFd, TIOCMBIS, &nBits);
  }
  return m_dwLastError == 0 ? 1 : 0;
}

int CSerialComm::SetLineFormat(uint8_t byParity, uint8_t byDataBits, uint8_t byStopBits) {
  m_dwLastError = 0;
  termios tio{};
  tcflag_t nSize = 0;
  tcflag_t nParity = 0;
  tcflag_t nStop = 0;
  if (m_pImpl == nullptr) {
    m_dwLastError = EBADF;
  } else if (!LookUpParity(byParity, &nParity) || !LookUpDataBits(byDataBits, &nSize) ||
             !LookUpStopBits(byStopBits, &nStop)) {
    m_dwLastError = EINVAL;
  } else if (tcgetattr(m_pImpl->nFd, &tio) != 0) {
    m_dwLastError = ErrnoOr(EIO);
  } else {
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_cflag |= nSize | nParity | nStop;
    if (nParity != 0) {
      tio.c_iflag |= INPCK;
    } else {
      tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    }
    if (tcsetattr(m_pImpl->nFd, TCSANOW, &tio) != 0) {
      m_dwLastError = ErrnoOr(EIO);
    }
  }
  return m_dwLastError == 0 ? 1 : 0;
}

int CSerialComm::IsValid() const {
  return m_pImpl != nullptr && m_dwSetupError == 0 && m_dwLastError == 0 ? 1 : 0;
}
