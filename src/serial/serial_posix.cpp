// POSIX half of CSerialComm (termios). First cut: a port that never opens.
#include "serial/CSerialComm.h"

#include <cerrno>

struct SSerialPortImpl {
  int nFd = -1;
};

CSerialComm::CSerialComm() = default;

CSerialComm::CSerialComm(const char* pszPortName) {
  (void)pszPortName;
  m_dwLastError = ENOENT;
}

CSerialComm::~CSerialComm() { delete m_pImpl; }

int32_t CSerialComm::Read(void* pBuffer, int32_t nCount) {
  (void)pBuffer;
  (void)nCount;
  return 0;
}

int32_t CSerialComm::Write(const void* pBuffer, int32_t nCount) {
  (void)pBuffer;
  (void)nCount;
  return 0;
}

int CSerialComm::SetBaudRate(uint32_t dwBaudRate) {
  (void)dwBaudRate;
  m_dwLastError = EBADF;
  return 0;
}

int CSerialComm::SetLineFormat(uint8_t byParity, uint8_t byDataBits, uint8_t byStopBits) {
  (void)byParity;
  (void)byDataBits;
  (void)byStopBits;
  m_dwLastError = EBADF;
  return 0;
}

int CSerialComm::IsValid() const { return m_pImpl != nullptr && m_dwLastError == 0 ? 1 : 0; }
