// Job start: finds the library's folder and the log path, and writes the
// version banner that opens every job's log.
#include "log/job_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/log_path.h"
#include "log/log_writer.h"
#include "platform/platform.h"

// The one instance whose m_szModuleDir StartJobLog fills; LoadLogPath appends "logpath.ini" to
// that folder, so it must end with a separator.
COlv_HX519_DownloadLibApp theApp;
char g_szJobMessage[JOB_MESSAGE_SIZE];

// Zeroed so the folder reads as an empty string until a job start sets it.
COlv_HX519_DownloadLibApp::COlv_HX519_DownloadLibApp() {
  memset(m_szModuleDir, 0, sizeof(m_szModuleDir));
}

namespace {

const char kDefaultInternalName[] = "HX519_DLib";

// Giving the source as the argument of "%s" keeps any percent signs literal; snprintf cuts at
// cbDest - 1 bytes and always terminates when cbDest is above zero.
void CopyBounded(char* pszDest, size_t cbDest, const char* pszSource) {
  snprintf(pszDest, cbDest, "%s", pszSource);
}

}  // namespace

// Works on g_pCurrentJob, which must be set. Any failure after malloc goes through
// FreeVersionInfo, so on 0 pVersionInfo is null and nothing stays allocated.
int LoadVersionInfo(const char* pszPath) {
  FlashRequest* pJob = g_pCurrentJob;
  uint32_t cbBlock = PlatformVersionInfoSize(pszPath);
  if (cbBlock == 0) {
    return 0;
  }
  pJob->pVersionInfo = malloc(cbBlock);
  if (pJob->pVersionInfo == nullptr) {
    return 0;
  }
  const void* pTranslation = nullptr;
  uint32_t cbTranslation = 0;
  if (!PlatformGetVersionInfo(pszPath, cbBlock, pJob->pVersionInfo) ||
      !PlatformVerQueryValue(pJob->pVersionInfo, "\\VarFileInfo\\Translation", &pTranslation,
                             &cbTranslation) ||
      cbTranslation < 4) {
    FreeVersionInfo();
    return 0;
  }
  // The translation entry is a language word then a code-page word, copied out with memcpy to
  // avoid an unaligned read. The language goes to the high half: 0x0412 and 0x04b0 give
  // 0x041204b0, printed later as "041204b0".
  uint16_t awPair[2];
  memcpy(awPair, pTranslation, sizeof(awPair));
  pJob->dwTranslation = (static_cast<uint32_t>(awPair[0]) << 16) | awPair[1];
  return 1;
}

void QueryVersionString(const char* pszEntry, uint32_t dwTranslation, char* pszValue, int cbValue) {
  // Emptied first so every early return leaves an empty value.
  pszValue[0] = '\0';
  FlashRequest* pJob = g_pCurrentJob;
  if (pJob->pVersionInfo == nullptr) {
    return;
  }
  if (dwTranslation == 0) {
    dwTranslation = pJob->dwTranslation;
  }
  char szSubBlock[JOB_PATH_SIZE];
  int n = snprintf(szSubBlock, sizeof(szSubBlock), "\\StringFileInfo\\%08lx\\%s",
                   static_cast<unsigned long>(dwTranslation), pszEntry);
  if (n < 0 || n >= static_cast<int>(sizeof(szSubBlock))) {
    return;
  }
  const void* pValue = nullptr;
  uint32_t cbFound = 0;
  if (PlatformVerQueryValue(pJob->pVersionInfo, szSubBlock, &pValue, &cbFound) && cbFound > 0) {
    // The value may lack its terminator; copy no more than it holds.
    size_t nCopy = strnlen(static_cast<const char*>(pValue), cbFound);
    // One byte stays for the terminator: with cbValue 8, a 12-byte value keeps 7.
    if (nCopy >= static_cast<size_t>(cbValue)) {
      nCopy = static_cast<size_t>(cbValue) - 1;
    }
    memcpy(pszValue, pValue, nCopy);
    pszValue[nCopy] = '\0';
  }
}

void FreeVersionInfo() {
  FlashRequest* pJob = g_pCurrentJob;
  free(pJob->pVersionInfo);
  pJob->pVersionInfo = nullptr;
  pJob->dwTranslation = 0;
}

void ComposeVersionBanner(char* pszBanner, int cbBanner, const char* pszInternalName,
                          const char* pszFileVersion) {
  if (pszInternalName[0] == '\0') {
    pszInternalName = kDefaultInternalName;
  }
  snprintf(pszBanner, static_cast<size_t>(cbBanner), "// %s: %s ; %s: %s", "InternalName",
           pszInternalName, "FileVersion", pszFileVersion);
}

void StartJobLog(char* pszMessage) {
  FlashRequest* pJob = g_pCurrentJob;
  // Cleared so a block left from an earlier job is never taken for this job's.
  pJob->pVersionInfo = nullptr;
  pJob->dwTranslation = 0;
  // A job logs only where this job's logpath.ini says: without one (or with
  // an empty first line) it logs nowhere, never into the last job's file.
  g_szLogPath[0] = '\0';
  pJob->szLogPath[0] = '\0';

  char szModulePath[JOB_PATH_SIZE];
  if (!PlatformModulePath(szModulePath, sizeof(szModulePath)) || !LoadVersionInfo(szModulePath)) {
    CopyBounded(pszMessage, JOB_MESSAGE_SIZE,
                "An error occurred while trying to get DLL module name");
    return;
  }
  // The folder: everything up to and including the last separator.
  char* pszSlash = strrchr(szModulePath, PlatformPathSeparator());
  // Without a separator the module lies in the working folder; "./" keeps the trailing separator
  // the ini name is appended to.
  if (pszSlash != nullptr) {
    pszSlash[1] = '\0';
  } else {
    snprintf(szModulePath, sizeof(szModulePath), ".%c", PlatformPathSeparator());
  }
  CopyBounded(theApp.m_szModuleDir, sizeof(theApp.m_szModuleDir), szModulePath);

  char szInternalName[JOB_PATH_SIZE];
  char szFileVersion[JOB_PATH_SIZE];
  QueryVersionString("InternalName", 0, szInternalName, sizeof(szInternalName));
  QueryVersionString("FileVersion", 0, szFileVersion, sizeof(szFileVersion));
  // Both strings are already copied into local buffers, so the block can go before the banner is
  // built.
  FreeVersionInfo();

  char szBanner[JOB_PATH_SIZE];
  ComposeVersionBanner(szBanner, sizeof(szBanner), szInternalName, szFileVersion);

  // On 0 (no ini, or no first line) both paths stay empty from above, so nothing is written; on 1
  // with a refused line g_szLogPath is empty and WriteLogLine writes nothing either.
  if (LoadLogPath(theApp.m_szModuleDir)) {
    memcpy(pJob->szLogPath, g_szLogPath, sizeof(pJob->szLogPath));
    WriteLogLine(g_szLogPath, szBanner);
  }
}
