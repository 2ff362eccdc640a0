// Win32 half of the platform layer.
#include <windows.h>
// mmsystem.h needs the types of windows.h.
#include <mmsystem.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace {

std::atomic<const char*> g_pszModulePathOverride{nullptr};

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which older SDK headers lack.
constexpr DWORD kHighResolutionTimer = 0x00000002;

struct SThreadStart {
  PFN_JobThread pfn;
  void* pArg;
  HMODULE hModule;  // the worker's reference to the module its code lies in
};

DWORD WINAPI ThreadTrampoline(LPVOID pRaw) noexcept {
  SThreadStart start = *static_cast<SThreadStart*>(pRaw);
  delete static_cast<SThreadStart*>(pRaw);
  start.pfn(start.pArg);
  // Drops the reference and ends the thread in one call, so that no code of
  // the module runs after it may have been unmapped.
  FreeLibraryAndExitThread(start.hModule, 0);
  return 0;
}

// The library's own paths are UTF-8 (see platform.h); a path of 259 bytes
// has at most 259 UTF-16 units.
constexpr int kWidePathSize = 2 * MAX_PATH;

bool WidePath(const char* pszPath, wchar_t* pwszPath) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pszPath, -1, pwszPath, kWidePathSize) >
         0;
}

bool Utf8FromWide(const wchar_t* pwsz, int nUnits, char* pszPath, size_t cbPath) {
  if (cbPath == 0 || cbPath > static_cast<size_t>(INT32_MAX)) {
    return false;
  }
  if (nUnits == 0) {
    pszPath[0] = '\0';
    return true;
  }
  // A lone surrogate names no character: refused, not replaced.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, pwsz, nUnits, pszPath,
                              static_cast<int>(cbPath - 1), nullptr, nullptr);
  if (n <= 0) {
    return false;
  }
  pszPath[n] = '\0';
  return true;
}

bool WriteWhole(HANDLE hFile, const char* pData, size_t cb, DWORD* pdwError) {
  while (cb > 0) {
    DWORD dwChunk = cb > 0x10000000 ? 0x10000000 : static_cast<DWORD>(cb);
    DWORD dwWritten = 0;
    if (!WriteFile(hFile, pData, dwChunk, &dwWritten, nullptr) || dwWritten == 0) {
      *pdwError = GetLastError();
      if (*pdwError == 0) {
        *pdwError = ERROR_WRITE_FAULT;
      }
      return false;
    }
    pData += dwWritten;
    cb -= dwWritten;
  }
  return true;
}

}  // namespace

bool PlatformStartThread(PFN_JobThread pfn, void* pArg) {
  // A host may FreeLibrary the DLL while a job runs. The worker holds a
  // reference of its own, taken before the thread exists, so the code it
  // runs stays mapped until the job has ended.
  HMODULE hModule = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCSTR>(&ThreadTrampoline), &hModule)) {
    return false;
  }
  // No exception may leave here: the job's entry point reports a thread that
  // could not be started as a job not started.
  auto* pStart = new (std::nothrow) SThreadStart{pfn, pArg, hModule};
  if (pStart == nullptr) {
    FreeLibrary(hModule);
    return false;
  }
  HANDLE hThread = CreateThread(nullptr, 0, ThreadTrampoline, pStart, 0, nullptr);
  if (hThread == nullptr) {
    delete pStart;
    FreeLibrary(hModule);
    return false;
  }
  // The library never waits for the worker and keeps no handle.
  CloseHandle(hThread);
  return true;
}

// Sleep() ends on the system timer tick, 15.625 ms by default, and
// timeBeginPeriod(1) is not honoured for a minimized program on Windows 11:
// a 100 ms pause would last 109 ms. A high-resolution waitable timer
// (Windows 10 version 1803 and later) is not bound to the tick. Where the
// system does not know the flag the timer is not created and Sleep()
// serves; the wait is bounded, so that a timer that never fires costs a
// second and not the job.
void PlatformRealSleep(uint32_t dwMilliseconds) {
  HANDLE hTimer = dwMilliseconds == 0
                      ? nullptr
                      : CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer,
                                               TIMER_MODIFY_STATE | SYNCHRONIZE);
  if (hTimer == nullptr) {
    Sleep(dwMilliseconds);
    return;
  }
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(dwMilliseconds) * 10000;  // relative, in 100 ns
  if (SetWaitableTimer(hTimer, &due, 0, nullptr, nullptr, FALSE)) {
    WaitForSingleObject(hTimer, dwMilliseconds + 1000U);
  } else {
    Sleep(dwMilliseconds);
  }
  CloseHandle(hTimer);
}

// QueryPerformanceCounter, not GetTickCount64: the tick count moves in steps
// of the timer tick (15.625 ms by default), too coarse for a 100 ms quiet
// time. The counter cannot fail on Windows XP and later.
uint64_t PlatformRealNowMs() {
  static const uint64_t s_qwFrequency = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint64_t>(frequency.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const uint64_t qwCount = static_cast<uint64_t>(counter.QuadPart);
  return qwCount / s_qwFrequency * 1000U + qwCount % s_qwFrequency * 1000U / s_qwFrequency;
}

void PlatformLocalTime(SLocalTime* pTime) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  pTime->nYear = st.wYear;
  pTime->nMonth = st.wMonth;
  pTime->nDay = st.wDay;
  pTime->nHour = st.wHour;
  pTime->nMinute = st.wMinute;
  pTime->nSecond = st.wSecond;
}

uint32_t PlatformThreadId() { return GetCurrentThreadId(); }

void PlatformSetModulePathOverride(const char* pszPath) {
  g_pszModulePathOverride.store(pszPath, std::memory_order_release);
}

bool PlatformModulePath(char* pszBuffer, size_t cbBuffer) {
  const char* pszOverride = g_pszModulePathOverride.load(std::memory_order_acquire);
  if (pszOverride != nullptr) {
    int n = snprintf(pszBuffer, cbBuffer, "%s", pszOverride);
    return n > 0 && static_cast<size_t>(n) < cbBuffer;
  }
  // The module this function lies in: the DLL, or the executable in tests.
  HMODULE hModule = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&PlatformModulePath), &hModule)) {
    return false;
  }
  // Wide: the ANSI form of a folder with characters outside the code page
  // holds '?' in their place and names no file.
  wchar_t wszPath[kWidePathSize];
  DWORD n = GetModuleFileNameW(hModule, wszPath, kWidePathSize);
  // A path that fills the buffer was cut: refuse it rather than use a shorter one.
  return n > 0 && n < static_cast<DWORD>(kWidePathSize) &&
         Utf8FromWide(wszPath, static_cast<int>(n), pszBuffer, cbBuffer);
}

char PlatformPathSeparator() { return '\\'; }

void PlatformErrorText(uint32_t dwError, char* pszText, size_t cbText) {
  if (cbText == 0) {
    return;
  }
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           dwError, 0, pszText, static_cast<DWORD>(cbText), nullptr);
  if (n == 0) {
    snprintf(pszText, cbText, "unknown error");
    return;
  }
  // System texts end in CR LF, and some hold one mid-way.
  for (char* p = pszText; *p != '\0'; ++p) {
    *p = *p == '\r' || *p == '\n' ? ' ' : *p;
  }
  size_t nLength = strlen(pszText);
  while (nLength > 0 && pszText[nLength - 1] == ' ') {
    pszText[--nLength] = '\0';
  }
}

bool PlatformPathFromUtf16(const uint16_t* pUnits, size_t nUnits, char* pszPath, size_t cbPath) {
  if (nUnits > static_cast<size_t>(kWidePathSize)) {
    return false;
  }
  return Utf8FromWide(reinterpret_cast<const wchar_t*>(pUnits), static_cast<int>(nUnits), pszPath,
                      cbPath);
}

bool PlatformPathFromAnsi(const uint16_t* pBytes, size_t nBytes, char* pszPath, size_t cbPath) {
  if (nBytes == 0) {
    return Utf8FromWide(L"", 0, pszPath, cbPath);
  }
  if (nBytes > static_cast<size_t>(kWidePathSize)) {
    return false;
  }
  char szAnsi[kWidePathSize];
  for (size_t i = 0; i < nBytes; ++i) {
    szAnsi[i] = static_cast<char>(pBytes[i]);
  }
  // A byte with no character in the code page is refused, not replaced.
  wchar_t wszPath[kWidePathSize];
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, szAnsi, static_cast<int>(nBytes),
                              wszPath, kWidePathSize);
  return n > 0 && Utf8FromWide(wszPath, n, pszPath, cbPath);
}

FILE* PlatformOpenOwnFile(const char* pszPath) {
  wchar_t wszPath[kWidePathSize];
  return WidePath(pszPath, wszPath) ? _wfopen(wszPath, L"rb") : nullptr;
}

int64_t PlatformTellFile(FILE* pFile) { return _ftelli64(pFile); }

int PlatformSeekFile(FILE* pFile, int64_t nOffset, int nOrigin) {
  return _fseeki64(pFile, nOffset, nOrigin);
}

FILE* PlatformOpenRegularFile(const char* pszPath) {
  // Decide before the C library opens anything: fopen of a pipe name waits
  // for its server, and device names (NUL, COM1, CON) open as endless
  // streams. Only a file on disk (not a folder) goes on.
  HANDLE hFile = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  bool bRegular = GetFileType(hFile) == FILE_TYPE_DISK &&
                  GetFileInformationByHandle(hFile, &info) &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (!bRegular) {
    CloseHandle(hFile);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(hFile), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(hFile);
    return nullptr;
  }
  FILE* pFile = _fdopen(fd, "rb");
  if (pFile == nullptr) {
    _close(fd);
  }
  return pFile;
}

uint32_t PlatformAppendToFile(const char* pszPath, const char* pData, size_t cb) {
  wchar_t wszPath[kWidePathSize];
  if (!WidePath(pszPath, wszPath)) {
    return ERROR_INVALID_NAME;
  }
  // Appending only, sharing reads, writes and deletes: every write goes to
  // the end of the file as one piece with no seek (also past 4 GB), and a
  // viewer, a second process logging to the same file, or a program that
  // holds the file with DELETE access (an editor that saves by renaming, a
  // log shipper) neither blocks the job nor is blocked by it.
  HANDLE hFile =
      CreateFileW(wszPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    DWORD dwError = GetLastError();
    return dwError != 0 ? dwError : ERROR_OPEN_FAILED;
  }
  DWORD dwError = 0;
  WriteWhole(hFile, pData, cb, &dwError);
  CloseHandle(hFile);
  return dwError;
}

bool PlatformAppendMayPass(uint32_t dwError) {
  // Errors of the name itself stay; all else (a holder that denies writing,
  // a file being deleted, a full disk, a share gone for a moment) may pass.
  switch (dwError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
      return false;
    default:
      return true;
  }
}

namespace {

// VERSION.dll and WINMM.dll are not among Windows' known DLLs: imported by
// name, they would be looked for in the host program's folder first, and a
// planted copy there would run inside the host. So the library imports
// neither; it loads them from the system folder alone when first needed.
HMODULE LoadSystemLibrary(const char* pszName) {
  HMODULE hModule = LoadLibraryExA(pszName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (hModule == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    // A Windows without the search flags (7 before KB2533623): the same
    // folder by its full path.
    char szPath[MAX_PATH];
    UINT cch = GetSystemDirectoryA(szPath, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH) {
      return nullptr;
    }
    int n = snprintf(szPath + cch, MAX_PATH - cch, "\\%s", pszName);
    if (n <= 0 || static_cast<UINT>(n) >= MAX_PATH - cch) {
      return nullptr;
    }
    hModule = LoadLibraryExA(szPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return hModule;
}

// GetProcAddress's result as the function's own type (through the one
// function type GCC lets every function pointer pass through).
template <typename PFN>
PFN SystemFunction(HMODULE hModule, const char* pszName) {
  if (hModule == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, pszName)));
}

// The module's name through the wide calls (see platform.h); the block they
// read is the one the ANSI query takes (the A calls are made on them).
struct SVersionApi {
  decltype(&GetFileVersionInfoSizeW) pfnSize;
  decltype(&GetFileVersionInfoW) pfnGet;
  decltype(&VerQueryValueA) pfnQuery;
};

// Loaded once, on the first job's version read; null entries when
// version.dll cannot be loaded, which reads as a missing version resource.
const SVersionApi& VersionApi() {
  static const SVersionApi api = [] {
    HMODULE hVersion = LoadSystemLibrary("version.dll");
    return SVersionApi{
        SystemFunction<decltype(&GetFileVersionInfoSizeW)>(hVersion, "GetFileVersionInfoSizeW"),
        SystemFunction<decltype(&GetFileVersionInfoW)>(hVersion, "GetFileVersionInfoW"),
        SystemFunction<decltype(&VerQueryValueA)>(hVersion, "VerQueryValueA")};
  }();
  return api;
}

struct STimerApi {
  decltype(&timeBeginPeriod) pfnBegin;
  decltype(&timeEndPeriod) pfnEnd;
};

// Without winmm.dll the polls keep the default timer resolution.
const STimerApi& TimerApi() {
  static const STimerApi api = [] {
    HMODULE hWinmm = LoadSystemLibrary("winmm.dll");
    return STimerApi{SystemFunction<decltype(&timeBeginPeriod)>(hWinmm, "timeBeginPeriod"),
                     SystemFunction<decltype(&timeEndPeriod)>(hWinmm, "timeEndPeriod")};
  }();
  return api;
}

}  // namespace

uint32_t PlatformVersionInfoSize(const char* pszPath) {
  const SVersionApi& api = VersionApi();
  if (api.pfnSize == nullptr) {
    return 0;
  }
  wchar_t wszPath[kWidePathSize];
  DWORD dwHandle = 0;
  return WidePath(pszPath, wszPath) ? api.pfnSize(wszPath, &dwHandle) : 0;
}

bool PlatformGetVersionInfo(const char* pszPath, uint32_t cbBlock, void* pBlock) {
  const SVersionApi& api = VersionApi();
  wchar_t wszPath[kWidePathSize];
  return api.pfnGet != nullptr && WidePath(pszPath, wszPath) &&
         api.pfnGet(wszPath, 0, cbBlock, pBlock) != FALSE;
}

bool PlatformVerQueryValue(const void* pBlock, const char* pszSubBlock, const void** ppValue,
                           uint32_t* pcbValue) {
  const SVersionApi& api = VersionApi();
  LPVOID pValue = nullptr;
  UINT cbValue = 0;
  if (api.pfnQuery == nullptr || !api.pfnQuery(pBlock, pszSubBlock, &pValue, &cbValue)) {
    return false;
  }
  *ppValue = pValue;
  *pcbValue = cbValue;
  return true;
}

void PlatformBeginFineTimer() {
  const STimerApi& api = TimerApi();
  if (api.pfnBegin != nullptr) {
    api.pfnBegin(1);
  }
}

void PlatformEndFineTimer() {
  const STimerApi& api = TimerApi();
  if (api.pfnEnd != nullptr) {
    api.pfnEnd(1);
  }
}
