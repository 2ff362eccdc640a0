// Inside the Win32 half of CSerialComm: the line settings as a pure function
// over a DCB, and the table of Win32 calls the port makes, which a test may
// replace with a scripted fake to play drivers that cannot be had here (one
// that never ends a write, one that refuses a DCB).
#ifndef ODM_SERIAL_SERIAL_WIN32_H
#define ODM_SERIAL_SERIAL_WIN32_H

#include <windows.h>

#include <cstdint>

// Driver queue sizes asked for at the open; the XON/XOFF limits must fit them.
constexpr DWORD SERIAL_QUEUE_SIZE = 4096;

// How long a read or write that went pending may take before it is cancelled:
// a little above the 1000 ms write time-out, which some vendor drivers do not
// enforce themselves.
constexpr DWORD SERIAL_PENDING_BOUND_MS = 1500;

// How long a cancelled request is waited for. A driver that has not ended it
// by then may never do so (cancellation is not guaranteed of every USB-serial
// driver): the port is then taken as gone, and the request's OVERLAPPED
// record and buffer are kept for as long as the process runs, since the
// driver may still write them.
constexpr DWORD SERIAL_CANCEL_BOUND_MS = 500;

// How long a port that answers ERROR_ACCESS_DENIED is tried again: right after
// a phone re-enumerates Windows often still holds it for probing.
constexpr DWORD SERIAL_OPEN_RETRY_MS = 2000;
constexpr DWORD SERIAL_OPEN_RETRY_STEP_MS = 100;

// The DCB to set, given the one read from the driver: the baud rate and 8-N-1
// without CTS/DSR output flow control and with RTS on, and every field that a
// driver or an earlier program may have left in a state that breaks a binary
// link or makes SetCommState refuse the DCB replaced (see the definition).
DCB MakeLinkDcb(const DCB& dcbRead, DWORD dwBaudRate);

// The DCB to set for a line format change: parity, data bits and stop bits
// from the arguments, the same inherited fields replaced as above.
DCB MakeFormatDcb(const DCB& dcbRead, BYTE byParity, BYTE byDataBits, BYTE byStopBits);

// Every Win32 call the port makes, by the API's own signatures.
struct SSerialWin32Calls {
  decltype(&::CreateFileA) pfnCreateFileA;
  decltype(&::CloseHandle) pfnCloseHandle;
  decltype(&::CreateEventA) pfnCreateEventA;
  decltype(&::GetCommState) pfnGetCommState;
  decltype(&::SetCommState) pfnSetCommState;
  decltype(&::SetupComm) pfnSetupComm;
  decltype(&::GetCommTimeouts) pfnGetCommTimeouts;
  decltype(&::SetCommTimeouts) pfnSetCommTimeouts;
  decltype(&::SetCommMask) pfnSetCommMask;
  decltype(&::PurgeComm) pfnPurgeComm;
  decltype(&::ClearCommError) pfnClearCommError;
  decltype(&::ReadFile) pfnReadFile;
  decltype(&::WriteFile) pfnWriteFile;
  decltype(&::GetOverlappedResult) pfnGetOverlappedResult;
  decltype(&::WaitForSingleObject) pfnWaitForSingleObject;
  decltype(&::CancelIoEx) pfnCancelIoEx;
  decltype(&::Sleep) pfnSleep;
  decltype(&::WaitCommEvent) pfnWaitCommEvent;
};

// The system's own calls.
const SSerialWin32Calls& SerialSystemCalls();

// Replaces the calls of every port object; null restores the system's. For
// tests only: set it while no port object exists, from one thread.
void SetSerialWin32Calls(const SSerialWin32Calls* pCalls);

#endif  // ODM_SERIAL_SERIAL_WIN32_H
