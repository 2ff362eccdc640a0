// The 32-bit DLL as Windows hosts get it: its export and import tables, and
// a job started by a 32-bit host program under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/Run.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class Win32Build : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(ODM_WIN32_BUILD_DIR).empty()) {
      GTEST_SKIP() << "configured without ODM_WIN32_BUILD_DIR: no Windows build to test";
    }
    dll_ = fs::path(ODM_WIN32_BUILD_DIR) / "src" / "Olv_HX519_DownloadLib.dll";
    host_ = fs::path(ODM_WIN32_BUILD_DIR) / "tests" / "win32" / "dll-host" / "dll_host.exe";
    ASSERT_TRUE(fs::exists(dll_)) << dll_;
    ASSERT_TRUE(fs::exists(host_)) << host_;
  }
  fs::path dll_;
  fs::path host_;
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

TEST_F(Win32Build, ExportsOnlyOdmFlashAndImportsOnlySystemDlls) {
  RunResult dump = RunCommand("i686-w64-mingw32-objdump -p " + ShellQuote(dll_.string()));
  ASSERT_EQ(dump.status, 0);
  ASSERT_NE(dump.output.find("file format pei-i386"), std::string::npos) << "a 32-bit DLL";

  // Exported names: the rows after "[Ordinal/Name Pointer] Table".
  std::vector<std::string> exports;
  size_t table = dump.output.find("[Ordinal/Name Pointer] Table");
  ASSERT_NE(table, std::string::npos);
  std::istringstream rows(dump.output.substr(table));
  std::string row;
  std::getline(rows, row);
  std::regex exportRow(R"(^\s*\[\s*\d+\]\s+(\S+)\s*$)");
  while (std::getline(rows, row)) {
    std::smatch m;
    if (!std::regex_match(row, m, exportRow)) {
      break;
    }
    exports.push_back(m[1]);
  }
  EXPECT_EQ(exports, std::vector<std::string>{"ODM_Flash"});

  const std::set<std::string> shipped = {"kernel32.dll", "msvcrt.dll", "version.dll",
                                         "winmm.dll",    "user32.dll", "advapi32.dll"};
  std::regex importRow(R"(DLL Name: (\S+))");
  int imports = 0;
  for (std::sregex_iterator it(dump.output.begin(), dump.output.end(), importRow), end; it != end;
       ++it) {
    ++imports;
    EXPECT_EQ(shipped.count(Lower((*it)[1])), 1u) << "imports " << (*it)[1];
  }
  EXPECT_GT(imports, 0);
}

std::string WinePath(const fs::path& p) {
  std::string s = "Z:" + p.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

RunResult RunHost(const fs::path& dir, const std::string& args) {
  std::string wine = std::string(ODM_SOURCE_DIR) + "/scripts/wine-run.sh";
  return RunCommand("cd " + ShellQuote(dir.string()) + " && " + ShellQuote(wine) +
                    " dll_host.exe Olv_HX519_DownloadLib.dll " + args + " 2>&1");
}

TEST_F(Win32Build, JobUnderWineLogsBannerFromTheVersionResource) {
  TempDir dir;
  fs::copy_file(dll_, dir.path() / "Olv_HX519_DownloadLib.dll");
  fs::copy_file(host_, dir.path() / "dll_host.exe");
  fs::path log = dir.path() / "job.log";
  WriteFile(dir.file("logpath.ini"), WinePath(log));

  // Port 0 is refused at once.
  RunResult refused = RunHost(dir.path(), "0 0 loaders image.hex 10");
  EXPECT_NE(refused.output.find("returned=0"), std::string::npos) << refused.output;
  EXPECT_FALSE(fs::exists(log));

  // COM20 is not there: the job runs its 5-second start and fails at the port.
  RunResult run = RunHost(dir.path(), "20 0 loaders image.hex 60");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("returned=1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("end result=2 stage=6 progress=100 message=[\\\\.\\COM20 port is "
                            "not valid]"),
            std::string::npos)
      << run.output;

  std::string content = ReadFile(log.string());
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(content.substr(start, end - start));
  }
  EXPECT_EQ(start, content.size()) << "every line ends in CR LF";
  ASSERT_GE(lines.size(), 104u) << content;
  std::regex prefix(R"(^\[\d\d/\d\d/\d{4},\d\d:\d\d:\d\d\]\[TK7_\d{5,}\] )");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_search(line, prefix)) << line;
  }
  auto text = [&](size_t i) { return lines[i].substr(lines[i].find("] ", 22) + 2); };
  EXPECT_EQ(text(0), "// InternalName: HX519_DLib ; FileVersion: 2009, 16, 3, 2");
  EXPECT_EQ(text(1), "ODM_Flash entry...");
  EXPECT_EQ(text(2), "ODM_INIT");
  EXPECT_EQ(text(3), "Progress : 1 %");
  EXPECT_EQ(text(102), "Progress : 100 %");
  EXPECT_EQ(text(103), "[\\\\.\\COM20 port is not valid]");
}

}  // namespace
