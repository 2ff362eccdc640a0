// A scripted serial driver behind CSerialComm's table of Win32 calls. It
// plays what real drivers do and Wine does not: refusing a DCB the way the
// Windows serial driver does, failing every request after a line error while
// fAbortOnError is set, holding a port for probing, never ending a transfer
// whose time-out it does not enforce, ending a timed-out write with
// STATUS_TIMEOUT (a success with fewer bytes), and not completing a
// cancelled request at all. Its clock (dwNowMs, for PlatformSetClockHook)
// moves only by the time-outs its event waits run out.
#ifndef ODM_TESTS_WIN32_SERIAL_FAKE_COMM_H
#define ODM_TESTS_WIN32_SERIAL_FAKE_COMM_H

#include <windows.h>

#include <string>
#include <vector>

#include "serial/serial_win32.h"

enum class FakeTransfer {
  kAtOnce,             // completes inside ReadFile/WriteFile
  kPendsAndEnds,       // goes pending, its event is signalled at once
  kNeverEnds,          // goes pending and stays so until cancelled
  kAtOnceShort,        // completes at once, successfully, with half the bytes
  kPendsAndEndsShort,  // goes pending, then succeeds with half the bytes
  kIgnoresCancel,      // goes pending and stays so, cancelled or not
};

struct FakeDriver {
  // The open: CreateFileA fails with these errors in turn, then with
  // dwForeverError if bOpenFailsForever, else it opens.
  std::vector<DWORD> openErrors;
  bool bOpenFailsForever = false;
  DWORD dwForeverError = 0;
  int nOpenAttempts = 0;
  DWORD dwSleptMs = 0;

  // The driver's state.
  DCB dcb{};                          // as GetCommState reports it
  DWORD dwQueue = SERIAL_QUEUE_SIZE;  // input queue size the limits must fit
  bool bLineError = false;            // an error flagged and not yet cleared
  int nClearCommErrors = 0;
  std::vector<DCB> setDcbs;  // every DCB SetCommState accepted
  DWORD dwInQueue = 0;       // cbInQue reported

  // Transfers.
  FakeTransfer write = FakeTransfer::kAtOnce;
  FakeTransfer read = FakeTransfer::kAtOnce;
  // WaitCommEvent: with bytesOnWait > 0 they arrive (cbInQue) and the wait
  // ends at once; otherwise it goes pending as waitKind says.
  FakeTransfer waitKind = FakeTransfer::kNeverEnds;
  DWORD dwBytesOnWait = 0;
  DWORD dwNowMs = 0;
  // What the driver was handed last: the buffer of a read or write and the
  // record of any request.
  const void* pLastBuffer = nullptr;
  OVERLAPPED* pLastRecord = nullptr;
  DWORD dwWaitAskedMs = 0;  // the time-out of the last event wait
  int nCancels = 0;
  bool bCollectedAfterCancel = false;
  bool bBlockedOnUnfinished = false;  // a blocking wait on a transfer that never ends
  std::vector<std::string> calls;     // names in call order
};

// The one driver the fake calls act on; ResetFake starts a new one.
FakeDriver& Fake();
FakeDriver& ResetFake();

// The table to hand to SetSerialWin32Calls.
const SSerialWin32Calls& FakeCalls();

#endif  // ODM_TESTS_WIN32_SERIAL_FAKE_COMM_H
