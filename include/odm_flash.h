/*
 * Olv_HX519_DownloadLib - public interface.
 *
 * The library writes a complete software load into an HX519 phone over a
 * serial port, or only updates the phone's refurbish count. It has one
 * exported function, ODM_Flash, which starts a job on a worker thread and
 * returns at once; the host then polls the FlashStatus record it passed in
 * and reads the one-line message the worker leaves in its message buffer.
 *
 * Calling convention: ODM_Flash is cdecl (ODM_CALL below): the caller pops
 * the arguments. The Windows DLL exports the undecorated name "ODM_Flash".
 * A .NET host declares it so:
 *   [DllImport("Olv_HX519_DownloadLib.dll", CallingConvention = CallingConvention.Cdecl)]
 *
 * No exception leaves ODM_Flash or the job's thread.
 *
 * Usable from C and C++.
 */
#ifndef ODM_FLASH_H
#define ODM_FLASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(ODM_FLASH_BUILD)
#define ODM_FLASH_API __declspec(dllexport)
#else
#define ODM_FLASH_API __declspec(dllimport)
#endif
#else
#define ODM_FLASH_API __attribute__((visibility("default")))
#endif

/* The calling convention of the export, stated on its declaration and its
 * function type so that a host built with another default (stdcall, as
 * some Windows compilers can be set to) still calls it right. */
#if defined(_WIN32)
#define ODM_CALL __cdecl
#else
#define ODM_CALL
#endif

#if defined(__cplusplus)
#define ODM_NOEXCEPT noexcept
#else
#define ODM_NOEXCEPT
#endif

/* Job kinds, by FlashOptions.nRefurbishMode. Any value other than 0 and 2
 * flashes the phone and then increases its refurbish count. */
#define ODM_MODE_KEEP_COUNT 0     /* flash, leave the refurbish count alone */
#define ODM_MODE_INCREASE_COUNT 1 /* flash, then increase the count */
#define ODM_MODE_REFURBISH_ONLY 2 /* no flashing: only increase the count */

/* FlashStatus.nStage values, in the order a flashing job passes them. */
#define ODM_STAGE_START 6       /* job start, 5-second wait */
#define ODM_STAGE_DOWNLOAD 8    /* download mode, boot downloader, loader, headers */
#define ODM_STAGE_ERASE 15      /* partition erase (only when the table differs) */
#define ODM_STAGE_AMSS 0        /* AMSS image writing */
#define ODM_STAGE_LANGUAGE 1    /* LANGUAGE image writing */
#define ODM_STAGE_FLEX 2        /* FLEX and FLEX_FS image writing */
#define ODM_STAGE_COMPLETION 10 /* EFS format, reset, wait; refurbish steps */
#define ODM_STAGE_FINAL_WAIT 11 /* final wait */
#define ODM_STAGE_DONE 4        /* job finished successfully */

/* FlashStatus.nResult values. */
#define ODM_RESULT_RUNNING 0 /* running, or finished successfully (nStage 4) */
#define ODM_RESULT_FAILED 2  /* the job failed; the message says why */

/* The smallest message buffer a host must pass. The longest message is an
 * image path followed by 63 characters, plus the terminating NUL; the job
 * never writes more than this many bytes (NUL included), cutting a message
 * that holds an over-long path. */
#define ODM_MESSAGE_MIN_SIZE 512

/* Host-owned options. Only nRefurbishMode (byte offset 8) is read; the two
 * fields before it are reserved and never read or written. */
typedef struct FlashOptions {
  uint32_t dwReserved0;
  uint32_t dwReserved1;
  int32_t nRefurbishMode;
} FlashOptions;

/* Host-owned status, written only by the job's worker thread. Each field is
 * written whole as one aligned 32-bit store; the host polls it. The job has
 * ended when nResult is 2 (failure) or nStage is 4 (success); the message is
 * complete before either becomes visible. */
typedef struct FlashStatus {
  uint32_t nProgress; /* percent of the current stage, 0..100 */
  int32_t nResult;    /* 0 running or success, 2 failure */
  int32_t nStage;     /* ODM_STAGE_* */
} FlashStatus;

/*
 * Starts a job and returns at once.
 *
 *  nPort         COM port number of the phone (COM1..COM9 as "COMn", others
 *                as "\\.\COMn"). On Linux port n is $ODM_FLASH_PORT_DIR/comn
 *                when that variable is set, else /dev/ttyS(n-1).
 *  pszLoaderDir  folder of the flash-loader files PELLAN.vdh and
 *                PELLAN_key2.vdh, without a trailing separator.
 *  pszImagePath  main image file (Intel HEX with key marker and sections).
 *  pszLangPath   LANGUAGE image file, or "" for none.
 *  pszFlexPath   FLEX image file (may carry a FLEX_FS section), or "" for none.
 *  dwReserved    stored, never read.
 *  pOptions      options; nRefurbishMode chooses the job kind.
 *  pStatus       status record the host polls.
 *  pszMessage    message buffer of at least ODM_MESSAGE_MIN_SIZE bytes.
 *
 * The strings and records must stay valid until the job has ended; the paths
 * must not be null (pass "" for an absent LANGUAGE or FLEX image).
 *
 * Returns 1 when the job was started. Returns 0 when nPort is 0, when no
 * thread could be started, or when a job is still running (its status has
 * not yet shown the end); in those cases FlashStatus is not touched and a
 * running job is left as it is.
 *
 * The job's log file is named by the first line of "logpath.ini" in the
 * library's own folder; without that file nothing is logged.
 */
ODM_FLASH_API int32_t ODM_CALL ODM_Flash(int32_t nPort, const char* pszLoaderDir,
                                         const char* pszImagePath, const char* pszLangPath,
                                         const char* pszFlexPath, uint32_t dwReserved,
                                         FlashOptions* pOptions, FlashStatus* pStatus,
                                         char* pszMessage) ODM_NOEXCEPT;

/* The signature, for hosts that load the library at run time. */
typedef int32_t(ODM_CALL* PFN_ODM_Flash)(int32_t, const char*, const char*, const char*,
                                         const char*, uint32_t, FlashOptions*, FlashStatus*, char*);

#if defined(__cplusplus)
static_assert(sizeof(FlashOptions) == 12, "FlashOptions layout");
static_assert(offsetof(FlashOptions, nRefurbishMode) == 8, "nRefurbishMode at byte 8");
static_assert(sizeof(FlashStatus) == 12, "FlashStatus layout");
static_assert(offsetof(FlashStatus, nProgress) == 0, "nProgress at byte 0");
static_assert(offsetof(FlashStatus, nResult) == 4, "nResult at byte 4");
static_assert(offsetof(FlashStatus, nStage) == 8, "nStage at byte 8");
#else
_Static_assert(sizeof(FlashOptions) == 12, "FlashOptions layout");
_Static_assert(offsetof(FlashOptions, nRefurbishMode) == 8, "nRefurbishMode at byte 8");
_Static_assert(sizeof(FlashStatus) == 12, "FlashStatus layout");
_Static_assert(offsetof(FlashStatus, nResult) == 4, "nResult at byte 4");
_Static_assert(offsetof(FlashStatus, nStage) == 8, "nStage at byte 8");
#endif

#ifdef __cplusplus
}
#endif

#endif /* ODM_FLASH_H */
