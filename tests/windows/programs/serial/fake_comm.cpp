// The scripted serial driver behind CSerialComm's table of Win32 calls
// (what it plays is told in fake_comm.h).
#include "windows/programs/serial/fake_comm.h"

#include <cstring>
#include <map>

namespace {

// A fixed handle value that nothing dereferences; the fake calls ignore the handle they are
// passed.
HANDLE const kPort = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7000));

// One request that went pending, kept under its OVERLAPPED address. bCancelled is set by
// CancelIoEx, and bIgnoresCancel keeps the request pending even then.
struct Transfer {
  DWORD dwBytes = 0;
  bool bEnded = false;
  bool bCancelled = false;
  bool bIgnoresCancel = false;
};

// A new pending request on the same record replaces the old entry. g_nextEvent is not reset by
// ResetFake, so event handles stay distinct across tests.
std::map<OVERLAPPED*, Transfer> g_transfers;
uintptr_t g_nextEvent = 0x8000;

// A function-local static, so there is one driver per process.
FakeDriver& Driver() {
  static FakeDriver driver;
  return driver;
}

void Note(const char* pszName) { Driver().calls.emplace_back(pszName); }

// The Windows serial driver completes every request but the status query
// with an error while a line error is flagged and fAbortOnError is set.
bool Aborting() {
  // Both flags are needed. FakeClearCommError never checks this and clears bLineError, which is
  // the only way out of the aborting state.
  if (Driver().bLineError && Driver().dcb.fAbortOnError) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return true;
  }
  return false;
}

HANDLE WINAPI FakeCreateFileA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  Note("CreateFileA");
  FakeDriver& d = Driver();
  // Every call counts. With openErrors of three ERROR_ACCESS_DENIED, calls 0 to 2 fail, call 3
  // returns kPort, and nOpenAttempts ends at 4.
  int nAttempt = d.nOpenAttempts++;
  if (static_cast<size_t>(nAttempt) < d.openErrors.size()) {
    SetLastError(d.openErrors[static_cast<size_t>(nAttempt)]);
    return INVALID_HANDLE_VALUE;
  }
  if (d.bOpenFailsForever) {
    SetLastError(d.dwForeverError);
    return INVALID_HANDLE_VALUE;
  }
  return kPort;
}

BOOL WINAPI FakeCloseHandle(HANDLE) {
  Note("CloseHandle");
  return TRUE;
}

// These events are never signalled. FakeWaitForSingleObject only compares them with the hEvent of
// pending records.
HANDLE WINAPI FakeCreateEventA(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) {
  return reinterpret_cast<HANDLE>(g_nextEvent++);
}

BOOL WINAPI FakeGetCommState(HANDLE, LPDCB pDcb) {
  Note("GetCommState");
  if (Aborting()) {
    return FALSE;
  }
  *pDcb = Driver().dcb;
  return TRUE;
}

BOOL WINAPI FakeSetCommState(HANDLE, LPDCB pDcb) {
  Note("SetCommState");
  FakeDriver& d = Driver();
  if (Aborting()) {
    return FALSE;
  }
  // The checks of the Windows serial driver's handflow and special-character
  // requests.
  if (pDcb->XonChar == pDcb->XoffChar || pDcb->XonLim > d.dwQueue || pDcb->XoffLim > d.dwQueue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  d.dcb = *pDcb;
  d.setDcbs.push_back(*pDcb);
  return TRUE;
}

BOOL WINAPI FakeSetupComm(HANDLE, DWORD dwInQueue, DWORD) {
  Note("SetupComm");
  if (Aborting()) {
    return FALSE;
  }
  // Only the input queue size is kept, as the bound for XonLim and XoffLim.
  Driver().dwQueue = dwInQueue;
  return TRUE;
}

BOOL WINAPI FakeGetCommTimeouts(HANDLE, LPCOMMTIMEOUTS pTimeouts) {
  if (Aborting()) {
    return FALSE;
  }
  *pTimeouts = COMMTIMEOUTS{};
  return TRUE;
}

BOOL WINAPI FakeSetCommTimeouts(HANDLE, LPCOMMTIMEOUTS) { return Aborting() ? FALSE : TRUE; }

BOOL WINAPI FakeSetCommMask(HANDLE, DWORD) { return Aborting() ? FALSE : TRUE; }

BOOL WINAPI FakePurgeComm(HANDLE, DWORD) {
  Note("PurgeComm");
  return Aborting() ? FALSE : TRUE;
}

BOOL WINAPI FakeClearCommError(HANDLE, LPDWORD pdwErrors, LPCOMSTAT pStatus) {
  Note("ClearCommError");
  FakeDriver& d = Driver();
  // Counted on every call, whether or not an error was flagged.
  ++d.nClearCommErrors;
  if (pdwErrors != nullptr) {
    *pdwErrors = d.bLineError ? CE_FRAME : 0;
  }
  if (pStatus != nullptr) {
    *pStatus = COMSTAT{};
    pStatus->cbInQue = d.dwInQueue;
  }
  // From here Aborting() is false even with fAbortOnError still set.
  d.bLineError = false;
  return TRUE;
}

BOOL StartTransfer(FakeTransfer kind, DWORD dwCount, LPDWORD pdwDone, LPOVERLAPPED pOv) {
  // Recorded before the abort check, so a refused request still shows its record.
  Driver().pLastRecord = pOv;
  if (Aborting()) {
    return FALSE;
  }
  // An at-once kind fills *pdwDone (64 asked gives 64, or 32 for the short kind) and creates no
  // entry. Any earlier entry for the same record stays.
  if (kind == FakeTransfer::kAtOnce || kind == FakeTransfer::kAtOnceShort) {
    *pdwDone = kind == FakeTransfer::kAtOnce ? dwCount : dwCount / 2;
    return TRUE;
  }
  Transfer& t = g_transfers[pOv];
  t = Transfer{};
  t.bEnded = kind == FakeTransfer::kPendsAndEnds || kind == FakeTransfer::kPendsAndEndsShort;
  t.bIgnoresCancel = kind == FakeTransfer::kIgnoresCancel;
  // For example, with dwCount 64: kPendsAndEnds reports 64, kPendsAndEndsShort 32, and the kinds
  // that stay pending 0.
  t.dwBytes = kind == FakeTransfer::kPendsAndEnds        ? dwCount
              : kind == FakeTransfer::kPendsAndEndsShort ? dwCount / 2
                                                         : 0;
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL WINAPI FakeReadFile(HANDLE, LPVOID pBuffer, DWORD dwCount, LPDWORD pdwDone, LPOVERLAPPED pOv) {
  Note("ReadFile");
  Driver().pLastBuffer = pBuffer;
  // The whole asked length is filled, even for a short read, so the bytes delivered read as 0x5A.
  memset(pBuffer, 0x5A, dwCount);
  return StartTransfer(Driver().read, dwCount, pdwDone, pOv);
}

BOOL WINAPI FakeWriteFile(HANDLE, LPCVOID pBuffer, DWORD dwCount, LPDWORD pdwDone,
                          LPOVERLAPPED pOv) {
  Note("WriteFile");
  Driver().pLastBuffer = pBuffer;
  return StartTransfer(Driver().write, dwCount, pdwDone, pOv);
}

// Checks run in this order: an unknown record gives ERROR_INVALID_PARAMETER, an ended one
// succeeds, and an honoured cancel gives ERROR_OPERATION_ABORTED. A blocking wait gives
// ERROR_GEN_FAILURE, and otherwise the result is ERROR_IO_INCOMPLETE.
BOOL WINAPI FakeGetOverlappedResult(HANDLE, LPOVERLAPPED pOv, LPDWORD pdwDone, BOOL bWait) {
  Note("GetOverlappedResult");
  FakeDriver& d = Driver();
  auto it = g_transfers.find(pOv);
  if (it == g_transfers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Transfer& t = it->second;
  *pdwDone = t.dwBytes;
  if (t.bEnded) {
    return TRUE;
  }
  if (t.bCancelled && !t.bIgnoresCancel) {
    d.bCollectedAfterCancel = true;
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  if (bWait) {
    // A real call would never return: note it and fail so the test ends.
    d.bBlockedOnUnfinished = true;
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  SetLastError(ERROR_IO_INCOMPLETE);
  return FALSE;
}

DWORD WINAPI FakeWaitForSingleObject(HANDLE hEvent, DWORD dwMs) {
  Note("WaitForSingleObject");
  FakeDriver& d = Driver();
  // The longest wait asked: the bound on a pending transfer, not the
  // shorter one on its cancellation.
  d.dwWaitAskedMs = dwMs > d.dwWaitAskedMs ? dwMs : d.dwWaitAskedMs;
  // Only the first record whose hEvent matches decides the result. A wait that is not satisfied
  // advances dwNowMs by its full time-out; this is the only place the fake clock moves. For
  // example, a 250 ms ReadWait on silence leaves dwNowMs at 250.
  for (auto& entry : g_transfers) {
    if (entry.first->hEvent == hEvent) {
      const Transfer& t = entry.second;
      if (t.bEnded || (t.bCancelled && !t.bIgnoresCancel)) {
        return WAIT_OBJECT_0;
      }
      d.dwNowMs += dwMs;
      return WAIT_TIMEOUT;
    }
  }
  return WAIT_FAILED;
}

// Counted even when it fails. There is nothing to cancel once a request has ended or if it never
// went pending.
BOOL WINAPI FakeCancelIoEx(HANDLE, LPOVERLAPPED pOv) {
  Note("CancelIoEx");
  ++Driver().nCancels;
  auto it = g_transfers.find(pOv);
  if (it == g_transfers.end() || it->second.bEnded) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  it->second.bCancelled = true;
  return TRUE;
}

// Returns at once and only adds to dwSleptMs; dwNowMs does not move.
VOID WINAPI FakeSleep(DWORD dwMs) { Driver().dwSleptMs += dwMs; }

BOOL WINAPI FakeWaitCommEvent(HANDLE, LPDWORD pdwMask, LPOVERLAPPED pOv) {
  Note("WaitCommEvent");
  FakeDriver& d = Driver();
  // The bytes arrive once: cbInQue takes them, the wait ends with EV_RXCHAR and no entry is made.
  // The next wait goes pending as waitKind says.
  if (d.dwBytesOnWait > 0) {
    d.dwInQueue = d.dwBytesOnWait;
    d.dwBytesOnWait = 0;
    *pdwMask = EV_RXCHAR;
    return TRUE;
  }
  DWORD dwDone = 0;
  return StartTransfer(d.waitKind, 0, &dwDone, pOv);
}

}  // namespace

FakeDriver& Fake() { return Driver(); }

FakeDriver& ResetFake() {
  // Forgets every pending record and restores all FakeDriver defaults, including dwQueue =
  // SERIAL_QUEUE_SIZE.
  g_transfers.clear();
  Driver() = FakeDriver{};
  return Driver();
}

const SSerialWin32Calls& FakeCalls() {
  // The table is filled in order, so each fake must sit at the position of its member in
  // SSerialWin32Calls.
  static const SSerialWin32Calls calls = {
      FakeCreateFileA,  FakeCloseHandle,         FakeCreateEventA,        FakeGetCommState,
      FakeSetCommState, FakeSetupComm,           FakeGetCommTimeouts,     FakeSetCommTimeouts,
      FakeSetCommMask,  FakePurgeComm,           FakeClearCommError,      FakeReadFile,
      FakeWriteFile,    FakeGetOverlappedResult, FakeWaitForSingleObject, FakeCancelIoEx,
      FakeSleep,        FakeWaitCommEvent,
  };
  return calls;
}
