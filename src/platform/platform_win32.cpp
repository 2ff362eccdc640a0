// Win32 half of the platform layer.
#include <windows.h>
// mmsystem.h needs the types of windows.h.
#include <mmsystem.h>

#include <atomic>
#include <cstdio>

#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace {

std::atomic<const char*> g_pszModulePathOverride{nullptr};

struct SThreadStart {
  PFN_JobThread pfn;
  void* pArg;
};

DWORD WINAPI ThreadTrampoline(LPVOID pRaw) {
  SThreadStart start = *static_cast<SThreadStart*>(pRaw);
  delete static_cast<SThreadStart*>(pRaw);
  start.pfn(start.pArg);
  return 0;
}

}  // namespace

bool PlatformStartThread(PFN_JobThread pfn, void* pArg) {
  auto* pStart = new SThreadStart{pfn, pArg};
  HANDLE hThread = CreateThread(nullptr, 0, ThreadTrampoline, pStart, 0, nullptr);
  if (hThread == nullptr) {
    delete pStart;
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
