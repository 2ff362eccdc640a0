// Job start: the library's folder, the log path, and the version banner that
// opens every job's log.
#ifndef ODM_LOG_JOB_LOG_H
#define ODM_LOG_JOB_LOG_H

#include <cstdint>

#include "job/job_record.h"

// The library's load-time state: its folder, with a trailing separator.
class COlv_HX519_DownloadLibApp {
 public:
  COlv_HX519_DownloadLibApp();
  char m_szModuleDir[JOB_PATH_SIZE];
};
extern COlv_HX519_DownloadLibApp theApp;

// The library's own message line, for the job's entry and closing lines.
extern char g_szJobMessage[JOB_MESSAGE_SIZE];

// Version resource of pszPath into g_pCurrentJob->pVersionInfo and its first
// translation into dwTranslation. 1 or 0.
int LoadVersionInfo(const char* pszPath);
// One StringFileInfo entry of the loaded resource, copied into pszValue
// (cbValue bytes, cut to fit); empty when missing. dwTranslation 0 means
// the job record's.
void QueryVersionString(const char* pszEntry, uint32_t dwTranslation, char* pszValue, int cbValue);
void FreeVersionInfo();

// "// InternalName: <name> ; FileVersion: <version>"; an empty name is
// replaced by "HX519_DLib".
void ComposeVersionBanner(char* pszBanner, int cbBanner, const char* pszInternalName,
                          const char* pszFileVersion);

// The job-start step: module folder, version banner, log path. The log path
// of the last job is dropped first: a job without a readable logpath.ini (or
// whose first line is empty) logs nothing. On a version resource that cannot
// be read it leaves a message in pszMessage and does nothing else.
void StartJobLog(char* pszMessage);

#endif  // ODM_LOG_JOB_LOG_H
