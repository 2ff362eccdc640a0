// Win32 half of the platform layer.
#include <windows.h>
// mmsystem.h needs the types of windows.h.
#include <mmsystem.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace {

std::atomic<const char*> g_pszModulePathOverride{nullptr};

struct SThreadStart {
  PFN_JobThread pfn;
  void* pArg;
  HMODULE hModule;  // the worker's reference to the module its code lies in
};

DWORD WINAPI ThreadTrampoline(LPVOID pRaw) {
  SThreadStart start = *static_cast<SThreadStart*>(pRaw);
  delete static_cast<SThreadStart*>(pRaw);
  start.pfn(start.pArg);
  // Drops the reference and ends the thread in one call, so that no code of
  // the module runs after it may have been unmapped.
  FreeLibraryAndExitThread(start.hModule, 0);
  return 0;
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
  auto* pStart = new SThreadStart{pfn, pArg, hModule};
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

void PlatformRealSleep(uint32_t dwMilliseconds) { Sleep(dwMilliseconds); }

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
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&PlatformModulePath), &hModule)) {
    return false;
  }
  DWORD n = GetModuleFileNameA(hModule, pszBuffer, static_cast<DWORD>(cbBuffer));
  // A path that fills the buffer was cut: refuse it rather than use a shorter one.
  return n > 0 && n < cbBuffer;
}

char PlatformPathSeparator() { return '\\'; }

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

bool PlatformAppendToFile(const char* pszPath, const char* pData, size_t cb) {
  HANDLE hFile = CreateFileA(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    return false;
  }
  SetFilePointer(hFile, 0, nullptr, FILE_END);
  DWORD dwWritten = 0;
  WriteFile(hFile, pData, static_cast<DWORD>(cb), &dwWritten, nullptr);
  CloseHandle(hFile);
  return true;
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

struct SVersionApi {
  decltype(&GetFileVersionInfoSizeA) pfnSize;
  decltype(&GetFileVersionInfoA) pfnGet;
  decltype(&VerQueryValueA) pfnQuery;
};

// Loaded once, on the first job's version read; null entries when
// version.dll cannot be loaded, which reads as a missing version resource.
const SVersionApi& VersionApi() {
  static const SVersionApi api = [] {
    HMODULE hVersion = LoadSystemLibrary("version.dll");
    return SVersionApi{
        SystemFunction<decltype(&GetFileVersionInfoSizeA)>(hVersion, "GetFileVersionInfoSizeA"),
        SystemFunction<decltype(&GetFileVersionInfoA)>(hVersion, "GetFileVersionInfoA"),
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
  DWORD dwHandle = 0;
  return api.pfnSize(pszPath, &dwHandle);
}

bool PlatformGetVersionInfo(const char* pszPath, uint32_t cbBlock, void* pBlock) {
  const SVersionApi& api = VersionApi();
  return api.pfnGet != nullptr && api.pfnGet(pszPath, 0, cbBlock, pBlock) != FALSE;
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
