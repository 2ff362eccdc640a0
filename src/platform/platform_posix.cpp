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
#include <new>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "platform/version_block.h"

namespace {

// Only the pointer is stored, so the string must stay alive while PlatformModulePath may read it.
std::atomic<const char*> g_pszModulePathOverride{nullptr};

// Carries both values through the single void* argument of pthread_create.
struct SThreadStart {
  PFN_JobThread pfn;
  void* pArg;
};

// Copies and frees the block before the job runs, since the job may run long. noexcept: an
// exception from the job ends the process through std::terminate.
void* ThreadTrampoline(void* pRaw) noexcept {
  SThreadStart start = *static_cast<SThreadStart*>(pRaw);
  delete static_cast<SThreadStart*>(pRaw);
  start.pfn(start.pArg);
  return nullptr;
}

}  // namespace

bool PlatformStartThread(PFN_JobThread pfn, void* pArg) {
  // No exception may leave here: the job's entry point reports a thread that
  // could not be started as a job not started.
  auto* pStart = new (std::nothrow) SThreadStart{pfn, pArg};
  if (pStart == nullptr) {
    return false;
  }
  pthread_t thread;
  // When the thread did not start, the trampoline never ran, so the block is freed here; once it
  // starts, the trampoline owns it.
  if (pthread_create(&thread, nullptr, ThreadTrampoline, pStart) != 0) {
    delete pStart;
    return false;
  }
  // Nobody joins the thread; detaching lets its resources go when it ends.
  pthread_detach(thread);
  return true;
}

void PlatformRealSleep(uint32_t dwMilliseconds) {
  // Goes through PlatformWaitLimitUs so a time scale or simulated tick applies. 1500 ms gives
  // tv_sec 1, tv_nsec 500000000. On EINTR nanosleep leaves the remaining time in ts, so only the
  // rest is slept.
  const uint64_t qwUs = PlatformWaitLimitUs(dwMilliseconds);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(qwUs / 1000000U);
  ts.tv_nsec = static_cast<long>(qwUs % 1000000U) * 1000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint64_t PlatformRealNowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds: tv_sec 12 and tv_nsec 345678901 give 12345.
  return static_cast<uint64_t>(ts.tv_sec) * 1000U + static_cast<uint64_t>(ts.tv_nsec) / 1000000U;
}

void PlatformLocalTime(SLocalTime* pTime) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  pTime->nYear = local.tm_year + 1900;
  pTime->nMonth = local.tm_mon + 1;
  pTime->nDay = local.tm_mday;
  pTime->nHour = local.tm_hour;
  pTime->nMinute = local.tm_min;
  pTime->nSecond = local.tm_sec;
}

// The kernel's thread id rather than pthread_self, cut to 32 bits.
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
  // A relative name is made absolute against the current folder; if realpath fails, the name stays
  // as it was.
  if (pszPath[0] != '/' && realpath(pszPath, szResolved) != nullptr) {
    pszPath = szResolved;
  }
  int n = snprintf(pszBuffer, cbBuffer, "%s", pszPath);
  // An empty or cut path fails, so no folder is derived from part of a name.
  return n > 0 && static_cast<size_t>(n) < cbBuffer;
}

char PlatformPathSeparator() { return '/'; }

void PlatformErrorText(uint32_t dwError, char* pszText, size_t cbText) {
  snprintf(pszText, cbText, "%s", strerror(static_cast<int>(dwError)));
}

bool PlatformPathFromUtf16(const uint16_t* pUnits, size_t nUnits, char* pszPath, size_t cbPath) {
  size_t nOut = 0;
  for (size_t i = 0; i < nUnits; ++i) {
    uint32_t dwCode = pUnits[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
    if (dwCode >= 0xD800 && dwCode < 0xDC00 && i + 1 < nUnits && pUnits[i + 1] >= 0xDC00 &&
        pUnits[i + 1] < 0xE000) {
      dwCode = 0x10000 + ((dwCode - 0xD800) << 10) + (pUnits[++i] - 0xDC00u);
    } else if (dwCode >= 0xD800 && dwCode < 0xE000) {
      return false;  // a lone surrogate names no character
    }
    unsigned char abyCode[4];
    size_t nBytes = 0;
    if (dwCode < 0x80) {
      abyCode[nBytes++] = static_cast<unsigned char>(dwCode);
    } else if (dwCode < 0x800) {
      abyCode[nBytes++] = static_cast<unsigned char>(0xC0 | dwCode >> 6);
      abyCode[nBytes++] = static_cast<unsigned char>(0x80 | (dwCode & 0x3F));
    } else if (dwCode < 0x10000) {
      abyCode[nBytes++] = static_cast<unsigned char>(0xE0 | dwCode >> 12);
      abyCode[nBytes++] = static_cast<unsigned char>(0x80 | (dwCode >> 6 & 0x3F));
      abyCode[nBytes++] = static_cast<unsigned char>(0x80 | (dwCode & 0x3F));
    } else {
      abyCode[nBytes++] = static_cast<unsigned char>(0xF0 | dwCode >> 18);
      abyCode[nBytes++] = static_cast<unsigned char>(0x80 | (dwCode >> 12 & 0x3F));
      abyCode[nBytes++] = static_cast<unsigned char>(0x80 | (dwCode >> 6 & 0x3F));
      abyCode[nBytes++] = static_cast<unsigned char>(0x80 | (dwCode & 0x3F));
    }
    // >= keeps one byte for the terminator.
    if (nOut + nBytes >= cbPath) {
      return false;
    }
    memcpy(pszPath + nOut, abyCode, nBytes);
    nOut += nBytes;
  }
  // Reached only with no units written; a zero-size buffer cannot hold the terminator.
  if (cbPath == 0) {
    return false;
  }
  pszPath[nOut] = '\0';
  return true;
}

bool PlatformPathFromAnsi(const uint16_t* pBytes, size_t nBytes, char* pszPath, size_t cbPath) {
  // Bytes go through unchanged; one byte is kept for the terminator.
  if (nBytes >= cbPath) {
    return false;
  }
  for (size_t i = 0; i < nBytes; ++i) {
    pszPath[i] = static_cast<char>(pBytes[i]);
  }
  pszPath[nBytes] = '\0';
  return true;
}

FILE* PlatformOpenOwnFile(const char* pszPath) { return fopen(pszPath, "rb"); }

int64_t PlatformTellFile(FILE* pFile) { return ftello(pFile); }

int PlatformSeekFile(FILE* pFile, int64_t nOffset, int nOrigin) {
  return fseeko(pFile, static_cast<off_t>(nOffset), nOrigin);
}

FILE* PlatformOpenRegularFile(const char* pszPath) {
  // O_NONBLOCK: the open of a FIFO must not wait for a writer. It is taken
  // off again once the file is known to be regular.
  int fd = open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return nullptr;
  }
  // fstat checks the descriptor that was opened, not the name again; only a regular file passes,
  // then blocking mode is restored.
  struct stat st = {};
  int nFlags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || nFlags < 0 ||
      fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  // On success the FILE owns the descriptor and fclose closes it.
  FILE* pFile = fdopen(fd, "rb");
  if (pFile == nullptr) {
    close(fd);
  }
  return pFile;
}

uint32_t PlatformAppendToFile(const char* pszPath, const char* pData, size_t cb) {
  // O_APPEND puts each write at the end as it stands then, even while others append; 0644 applies
  // only on creation, less the umask.
  int fd = open(pszPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return static_cast<uint32_t>(errno);
  }
  uint32_t dwError = 0;
  // Loops over partial writes; EINTR retries. A write of 0 bytes is reported as ENOSPC so the loop
  // cannot spin.
  while (cb > 0) {
    ssize_t written = write(fd, pData, cb);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      dwError = written < 0 ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(ENOSPC);
      break;
    }
    pData += written;
    cb -= static_cast<size_t>(written);
  }
  close(fd);
  return dwError;
}

bool PlatformAppendMayPass(uint32_t dwError) {
  // Full disk or quota, a busy or interrupted call, an I/O error pass; others, such as ENOENT or
  // EACCES, do not.
  switch (dwError) {
    case ENOSPC:
    case EDQUOT:
    case EAGAIN:
    case EINTR:
    case EIO:
    case ETXTBSY:
      return true;
    default:
      return false;
  }
}

// The block comes from VersionBlockSize and BuildVersionBlock, not from the file; the path is only
// checked for null.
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
