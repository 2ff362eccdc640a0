// Win32 half of CSerialComm: overlapped I/O behind calls that return only
// when their I/O has finished.
//
// The system's error is always read as ::GetLastError(): inside the class the
// bare name is CSerialComm::GetLastError, which returns m_dwLastError itself.
#include <windows.h>

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "serial/CSerialComm.h"
#include "serial/serial_win32.h"

// The driver reads into and writes from buffers of the port's own, never the
// caller's: a request the driver does not end in time is left to it with
// its record and buffer, which must outlive the caller's.
struct SPortBuffer {
  uint8_t* pbyData = nullptr;
  DWORD cbSize = 0;
};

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
  SPortBuffer m_readBuffer;
  SPortBuffer m_writeBuffer;
  // A request was cancelled and the driver did not end it: the records and
  // buffers above belong to the driver for good.
  bool m_bStranded = false;
};

const SSerialWin32Calls& SerialSystemCalls() {
  static const SSerialWin32Calls calls = {
      ::CreateFileA,  ::CloseHandle,         ::CreateEventA,        ::GetCommState,
      ::SetCommState, ::SetupComm,           ::GetCommTimeouts,     ::SetCommTimeouts,
      ::SetCommMask,  ::PurgeComm,           ::ClearCommError,      ::ReadFile,
      ::WriteFile,    ::GetOverlappedResult, ::WaitForSingleObject, ::CancelIoEx,
      ::Sleep,        ::WaitCommEvent,
  };
  return calls;
}

namespace {

const SSerialWin32Calls* g_pCalls = nullptr;

const SSerialWin32Calls& Api() { return g_pCalls != nullptr ? *g_pCalls : SerialSystemCalls(); }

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
    pRecord->hEvent = Api().pfnCreateEventA(nullptr, TRUE, FALSE, nullptr);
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
      Api().pfnCloseHandle(pRecord->hEvent);
      pRecord->hEvent = nullptr;
    }
  }
}

// The setting operations of the port that the job never calls itself; each
// returns 0 on success or the Win32 error.
DWORD SetQueueSizes(HANDLE hPort, DWORD dwInQueue, DWORD dwOutQueue) {
  return Api().pfnSetupComm(hPort, dwInQueue, dwOutQueue) ? 0 : ::GetLastError();
}

DWORD SetReadTimeouts(HANDLE hPort, DWORD dwInterval, DWORD dwMultiplier, DWORD dwConstant) {
  COMMTIMEOUTS timeouts{};
  if (!Api().pfnGetCommTimeouts(hPort, &timeouts)) {
    return ::GetLastError();
  }
  timeouts.ReadIntervalTimeout = dwInterval;
  timeouts.ReadTotalTimeoutMultiplier = dwMultiplier;
  timeouts.ReadTotalTimeoutConstant = dwConstant;
  return Api().pfnSetCommTimeouts(hPort, &timeouts) ? 0 : ::GetLastError();
}

DWORD SetWriteTimeouts(HANDLE hPort, DWORD dwMultiplier, DWORD dwConstant) {
  COMMTIMEOUTS timeouts{};
  if (!Api().pfnGetCommTimeouts(hPort, &timeouts)) {
    return ::GetLastError();
  }
  timeouts.WriteTotalTimeoutMultiplier = dwMultiplier;
  timeouts.WriteTotalTimeoutConstant = dwConstant;
  return Api().pfnSetCommTimeouts(hPort, &timeouts) ? 0 : ::GetLastError();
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

// Room for cb bytes in a buffer of the port's; false when none could be had.
bool EnsureRoom(SPortBuffer* pBuffer, DWORD cb) {
  if (pBuffer->cbSize >= cb) {
    return true;
  }
  uint8_t* pbyData = new (std::nothrow) uint8_t[cb];
  if (pbyData == nullptr) {
    return false;
  }
  delete[] pBuffer->pbyData;
  pBuffer->pbyData = pbyData;
  pBuffer->cbSize = cb;
  return true;
}

// Cancels a request that is still pending and waits for the driver to end
// it, within SERIAL_CANCEL_BOUND_MS. True when it ended (its record and
// buffer are free again); false when the driver kept it, which strands the
// port's records and buffers.
bool CancelAndCollect(SSerialPortImpl* pImpl, OVERLAPPED* pRecord, DWORD* pdwDone) {
  const SSerialWin32Calls& api = Api();
  api.pfnCancelIoEx(pImpl->m_hPort, pRecord);
  if (api.pfnWaitForSingleObject(pRecord->hEvent, SERIAL_CANCEL_BOUND_MS) != WAIT_OBJECT_0) {
    pImpl->m_bStranded = true;
    return false;
  }
  api.pfnGetOverlappedResult(pImpl->m_hPort, pRecord, pdwDone, FALSE);
  return true;
}

// Waits for an overlapped transfer that went pending. The driver is trusted
// for no longer than SERIAL_PENDING_BOUND_MS: some vendor CDC drivers do not
// enforce the write time-out, and a phone that stops reading would block the
// job for good. A transfer still pending then is cancelled and collected
// (within a bound, see CancelAndCollect) and counts as failed; the bytes the
// driver reports are returned. A transfer that ends normally clears the
// ERROR_IO_PENDING stored when it went pending; a failure is stored.
DWORD FinishPending(SSerialPortImpl* pImpl, OVERLAPPED* pRecord, DWORD* pdwCommErrors,
                    uint32_t* pdwLastError) {
  const SSerialWin32Calls& api = Api();
  DWORD dwDone = 0;
  if (api.pfnWaitForSingleObject(pRecord->hEvent, SERIAL_PENDING_BOUND_MS) != WAIT_OBJECT_0) {
    if (!CancelAndCollect(pImpl, pRecord, &dwDone)) {
      *pdwLastError = ERROR_OPERATION_ABORTED;
      return 0;
    }
    *pdwLastError = ERROR_TIMEOUT;
  } else if (api.pfnGetOverlappedResult(pImpl->m_hPort, pRecord, &dwDone, FALSE)) {
    *pdwLastError = 0;
    return dwDone;
  } else {
    *pdwLastError = ::GetLastError();
  }
  COMSTAT status{};
  api.pfnClearCommError(pImpl->m_hPort, pdwCommErrors, &status);
  return dwDone;
}

// Waits up to dwMs for the driver to report a received byte (EV_RXCHAR, the
// mask set at the open). The event wakes the caller as the byte lands,
// whatever the system's timer tick; only the time-out is rounded to it.
// Returns 0 when a byte came (or the wait ended some other normal way),
// ERROR_TIMEOUT when none did, or the error of a failed wait.
DWORD WaitForReceived(SSerialPortImpl* pImpl, DWORD dwMs) {
  const SSerialWin32Calls& api = Api();
  OVERLAPPED* pRecord = &pImpl->m_ovWait;
  pImpl->m_dwEventMask = 0;
  if (api.pfnWaitCommEvent(pImpl->m_hPort, &pImpl->m_dwEventMask, pRecord)) {
    return 0;
  }
  const DWORD dwError = ::GetLastError();
  if (dwError != ERROR_IO_PENDING) {
    return dwError;
  }
  DWORD dwDone = 0;
  if (api.pfnWaitForSingleObject(pRecord->hEvent, dwMs) == WAIT_OBJECT_0) {
    api.pfnGetOverlappedResult(pImpl->m_hPort, pRecord, &dwDone, FALSE);
    return 0;
  }
  return CancelAndCollect(pImpl, pRecord, &dwDone) ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED;
}

// Opens the port exclusively for overlapped I/O. Right after a phone
// re-enumerates, Windows often still holds the new port for probing and
// answers ERROR_ACCESS_DENIED: that is tried again for SERIAL_OPEN_RETRY_MS.
// Returns the handle, or INVALID_HANDLE_VALUE with the last open error in
// *pdwError.
HANDLE OpenPort(const char* pszPortName, uint32_t* pdwError) {
  const SSerialWin32Calls& api = Api();
  DWORD dwWaited = 0;
  for (;;) {
    HANDLE hPort = api.pfnCreateFileA(pszPortName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (hPort != INVALID_HANDLE_VALUE) {
      return hPort;
    }
    *pdwError = ::GetLastError();
    if (*pdwError != ERROR_ACCESS_DENIED || dwWaited >= SERIAL_OPEN_RETRY_MS) {
      return INVALID_HANDLE_VALUE;
    }
    api.pfnSleep(SERIAL_OPEN_RETRY_STEP_MS);
    dwWaited += SERIAL_OPEN_RETRY_STEP_MS;
  }
}

// The fields a binary link needs whatever the driver or the last program left
// in the DCB, also those that make SetCommState refuse the whole DCB.
void ReplaceInheritedFields(DCB* pDcb) {
  pDcb->DCBlength = sizeof(DCB);
  // Windows supports binary mode only; a driver may still report 0.
  pDcb->fBinary = 1;
  // Left set, a line error (common while a phone reboots behind a UART
  // adapter) fails every later request until ClearCommError.
  pDcb->fAbortOnError = 0;
  // Linux raises DTR on open; some CDC firmware stays silent without it.
  pDcb->fDtrControl = DTR_CONTROL_ENABLE;
  // The link carries binary frames escaped for 0x7E and 0x7D only. Settings
  // left by an earlier user of the device (under Wine: a pseudo-terminal's
  // default IXON) would swallow 0x11/0x13 as XON/XOFF, drop NUL bytes,
  // replace bytes with parity errors or ignore input while DSR is low.
  pDcb->fOutX = 0;
  pDcb->fInX = 0;
  pDcb->fNull = 0;
  pDcb->fErrorChar = 0;
  pDcb->fDsrSensitivity = 0;
  // Unused with software flow off, but the serial driver refuses a DCB whose
  // XON and XOFF characters are equal or whose limits exceed the queue.
  pDcb->XonChar = 0x11;
  pDcb->XoffChar = 0x13;
  pDcb->XonLim = static_cast<WORD>(SERIAL_QUEUE_SIZE / 8);
  pDcb->XoffLim = static_cast<WORD>(SERIAL_QUEUE_SIZE / 8);
  // Reserved bits: what a driver reports there is no setting to hand back.
  pDcb->fDummy2 = 0;
  pDcb->wReserved = 0;
}

// A setting operation on a port that is not open keeps the open's error,
// which says why (a missing port, one held by another program).
int NotOpenSetting(uint32_t* pdwLastError) {
  if (*pdwLastError == 0) {
    *pdwLastError = ERROR_INVALID_HANDLE;
  }
  return 0;
}

}  // namespace

DCB MakeLinkDcb(const DCB& dcbRead, DWORD dwBaudRate) {
  DCB dcb = dcbRead;
  dcb.BaudRate = dwBaudRate;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  // Parity checking stays on as the library has always set it: with no
  // parity bit on the line there is nothing to check, and with fErrorChar off
  // no byte is replaced, so it costs nothing; a line format with parity
  // (MakeFormatDcb) is then checked without a second setting.
  dcb.fParity = 1;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  ReplaceInheritedFields(&dcb);
  return dcb;
}

DCB MakeFormatDcb(const DCB& dcbRead, BYTE byParity, BYTE byDataBits, BYTE byStopBits) {
  DCB dcb = dcbRead;
  dcb.fParity = 1;
  dcb.Parity = byParity;
  dcb.ByteSize = byDataBits;
  dcb.StopBits = byStopBits;
  ReplaceInheritedFields(&dcb);
  return dcb;
}

void SetSerialWin32Calls(const SSerialWin32Calls* pCalls) { g_pCalls = pCalls; }

CSerialComm::CSerialComm() = default;

CSerialComm::CSerialComm(const char* pszPortName) {
  // The open's error stays in m_dwLastError: the setting operations that the
  // job calls next do not replace it on a port that is not open.
  HANDLE hPort = OpenPort(pszPortName, &m_dwLastError);
  if (hPort == INVALID_HANDLE_VALUE) {
    return;
  }
  m_pImpl = new (std::nothrow) SSerialPortImpl;
  if (m_pImpl == nullptr) {
    Api().pfnCloseHandle(hPort);
    m_dwLastError = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  m_pImpl->m_hPort = hPort;
  // A line error flagged before the open, with fAbortOnError left set, fails
  // every request, the DCB change that clears the flag included.
  DWORD dwCommErrors = 0;
  Api().pfnClearCommError(hPort, &dwCommErrors, nullptr);
  m_dwCommErrors = dwCommErrors;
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
  const DWORD adwSteps[] = {SetQueueSizes(hPort, SERIAL_QUEUE_SIZE, SERIAL_QUEUE_SIZE),
                            SetReadTimeouts(hPort, MAXDWORD, 0, 0),
                            SetWriteTimeouts(hPort, 0, 1000),
                            Api().pfnSetCommMask(hPort, EV_RXCHAR) ? 0 : ::GetLastError()};
  for (DWORD dwError : adwSteps) {
    if (dwSetup == 0) {
      dwSetup = dwError;
    }
  }
  Api().pfnPurgeComm(hPort, kPurgeAll);
  m_dwSetupError = dwSetup;
  m_dwLastError = dwSetup;
}

CSerialComm::~CSerialComm() {
  if (IsOpen(m_pImpl)) {
    // StopMonitor: no monitor thread is ever started.
    m_dwLastError = 0;
    Api().pfnPurgeComm(m_pImpl->m_hPort, kPurgeAll);
    // A stranded request still holds its event: closing the handle is safe
    // (the request keeps the event object), freeing its record is not.
    ClosePortEvents(m_pImpl);
    Api().pfnCloseHandle(m_pImpl->m_hPort);
  }
  if (m_pImpl != nullptr && m_pImpl->m_bStranded) {
    // The driver may still write the records and buffers: they stay until
    // the process ends.
    m_pImpl = nullptr;
    return;
  }
  if (m_pImpl != nullptr) {
    delete[] m_pImpl->m_readBuffer.pbyData;
    delete[] m_pImpl->m_writeBuffer.pbyData;
  }
  delete m_pImpl;
  m_pImpl = nullptr;
}

int32_t CSerialComm::Read(void* pBuffer, int32_t nCount) {
  if (!IsOpen(m_pImpl) || m_pImpl->m_bStranded) {
    return 0;
  }
  COMSTAT status{};
  DWORD dwCommErrors = 0;
  if (!Api().pfnClearCommError(m_pImpl->m_hPort, &dwCommErrors, &status)) {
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
  if (nCount <= 0 || !EnsureRoom(&m_pImpl->m_readBuffer, static_cast<DWORD>(nCount))) {
    return 0;
  }
  uint8_t* pbyData = m_pImpl->m_readBuffer.pbyData;
  DWORD dwRead = 0;
  if (!Api().pfnReadFile(m_pImpl->m_hPort, pbyData, static_cast<DWORD>(nCount), &dwRead,
                         &m_pImpl->m_ovRead)) {
    m_dwLastError = ::GetLastError();
    DWORD dwFlags = 0;
    if (m_dwLastError == ERROR_IO_PENDING) {
      dwRead = FinishPending(m_pImpl, &m_pImpl->m_ovRead, &dwFlags, &m_dwLastError);
    } else {
      Api().pfnClearCommError(m_pImpl->m_hPort, &dwFlags, &status);
      dwRead = 0;
    }
    m_dwCommErrors = dwFlags;
    m_bDeviceGone = m_bDeviceGone || m_pImpl->m_bStranded || IsGoneError(m_dwLastError);
  }
  if (m_pImpl->m_bStranded) {
    return 0;
  }
  if (dwRead > static_cast<DWORD>(nCount)) {
    dwRead = static_cast<DWORD>(nCount);
  }
  memcpy(pBuffer, pbyData, dwRead);
  return static_cast<int32_t>(dwRead);
}

int32_t CSerialComm::ReadWait(void* pBuffer, int32_t nCount, uint32_t dwTimeoutMs) {
  const uint64_t qwDeadline = PlatformNowMs() + dwTimeoutMs;
  for (;;) {
    const int32_t nRead = Read(pBuffer, nCount);
    if (nRead > 0 || !IsOpen(m_pImpl) || nCount <= 0 || m_bDeviceGone || m_pImpl->m_bStranded) {
      return nRead;
    }
    const uint32_t dwLeft = PlatformMsUntil(qwDeadline);
    if (dwLeft == 0) {
      return 0;
    }
    // A byte that came between the queue check and the wait is in the
    // driver's event history: the wait then ends at once. An event left
    // from bytes read already ends it too; the loop reads nothing and waits
    // again.
    const DWORD dwError = WaitForReceived(m_pImpl, dwLeft);
    if (dwError != 0 && dwError != ERROR_TIMEOUT) {
      m_dwLastError = dwError;
      m_bDeviceGone = m_bDeviceGone || m_pImpl->m_bStranded || IsGoneError(dwError);
      return 0;
    }
  }
}

int32_t CSerialComm::Write(const void* pBuffer, int32_t nCount) {
  if (!IsOpen(m_pImpl) || m_pImpl->m_bStranded || nCount <= 0) {
    return 0;
  }
  if (!EnsureRoom(&m_pImpl->m_writeBuffer, static_cast<DWORD>(nCount))) {
    m_dwLastError = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  memcpy(m_pImpl->m_writeBuffer.pbyData, pBuffer, static_cast<size_t>(nCount));
  DWORD dwWritten = 0;
  // This write's own outcome; m_dwLastError keeps an earlier failure when
  // the write went through at once.
  bool bStored = false;
  if (!Api().pfnWriteFile(m_pImpl->m_hPort, m_pImpl->m_writeBuffer.pbyData,
                          static_cast<DWORD>(nCount), &dwWritten, &m_pImpl->m_ovWrite)) {
    bStored = true;
    m_dwLastError = ::GetLastError();
    DWORD dwFlags = 0;
    if (m_dwLastError == ERROR_IO_PENDING) {
      dwWritten = FinishPending(m_pImpl, &m_pImpl->m_ovWrite, &dwFlags, &m_dwLastError);
    } else {
      COMSTAT status{};
      Api().pfnClearCommError(m_pImpl->m_hPort, &dwFlags, &status);
    }
    m_dwCommErrors = dwFlags;
    m_bDeviceGone = m_bDeviceGone || m_pImpl->m_bStranded || IsGoneError(m_dwLastError);
  }
  // The serial driver ends a write whose time-out ran out with
  // STATUS_TIMEOUT, a success status: the call succeeds with fewer bytes
  // written and no error of its own.
  if (dwWritten < static_cast<DWORD>(nCount) && (!bStored || m_dwLastError == 0)) {
    m_dwLastError = ERROR_TIMEOUT;
  }
  return static_cast<int32_t>(dwWritten);
}

int CSerialComm::DiscardInput() {
  if (!IsOpen(m_pImpl)) {
    return 0;
  }
  if (!Api().pfnPurgeComm(m_pImpl->m_hPort, PURGE_RXABORT | PURGE_RXCLEAR)) {
    m_dwLastError = ::GetLastError();
    m_bDeviceGone = m_bDeviceGone || IsGoneError(m_dwLastError);
    return 0;
  }
  return 1;
}

int CSerialComm::SetBaudRate(uint32_t dwBaudRate) {
  static_assert(sizeof(DCB) == 28, "DCB layout of the Win32 API");
  if (!IsOpen(m_pImpl)) {
    return NotOpenSetting(&m_dwLastError);
  }
  m_dwLastError = 0;
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!Api().pfnGetCommState(m_pImpl->m_hPort, &dcb)) {
    m_dwLastError = ::GetLastError();
    return 0;
  }
  dcb = MakeLinkDcb(dcb, dwBaudRate);
  if (!Api().pfnSetCommState(m_pImpl->m_hPort, &dcb)) {
    m_dwLastError = ::GetLastError();
    return 0;
  }
  return 1;
}

int CSerialComm::SetLineFormat(uint8_t byParity, uint8_t byDataBits, uint8_t byStopBits) {
  if (!IsOpen(m_pImpl)) {
    return NotOpenSetting(&m_dwLastError);
  }
  m_dwLastError = 0;
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!Api().pfnGetCommState(m_pImpl->m_hPort, &dcb)) {
    m_dwLastError = ::GetLastError();
    return 0;
  }
  dcb = MakeFormatDcb(dcb, byParity, byDataBits, byStopBits);
  if (!Api().pfnSetCommState(m_pImpl->m_hPort, &dcb)) {
    m_dwLastError = ::GetLastError();
    return 0;
  }
  return 1;
}

int CSerialComm::IsValid() const {
  return IsOpen(m_pImpl) && m_dwSetupError == 0 && m_dwLastError == 0 ? TRUE : FALSE;
}
