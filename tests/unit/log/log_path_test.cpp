#include <gtest/gtest.h>

#include <string>

#include "log/log_path.h"
#include "support/TempDir.h"

namespace {

struct IniCase {
  const char* name;
  std::string content;
  int expectedResult;
  std::string expectedPath;
};

class LogPathIni : public testing::TestWithParam<IniCase> {};

TEST_P(LogPathIni, ReadsTheFirstLine) {
  const IniCase& c = GetParam();
  TempDir dir;
  WriteFile(dir.file("logpath.ini"), c.content);
  std::string moduleDir = dir.path().string() + "/";
  snprintf(g_szLogPath, sizeof(g_szLogPath), "%s", "previous.log");
  EXPECT_EQ(LoadLogPath(moduleDir.c_str()), c.expectedResult);
  EXPECT_EQ(std::string(g_szLogPath), c.expectedPath);
}

const std::string k259(259, 'p');

INSTANTIATE_TEST_SUITE_P(
    Cases, LogPathIni,
    testing::Values(
        IniCase{"bare_path", "/var/log/odm.log", 1, "/var/log/odm.log"},
        IniCase{"trailing_lf", "/var/log/odm.log\n", 1, "/var/log/odm.log"},
        IniCase{"trailing_crlf", "C:\\logs\\odm.log\r\n", 1, "C:\\logs\\odm.log"},
        IniCase{"second_line_ignored", "/a.log\n/b.log\n", 1, "/a.log"},
        IniCase{"empty_file", "", 0, "previous.log"}, IniCase{"exactly_259", k259, 1, k259},
        IniCase{"exactly_259_then_crlf", k259 + "\r\n", 1, k259},
        // A cut path would name some other file: refused, nothing logged.
        IniCase{"over_259", k259 + "x", 1, ""}, IniCase{"empty_line", "\n/b.log\n", 1, ""},
        // Carriage returns across the buffer's end do not end the line.
        IniCase{"crs_then_more", std::string(256, 'p') + "\r\r\r\rx", 1, ""},
        IniCase{"crs_then_lf", std::string(256, 'p') + "\r\r\r\r\n", 1, std::string(256, 'p')}),
    [](const testing::TestParamInfo<IniCase>& info) { return info.param.name; });

TEST(LogPath, MissingIniLeavesThePathAsItWas) {
  TempDir dir;
  std::string moduleDir = dir.path().string() + "/";
  snprintf(g_szLogPath, sizeof(g_szLogPath), "%s", "kept.log");
  EXPECT_EQ(LoadLogPath(moduleDir.c_str()), 0);
  EXPECT_STREQ(g_szLogPath, "kept.log");
}

TEST(LogPath, ModuleDirTooLongForTheIniPathIsRefused) {
  std::string moduleDir(255, 'd');
  moduleDir += "/";
  snprintf(g_szLogPath, sizeof(g_szLogPath), "%s", "kept.log");
  EXPECT_EQ(LoadLogPath(moduleDir.c_str()), 1);
  EXPECT_STREQ(g_szLogPath, "");
}

}  // namespace
