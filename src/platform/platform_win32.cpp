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

uint32_t PlatformVersionInfoSize(const char* pszPath) {
  DWORD dwHandle = 0;
  return GetFileVersionInfoSizeA(pszPath, &dwHandle);
}

bool PlatformGetVersionInfo(const char* pszPath, uint32_t cbBlock, void* pBlock) {
  return GetFileVersionInfoA(pszPath, 0, cbBlock, pBlock) != FALSE;
}

bool PlatformVerQueryValue(const void* pBlock, const char* pszSubBlock, const void** ppValue,
                           uint32_t* pcbValue) {
  LPVOID pValue = nullptr;
  UINT cbValue = 0;
  if (!VerQueryValueA(pBlock, pszSubBlock, &pValue, &cbValue)) {
    return false;
  }
  *ppValue = pValue;
  *pcbValue = cbValue;
  return true;
}

void PlatformBeginFineTimer() { timeBeginPeriod(1); }

void PlatformEndFineTimer() { timeEndPeriod(1); }
