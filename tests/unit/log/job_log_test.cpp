// The job's start in its log: the version banner, written to the path that
// logpath.ini names, and no log at all when the ini names none.
#include <gtest/gtest.h>

#include <string>

#include "job/job_record.h"
#include "log/job_log.h"
#include "log/log_path.h"
#include "platform/test_hooks.h"
#include "support/temp_dir.h"

namespace {

// Each test gets a fresh FlashRequest as g_pCurrentJob and a module path inside its temporary
// folder; TearDown clears both so no later test sees this job or path.
class JobLogTest : public testing::Test {
 protected:
  void SetUp() override {
    job_ = FlashRequest{};
    g_pCurrentJob = &job_;
    modulePath_ = dir_.file("libOlv_HX519_DownloadLib.so");
    PlatformSetModulePathOverride(modulePath_.c_str());
  }
  void TearDown() override {
    PlatformSetModulePathOverride(nullptr);
    g_pCurrentJob = nullptr;
  }

  TempDir dir_;
  FlashRequest job_;
  std::string modulePath_;
};

// The ini's first line, ended by CR LF, names the log the banner goes to.
TEST_F(JobLogTest, WritesTheBannerToThePathFromTheIni) {
  std::string log = dir_.file("odm.log");
  WriteFile(dir_.file("logpath.ini"), log + "\r\n");
  char message[JOB_MESSAGE_SIZE] = {};
  StartJobLog(message);

  // The module folder keeps its trailing slash.
  EXPECT_EQ(std::string(theApp.m_szModuleDir), dir_.path().string() + "/");
  EXPECT_EQ(std::string(job_.szLogPath), log);
  EXPECT_EQ(std::string(g_szLogPath), log);
  // By the time StartJobLog returns, the version data is released and its translation reset to 0.
  EXPECT_EQ(job_.pVersionInfo, nullptr);
  EXPECT_EQ(job_.dwTranslation, 0u);
  std::string content = ReadFile(log);
  // The banner is searched after "] ", the end of the log line's time-stamped prefix.
  EXPECT_NE(content.find("] // InternalName: HX519_DLib ; FileVersion: 2009, 16, 3, 2\r\n"),
            std::string::npos)
      << content;
  // On success no message is left for the caller.
  EXPECT_STREQ(message, "");
}

// The last job's log path does not carry over into a job whose logpath.ini
// is gone, empty or has an empty first line: that job logs nothing.
TEST_F(JobLogTest, WithoutAPathFromTheIniTheJobLogsNowhere) {
  struct Case {
    const char* pszName;
    const char* pszIni;  // nullptr: no logpath.ini
  } cases[] = {{"no ini", nullptr}, {"empty ini", ""}, {"empty first line", "\nother.log\n"}};
  for (const Case& c : cases) {
    // Each case starts with no ini, so no earlier case's file can leak into it.
    std::filesystem::remove(dir_.file("logpath.ini"));
    if (c.pszIni != nullptr) {
      WriteFile(dir_.file("logpath.ini"), c.pszIni);
    }
    const std::string earlier = dir_.file("earlier.log");
    // Both paths are preset to earlier.log, so an empty result shows they were cleared, and the
    // absent file shows no banner went there.
    snprintf(job_.szLogPath, sizeof(job_.szLogPath), "%s", earlier.c_str());
    snprintf(g_szLogPath, sizeof(g_szLogPath), "%s", earlier.c_str());
    char message[JOB_MESSAGE_SIZE] = {};
    StartJobLog(message);
    EXPECT_STREQ(job_.szLogPath, "") << c.pszName;
    EXPECT_STREQ(g_szLogPath, "") << c.pszName;
    EXPECT_FALSE(std::filesystem::exists(earlier)) << c.pszName;
  }
}

// The translation is checked only as the value that LoadVersionInfo stores; a query with 0 or with
// that value finds the same table.
TEST_F(JobLogTest, VersionStringsComeFromTheResource) {
  ASSERT_EQ(LoadVersionInfo(modulePath_.c_str()), 1);
  EXPECT_EQ(job_.dwTranslation, 0x041204B0u);
  char value[64];
  QueryVersionString("InternalName", 0, value, sizeof(value));
  EXPECT_STREQ(value, "HX519_DLib");
  QueryVersionString("FileVersion", 0x041204B0u, value, sizeof(value));
  EXPECT_STREQ(value, "2009, 16, 3, 2");
  QueryVersionString("CompanyName", 0, value, sizeof(value));
  EXPECT_STREQ(value, "");
  // With a 4-byte buffer, three characters and the terminator fit.
  QueryVersionString("InternalName", 0, value, 4);
  EXPECT_STREQ(value, "HX5") << "cut to the caller's buffer";
  FreeVersionInfo();
  EXPECT_EQ(job_.pVersionInfo, nullptr);
  // After FreeVersionInfo every query yields an empty string.
  QueryVersionString("InternalName", 0, value, sizeof(value));
  EXPECT_STREQ(value, "");
}

// An empty internal name falls back to HX519_DLib, an empty version stays empty, and a
// 400-character name is cut so the banner fills the 260-byte buffer less its terminator: 259
// characters.
TEST(VersionBanner, EmptyInternalNameFallsBackAndLongValuesAreCut) {
  char banner[260];
  ComposeVersionBanner(banner, sizeof(banner), "", "1, 2, 3, 4");
  EXPECT_STREQ(banner, "// InternalName: HX519_DLib ; FileVersion: 1, 2, 3, 4");
  ComposeVersionBanner(banner, sizeof(banner), "X", "");
  EXPECT_STREQ(banner, "// InternalName: X ; FileVersion: ");
  std::string longName(400, 'n');
  ComposeVersionBanner(banner, sizeof(banner), longName.c_str(), "v");
  EXPECT_EQ(std::string(banner).size(), 259u);
}

}  // namespace
