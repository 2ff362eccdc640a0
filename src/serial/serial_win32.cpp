// Win32 half of CSerialComm: overlapped I/O behind calls that return only
// when their I/O has finished.
//
// The system's error is always read as ::GetLastError(): inside the class the
// bare name is CSerialComm::GetLastError, which returns m_dwLastError itself.
#include <windows.h>

#include <new>

#include "serial/CSerialComm.h"

struct SSerialPortImpl {
  HANDLE m_hPort = INVALID_HANDLE_VALUE;
  // No event-monitor thread is ever started; kept so that StopMonitor has
  // the shape of a port that could run one.
  HANDLE m_hMonitorThread = nullptr;
  DWORD m_dwMonitorThreadId = 0;
  DWORD m_dwEventMask = 0;
  // One record each, so that a read, a write and an event wait may be in
  // flight at once.
  OVERLAPPED m_ovRead{};
  OVERLAPPED m_ovWrite{};
  OVERLAPPED m_ovWait{};
};

namespace {

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

bool IsOpen(const SSerialPortImpl* pImpl) {
  return pImpl != nullptr && pImpl->m_hPort != INVALID_HANDLE_VALUE;
}

// Creates the three manual-reset events in the order read, write, wait.
// Returns 0, or the error of the first that failed; those made stay for the
// destructor.
DWORD CreatePortEvents(SSerialPortImpl* pImpl) {
  OVERLAPPED* apRecords[] = {&pImpl->m_ovRead, &pImpl->m_ovWrite, &pImpl->m_ovWait};
  for (OVERLAPPED* pRecord : apRecords) {
    pRecord->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (pRecord->hEvent == nullptr) {
      return ::GetLastError();
    }
  }
  return 0;
}

void ClosePortEvents(SSerialPortImpl* pImpl) {
  OVERLAPPED* apRecords[] = {&pImpl->m_ovRead, &pImpl->m_ovWrite, &pImpl->m_ovWait};
  for (OVERLAPPED* pRecord : apRecords) {
    if (pRecord->hEvent != nullptr) {
      CloseHandle(pRecord->hEvent);
      pRecord->hEvent = nullptr;
    }
  }
}

// The setting operations of the port that the job never calls itself; each
// returns 0 on success or the Win32 error.
DWORD SetQueueSizes(HANDLE hPort, DWORD dwInQueue, DWORD dwOutQueue) {
  return SetupComm(hPort, dwInQueue, dwOutQueue) ? 0 : ::GetLastError();
}

DWORD SetReadTimeouts(HANDLE hPort, DWORD dwInterval, DWORD dwMultiplier, DWORD dwConstant) {
  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(hPort, &timeouts)) {
    return ::GetLastError();
  }
  timeouts.ReadIntervalTimeout = dwInterval;
  timeouts.ReadTotalTimeoutMultiplier = dwMultiplier;
  timeouts.ReadTotalTimeoutConstant = dwConstant;
  return SetCommTimeouts(hPort, &timeouts) ? 0 : ::GetLastError();
}

DWORD SetWriteTimeouts(HANDLE hPort, DWORD dwMultiplier, DWORD dwConstant) {
  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(hPort, &timeouts)) {
    return ::GetLastError();
  }
  timeouts.WriteTotalTimeoutMultiplier = dwMultiplier;
  timeouts.WriteTotalTimeoutConstant = dwConstant;
  return SetCommTimeouts(hPort, &timeouts) ? 0 : ::GetLastError();
}

// Errors of I/O on an open handle that say the device has gone: a USB
// adapter unplugged under an open handle fails its I/O with one of these,
// and no later call on that handle will succeed.
constexpr DWORD kErrorNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE, missing from mingw's headers

bool IsGoneError(DWORD dwError) {
  switch (dwError) {
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILE_NOT_FOUND:
    case kErrorNoSuchDevice:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BROKEN_PIPE:
      return true;
    default:
      return false;
  }
}

// Waits for an overlapped transfer that went pending. Every failure of the
// wait is stored; a transfer the driver ends early (a time-out, an error)
// reports the bytes it moved.
DWORD FinishPending(SSerialPortImpl* pImpl, OVERLAPPED* pRecord, DWORD* pdwCommErrors,
                    uint32_t* pdwLastError) {
  DWORD dwDone = 0;
  for (;;) {
    if (GetOverlappedResult(pImpl->m_hPort, pRecord, &dwDone, TRUE)) {
      return dwDone;
    }
    *pdwLastError = ::GetLastError();
    if (*pdwLastError != ERROR_IO_INCOMPLETE) {
      break;
    }
  }
  COMSTAT status{};
  ClearCommError(pImpl->m_hPort, pdwCommErrors, &status);
  return dwDone;
}

}  // namespace

CSerialComm::CSerialComm() = default;

CSerialComm::CSerialComm(const char* pszPortName) {
  HANDLE hPort = CreateFileA(pszPortName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
  if (hPort == INVALID_HANDLE_VALUE) {
    m_dwLastError = ::GetLastError();
    return;
  }
  m_pImpl = new (std::nothrow) SSerialPortImpl;
  if (m_pImpl == nullptr) {
    CloseHandle(hPort);
    m_dwLastError = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  m_pImpl->m_hPort = hPort;
  m_dwLastError = CreatePortEvents(m_pImpl);
  if (m_dwLastError != 0) {
    m_dwSetupError = m_dwLastError;
    return;
  }
  // Applied in this order whatever each yields. The first failure is kept
  // (m_dwSetupError): a port left at other line settings, queue sizes or
  // time-outs (reads that wait, writes without a bound) cannot carry the
  // job, and must say so at its open rather than by a misleading failure
  // later.
  DWORD dwSetup = SetBaudRate(115200) ? 0 : m_dwLastError;
  if (!SetLineFormat(NOPARITY, 8, ONESTOPBIT) && dwSetup == 0) {
    dwSetup = m_dwLastError;
  }
  // MAXDWORD, 0, 0: a read returns at once with what has arrived, even
  // nothing. 0, 1000: every write gets 1000 ms in total, whatever its length.
  const DWORD adwSteps[] = {
      SetQueueSizes(hPort, 4096, 4096), SetReadTimeouts(hPort, MAXDWORD, 0, 0),
      SetWriteTimeouts(hPort, 0, 1000), SetCommMask(hPort, EV_RXCHAR) ? 0 : ::GetLastError()};
  for (DWORD dwError : adwSteps) {
    if (dwSetup == 0) {
      dwSetup = dwError;
    }
  }
  PurgeComm(hPort, kPurgeAll);
  m_dwSetupError = dwSetup;
  m_dwLastError = dwSetup;
}

CSerialComm::~CSerialComm() {
  if (IsOpen(m_pImpl)) {
    // StopMonitor: no monitor thread is ever started.
    m_dwLastError = 0;
    PurgeComm(m_pImpl->m_hPort, kPurgeAll);
    ClosePortEvents(m_pImpl);
    CloseHandle(m_pImpl->m_hPort);
  }
  delete m_pImpl;
  m_pImpl = nullptr;
}

int32_t CSerialComm::Read(void* pBuffer, int32_t nCount) {
  if (!IsOpen(m_pImpl)) {
    return 0;
  }
  COMSTAT status{};
  DWORD dwCommErrors = 0;
  if (!ClearCommError(m_pImpl->m_hPort, &dwCommErrors, &status)) {
    // The queue count is unknown (the device may have gone): read nothing.
    m_dwLastError = ::GetLastError();
    m_bDeviceGone = m_bDeviceGone || IsGoneError(m_dwLastError);
    return 0;
  }
  m_dwCommErrors = dwCommErrors;
  if (status.cbInQue < static_cast<DWORD>(INT32_MAX) &&
      static_cast<int32_t>(status.cbInQue) < nCount) {
    nCount = static_cast<int32_t>(status.cbInQue);
  }
  if (nCount <= 0) {
    return 0;
  }
  DWORD dwRead = 0;
  if (ReadFile(m_pImpl->m_hPort, pBuffer, static_cast<DWORD>(nCount), &dwRead,
               &m_pImpl->m_ovRead)) {
    return static_cast<int32_t>(dwRead);
  }
  m_dwLastError = ::GetLastError();
  DWORD dwFlags = 0;
  if (m_dwLastError == ERROR_IO_PENDING) {
    dwRead = FinishPending(m_pImpl, &m_pImpl->m_ovRead, &dwFlags, &m_dwLastError);
  } else {
    ClearCommError(m_pImpl->m_hPort, &dwFlags, &status);
    dwRead = 0;
  }
  m_dwCommErrors = dwFlags;
  m_bDeviceGone = m_bDeviceGone || IsGoneError(m_dwLastError);
  return static_cast<int32_t>(dwRead);
}

int32_t CSerialComm::Write(const void* pBuffer, int32_t nCount) {
  if (!IsOpen(m_pImpl) || nCount <= 0) {
    return 0;
  }
  DWORD dwWritten = 0;
  if (WriteFile(m_pImpl->m_hPort, pBuffer, static_cast<DWORD>(nCount), &dwWritten,
                &m_pImpl->m_ovWrite)) {
    return static_cast<int32_t>(dwWritten);
  }
  m_dwLastError = ::GetLastError();
  DWORD dwFlags = 0;
  if (m_dwLastError == ERROR_IO_PENDING) {
    dwWritten = FinishPending(m_pImpl, &m_pImpl->m_ovWrite, &dwFlags, &m_dwLastError);
  } else {
    COMSTAT status{};
    ClearCommError(m_pImpl->m_hPort, &dwFlags, &status);
  }
  m_dwCommErrors = dwFlags;
  m_bDeviceGone = m_bDeviceGone || IsGoneError(m_dwLastError);
  return static_cast<int32_t>(dwWritten);
}

int CSerialComm::DiscardInput() {
  if (!IsOpen(m_pImpl)) {
    return 0;
  }
  if (!PurgeComm(m_pImpl->m_hPort, PURGE_RXABORT | PURGE_RXCLEAR)) {
    m_dwLastError = ::GetLastError();
    m_bDeviceGone = m_bDeviceGone || IsGoneError(m_dwLastError);
    return 0;
  }
  return 1;
}

int CSerialComm::SetBaudRate(uint32_t dwBaudRate) {
  static_assert(sizeof(DCB) == 28, "DCB layout of the Win32 API");
  m_dwLastError = 0;
  if (!IsOpen(m_pImpl)) {
    m_dwLastError = ERROR_INVALID_HANDLE;
    return 0;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!GetCommState(m_pImpl->m_hPort, &dcb)) {
    m_dwLastError = ::GetLastError();
    return 0;
  }
  dcb.BaudRate = dwBaudRate;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fParity = 1;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  // The link carries binary frames escaped for 0x7E and 0x7D only. Settings
  // left by an earlier user of the device (under Wine: a pseudo-terminal's
  // default IXON) would swallow 0x11/0x13 as XON/XOFF, drop NUL bytes,
  // replace bytes with parity errors or ignore input while DSR is low.
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fNull = 0;
  dcb.fErrorChar = 0;
  dcb.fDsrSensitivity = 0;
  if (!SetCommState(m_pImpl->m_hPort, &dcb)) {
    m_dwLastError = ::GetLastError();
    return 0;
  }
  return 1;
}

int CSerialComm::SetLineFormat(uint8_t byParity, uint8_t byDataBits, uint8_t byStopBits) {
  m_dwLastError = 0;
  if (!IsOpen(m_pImpl)) {
    m_dwLastError = ERROR_INVALID_HANDLE;
    return 0;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!GetCommState(m_pImpl->m_hPort, &dcb)) {
    m_dwLastError = ::GetLastError();
    return 0;
  }
  dcb.fParity = 1;
  dcb.Parity = byParity;
  dcb.ByteSize = byDataBits;
  dcb.StopBits = byStopBits;
  if (!SetCommState(m_pImpl->m_hPort, &dcb)) {
    m_dwLastError = ::GetLastError();
    return 0;
  }
  return 1;
}

int CSerialComm::IsValid() const {
  return IsOpen(m_pImpl) && m_dwSetupError == 0 && m_dwLastError == 0 ? TRUE : FALSE;
}
