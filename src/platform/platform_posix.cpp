// POSIX half of the platform layer (Linux).
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "platform/version_block.h"

namespace {

std::atomic<const char*> g_pszModulePathOverride{nullptr};

struct SThreadStart {
  PFN_JobThread pfn;
  void* pArg;
};

void* ThreadTrampoline(void* pRaw) {
  SThreadStart start = *static_cast<SThreadStart*>(pRaw);
  delete static_cast<SThreadStart*>(pRaw);
  start.pfn(start.pArg);
  return nullptr;
}

}  // namespace

bool PlatformStartThread(PFN_JobThread pfn, void* pArg) {
  auto* pStart = new SThreadStart{pfn, pArg};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, ThreadTrampoline, pStart) != 0) {
    delete pStart;
    return false;
  }
  pthread_detach(thread);
  return true;
}

void PlatformRealSleep(uint32_t dwMilliseconds) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(dwMilliseconds / 1000U);
  ts.tv_nsec = static_cast<long>(dwMilliseconds % 1000U) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void PlatformLocalTime(SLocalTime* pTime) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  pTime->nYear = local.tm_year + 1900;
  pTime->nMonth = local.tm_mon + 1;
  pTime->nDay = local.tm_mday;
  pTime->nHour = local.tm_hour;
  pTime->nMinute = local.tm_min;
  pTime->nSecond = local.tm_sec;
}

uint32_t PlatformThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void PlatformSetModulePathOverride(const char* pszPath) {
  g_pszModulePathOverride.store(pszPath, std::memory_order_release);
}

bool PlatformModulePath(char* pszBuffer, size_t cbBuffer) {
  const char* pszPath = g_pszModulePathOverride.load(std::memory_order_acquire);
  Dl_info info;
  if (pszPath == nullptr) {
    // The object this function lies in: the shared library when loaded as
    // one, the executable when linked into it.
    if (dladdr(reinterpret_cast<void*>(&PlatformModulePath), &info) == 0 ||
        info.dli_fname == nullptr) {
      return false;
    }
    pszPath = info.dli_fname;
  }
  char szResolved[4096];
  if (pszPath[0] != '/' && realpath(pszPath, szResolved) != nullptr) {
    pszPath = szResolved;
  }
  int n = snprintf(pszBuffer, cbBuffer, "%s", pszPath);
  return n > 0 && static_cast<size_t>(n) < cbBuffer;
}

char PlatformPathSeparator() { return '/'; }

FILE* PlatformOpenRegularFile(const char* pszPath) {
  // O_NONBLOCK: the open of a FIFO must not wait for a writer. It is taken
  // off again once the file is known to be regular.
  int fd = open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return nullptr;
  }
  struct stat st = {};
  int nFlags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || nFlags < 0 ||
      fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* pFile = fdopen(fd, "rb");
  if (pFile == nullptr) {
    close(fd);
  }
  return pFile;
}

bool PlatformAppendToFile(const char* pszPath, const char* pData, size_t cb) {
  int fd = open(pszPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  // One write, as the log writer does; its result is not examined.
  ssize_t written = write(fd, pData, cb);
  (void)written;
  close(fd);
  return true;
}

uint32_t PlatformVersionInfoSize(const char* pszPath) {
  return pszPath != nullptr ? VersionBlockSize() : 0;
}

bool PlatformGetVersionInfo(const char* pszPath, uint32_t cbBlock, void* pBlock) {
  return pszPath != nullptr && BuildVersionBlock(pBlock, cbBlock);
}

bool PlatformVerQueryValue(const void* pBlock, const char* pszSubBlock, const void** ppValue,
                           uint32_t* pcbValue) {
  return QueryVersionBlock(pBlock, pszSubBlock, ppValue, pcbValue);
}

void PlatformBeginFineTimer() {}
void PlatformEndFineTimer() {}
