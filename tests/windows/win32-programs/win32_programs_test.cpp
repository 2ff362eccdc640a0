// The Windows build's own test programs, run under Wine: the Win32 halves of
// the library where they need Windows to run (a scripted serial driver
// behind the port's Win32 calls, the log file held by other programs).
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/run.h"
#include "support/wine_builds.h"

namespace {

namespace fs = std::filesystem;

struct Program {
  const char* pszName;
  const char* pszPath;  // inside the Windows build
};

class Win32Program : public testing::TestWithParam<Program> {};

TEST_P(Win32Program, PassesUnderWine) {
  if (WineBuildDir().empty()) {
    GTEST_SKIP() << "configured without a Windows build to run under Wine";
  }
  fs::path program = WineBuildDir() / GetParam().pszPath;
  ASSERT_TRUE(fs::exists(program)) << program;
  std::string wine = std::string(ODM_SOURCE_DIR) + "/scripts/wine-run.sh";
  std::string prefix = WinePrefixDir("win32-programs").string();
  RunResult run = RunCommand("WINEPREFIX=" + ShellQuote(prefix) + " " + ShellQuote(wine) + " " +
                             ShellQuote(program.string()) + " --gtest_brief=1 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Win32Program,
    testing::Values(Program{"serial_calls", "tests/windows/programs/serial/serial_calls_test.exe"},
                    Program{"log", "tests/windows/programs/log/log_win32_test.exe"},
                    Program{"platform", "tests/windows/programs/platform/platform_win32_test.exe"}),
    [](const testing::TestParamInfo<Program>& info) { return std::string(info.param.pszName); });

}  // namespace
