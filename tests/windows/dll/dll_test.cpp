// The Windows DLL as hosts get it: the 32-bit DLL's export, import and
// version tables, read statically on every machine, and a job started by a
// host program under Wine (the 32-bit one where 32-bit programs run, else
// the x86_64 build of the same sources).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/Run.h"
#include "support/TempDir.h"
#include "support/WineBuilds.h"

namespace {

namespace fs = std::filesystem;

// A DLL and the host program that loads it, from one Windows build.
struct WindowsBuild {
  fs::path dll;
  fs::path host;
};

WindowsBuild BuildIn(const fs::path& dir) {
  return {dir / "src" / "Olv_HX519_DownloadLib.dll",
          dir / "tests" / "win32" / "dll-host" / "dll_host.exe"};
}

class Win32Build : public testing::Test {
 protected:
  void SetUp() override {
    if (Win32BuildDir().empty()) {
      GTEST_SKIP() << "configured without ODM_WIN32_BUILD_DIR: no Windows build to test";
    }
    WindowsBuild build = BuildIn(Win32BuildDir());
    dll_ = build.dll;
    host_ = build.host;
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

// The export is cdecl, as the header states through ODM_CALL: the caller
// pops the nine arguments, so the exported code returns with a plain "ret".
// A stdcall ODM_Flash would return with "ret $0x24" and unbalance the stack
// of every host that declares it cdecl (a .NET host with
// CallingConvention.Cdecl, a C host through PFN_ODM_Flash).
TEST_F(Win32Build, ExportIsCdeclAndItsReturnsPopNoArguments) {
  RunResult headers = RunCommand("i686-w64-mingw32-objdump -p " + ShellQuote(dll_.string()));
  ASSERT_EQ(headers.status, 0);
  std::smatch base;
  std::smatch rva;
  ASSERT_TRUE(std::regex_search(headers.output, base, std::regex(R"(ImageBase\s+([0-9a-fA-F]+))")));
  ASSERT_TRUE(std::regex_search(
      headers.output, rva, std::regex(R"(\[\s*0\] \+base\[\s*1\] ([0-9a-fA-F]+) Export RVA)")));
  unsigned long address = std::stoul(base[1], nullptr, 16) + std::stoul(rva[1], nullptr, 16);

  // The 32-bit C name of a cdecl function carries a leading underscore.
  RunResult code =
      RunCommand("i686-w64-mingw32-objdump -d --no-show-raw-insn --disassemble=_ODM_Flash " +
                 ShellQuote(dll_.string()));
  ASSERT_EQ(code.status, 0);
  std::smatch label;
  ASSERT_TRUE(std::regex_search(code.output, label, std::regex(R"(([0-9a-f]+) <_ODM_Flash>:)")))
      << code.output;
  EXPECT_EQ(std::stoul(label[1], nullptr, 16), address) << "the code disassembled is the export";
  int returns = 0;
  std::regex ret(R"(:\s+ret[lw]?\b(.*)$)");
  std::istringstream lines(code.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, ret)) {
      ++returns;
      EXPECT_EQ(m[1].str().find('$'), std::string::npos) << "pops arguments: " << line;
    }
  }
  EXPECT_GT(returns, 0) << code.output;
}

std::string WinePath(const fs::path& p) {
  std::string s = "Z:" + p.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// The fields of a VERSIONINFO resource script, as written in the source or
// as windres writes back a built DLL's resource: the fixed fields by name
// (symbolic constants turned into their values), the string block's name,
// and every VALUE line.
std::map<std::string, std::string> VersionFields(const std::string& rc) {
  static const std::map<std::string, std::string> kConstants = {
      {"VOS__WINDOWS32", "0x4"}, {"VFT_DLL", "0x2"}, {"0x0L", "0x0"}, {"0x3fL", "0x3f"}};
  std::map<std::string, std::string> fields;
  std::istringstream lines(rc);
  std::string line;
  std::regex fixed(R"(^\s*(FILEVERSION|PRODUCTVERSION|FILEFLAGSMASK|FILEOS|FILETYPE)\s+(.+?)\s*$)");
  std::regex block(R"re(^\s*BLOCK\s+"([0-9a-fA-F]{8})")re");
  std::regex value(R"re(^\s*VALUE\s+"([^"]+)",\s*(.+?)\s*$)re");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, fixed)) {
      std::string v = std::regex_replace(m[2].str(), std::regex(R"(\s*,\s*)"), ",");
      auto c = kConstants.find(v);
      fields[m[1]] = c == kConstants.end() ? v : c->second;
    } else if (std::regex_search(line, m, block)) {
      fields["block"] = m[1];
    } else if (std::regex_match(line, m, value)) {
      fields["VALUE " + m[1].str()] = m[2];
    }
  }
  return fields;
}

TEST_F(Win32Build, VersionResourceHoldsWhatTheBuildPutIn) {
  RunResult back =
      RunCommand("i686-w64-mingw32-windres -i " + ShellQuote(dll_.string()) + " -O rc 2>&1");
  ASSERT_EQ(back.status, 0) << back.output;
  std::map<std::string, std::string> built = VersionFields(back.output);
  std::map<std::string, std::string> source =
      VersionFields(ReadFile(std::string(ODM_SOURCE_DIR) + "/src/log/version.rc"));
  ASSERT_EQ(source.size(), 13u) << "fields of version.rc";
  for (const auto& [name, v] : source) {
    EXPECT_EQ(built[name], v) << name;
  }
  // What the job's banner reads from it.
  EXPECT_EQ(built["VALUE InternalName"], "\"HX519_DLib\"");
  EXPECT_EQ(built["VALUE FileVersion"], "\"2009, 16, 3, 2\"");
}

void PlaceHost(const WindowsBuild& build, const fs::path& dir) {
  ASSERT_TRUE(fs::exists(build.dll)) << build.dll;
  ASSERT_TRUE(fs::exists(build.host)) << build.host;
  fs::copy_file(build.dll, dir / "Olv_HX519_DownloadLib.dll");
  fs::copy_file(build.host, dir / "dll_host.exe");
}

RunResult RunHost(const fs::path& dir, const std::string& args) {
  std::string wine = std::string(ODM_SOURCE_DIR) + "/scripts/wine-run.sh";
  return RunCommand("cd " + ShellQuote(dir.string()) + " && " + ShellQuote(wine) +
                    " dll_host.exe Olv_HX519_DownloadLib.dll " + args + " 2>&1");
}

// The shipped DLL itself in a 32-bit host: it loads, its export is found by
// its plain name and called through the header's function type, and the call
// comes back with the host's stack intact.
TEST_F(Win32Build, ShippedDllRunsInA32BitHost) {
  if (kWineRoute != 32) {
    GTEST_SKIP() << kNo32BitExecution;
  }
  TempDir dir;
  PlaceHost(BuildIn(Win32BuildDir()), dir.path());
  RunResult refused = RunHost(dir.path(), "0 0 loaders image.hex 10");
  EXPECT_EQ(refused.status, 0) << refused.output;
  EXPECT_NE(refused.output.find("returned=0"), std::string::npos) << refused.output;
}

TEST(WineBuild, JobUnderWineLogsBannerFromTheVersionResource) {
  if (WineBuildDir().empty()) {
    GTEST_SKIP() << "configured without a Windows build to run under Wine";
  }
  TempDir dir;
  PlaceHost(BuildIn(WineBuildDir()), dir.path());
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
  ASSERT_GE(lines.size(), 105u) << content;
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
  // The open's own error (file not found) with the system's text, not the
  // invalid handle of the settings tried after it.
  EXPECT_EQ(text(103).rfind("\\\\.\\COM20 error 2: ", 0), 0u) << text(103);
  EXPECT_GT(text(103).size(), std::string("\\\\.\\COM20 error 2: ").size()) << "and its text";
  EXPECT_EQ(text(104), "[\\\\.\\COM20 port is not valid]");
}

}  // namespace
