// What the library takes from the operating system. platform_win32.cpp and
// platform_posix.cpp implement it; the build picks one. Nothing else in the
// job, protocol, image or log code reaches the OS directly.
#ifndef ODM_PLATFORM_PLATFORM_H
#define ODM_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

typedef void (*PFN_JobThread)(void* pArg);

// Starts pfn(pArg) on a new detached thread with default attributes.
// Returns false when no thread could be started.
bool PlatformStartThread(PFN_JobThread pfn, void* pArg);

// Milliseconds on a monotonic clock (CLOCK_MONOTONIC; on Windows the
// performance counter). Every time-out and every fixed wait of the library
// is a deadline on this clock, never a count of sleeps: a sleep lasts at
// least a timer tick, which is 15.625 ms on a Windows PC by default.
uint64_t PlatformNowMs();

// Milliseconds left until qwDeadlineMs on PlatformNowMs; 0 once it passed.
uint32_t PlatformMsUntil(uint64_t qwDeadlineMs);

// Sleeps the calling thread. The job's fixed waits go through here.
void PlatformSleep(uint32_t dwMilliseconds);

// Sleeps until PlatformNowMs reaches qwDeadlineMs (at once if it has). A
// sleep that ends late on a coarse timer does not move the next deadline,
// so a wait in steps neither stretches nor drifts.
void PlatformSleepUntil(uint64_t qwDeadlineMs);

// The time, in microseconds, for which a wait of dwMilliseconds on the
// system is asked: the milliseconds themselves, unless a test simulates a
// coarse timer (test_hooks.h), which rounds every sleep and wait limit up to
// its tick.
uint64_t PlatformWaitLimitUs(uint32_t dwMilliseconds);

struct SLocalTime {
  int nYear;
  int nMonth;
  int nDay;
  int nHour;
  int nMinute;
  int nSecond;
};
void PlatformLocalTime(SLocalTime* pTime);

// Numeric id of the calling thread.
uint32_t PlatformThreadId();

// The library's own files (its module, logpath.ini, the log) are named in
// one 8-bit form that can hold any name: UTF-8 on Windows, reached through
// the wide (W) calls, so that a library installed under a folder with
// Cyrillic or Chinese characters finds them whatever the ANSI code page;
// the bytes the file calls take on POSIX. The host's paths (images,
// loaders) stay in the ANSI code page, as the interface says.

// Full path of the file the library was loaded from (the DLL, the shared
// object, or the executable it is linked into), in the library's own form.
// False when unknown or when it does not fit the buffer.
bool PlatformModulePath(char* pszBuffer, size_t cbBuffer);

// The folder separator of the platform's paths: '\\' or '/'.
char PlatformPathSeparator();

// Opens pszPath for binary reading ("rb") when it names a regular file on
// disk. A device, a FIFO or a folder is refused without waiting on it (a
// FIFO with no writer would block the open, a device never ends). Returns
// nullptr when it does not open or is not such a file.
FILE* PlatformOpenRegularFile(const char* pszPath);

// ftell and fseek with 64-bit positions: image files may pass 2 GB on a
// 32-bit build. As ftell and fseek: -1, and non-zero on failure.
int64_t PlatformTellFile(FILE* pFile);
int PlatformSeekFile(FILE* pFile, int64_t nOffset, int nOrigin);

// The system's text for an error code of GetLastError (Windows) or errno
// (POSIX), on one line without a line break; never fails.
void PlatformErrorText(uint32_t dwError, char* pszText, size_t cbText);

// A path given as UTF-16 in the library's own form (UTF-8 on both),
// zero-terminated. False when it is not UTF-16 (a lone surrogate), or when
// it does not fit in cbPath bytes.
bool PlatformPathFromUtf16(const uint16_t* pUnits, size_t nUnits, char* pszPath, size_t cbPath);

// A path given as bytes in the ANSI code page (one a unit) in the library's
// own form: Windows converts it, POSIX takes the bytes as they are. False
// when a byte has no character there, or when it does not fit.
bool PlatformPathFromAnsi(const uint16_t* pBytes, size_t nBytes, char* pszPath, size_t cbPath);

// Opens one of the library's own files, named in its own form, for binary
// reading ("rb"); nullptr when it does not open.
FILE* PlatformOpenOwnFile(const char* pszPath);

// Opens pszPath for appending (creating it if missing, never truncating),
// appends cb bytes at the end and closes it: one try. Returns 0 when they
// were written, else the system's error code. Other programs may hold the
// file open to read, write, rename or delete it meanwhile. On Windows the
// path is UTF-8 (see PlatformPathFromUtf16).
uint32_t PlatformAppendToFile(const char* pszPath, const char* pData, size_t cb);

// Whether an append that failed with dwError may succeed later: the file held
// by another program, a full disk, a network share gone for a moment. A path
// that names no file that can be made (no such folder, a bad name) does not
// pass.
bool PlatformAppendMayPass(uint32_t dwError);

// Version resource of a module file named in the library's own form, in the
// shape of the Win32 version API:
// size of the block, the block itself, and a query by sub-block name
// ("\\VarFileInfo\\Translation", "\\StringFileInfo\\041204b0\\InternalName").
uint32_t PlatformVersionInfoSize(const char* pszPath);
bool PlatformGetVersionInfo(const char* pszPath, uint32_t cbBlock, void* pBlock);
bool PlatformVerQueryValue(const void* pBlock, const char* pszSubBlock, const void** ppValue,
                           uint32_t* pcbValue);

// Fine timer resolution while a job runs. Nothing depends on it any more
// (reads wake on bytes, waits end at deadlines); it only makes the fixed
// waits' steps end closer to their deadlines where the system grants it.
void PlatformBeginFineTimer();
void PlatformEndFineTimer();

#endif  // ODM_PLATFORM_PLATFORM_H
