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

#include "support/run.h"
#include "support/temp_dir.h"
#include "support/wine_builds.h"

namespace {

namespace fs = std::filesystem;

// A DLL and the host program that loads it, from one Windows build.
struct WindowsBuild {
  fs::path dll;
  fs::path host;
};

WindowsBuild BuildIn(const fs::path& dir) {
  return {dir / "src" / "Olv_HX519_DownloadLib.dll",
          dir / "tests" / "windows" / "programs" / "dll-host" / "dll_host.exe"};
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

// Windows' known DLLs that a program of ours may import: the loader maps
// them from the system folder only.
const std::set<std::string> kKnownDlls = {"kernel32.dll", "msvcrt.dll", "advapi32.dll",
                                          "user32.dll"};

// The DLL names of an objdump -p import table.
std::vector<std::string> ImportedDlls(const std::string& dump) {
  std::vector<std::string> dlls;
  std::regex importRow(R"(DLL Name: (\S+))");
  for (std::sregex_iterator it(dump.begin(), dump.end(), importRow), end; it != end; ++it) {
    dlls.push_back((*it)[1]);
  }
  return dlls;
}

TEST_F(Win32Build, ExportsOnlyOdmFlashAndImportsOnlyKnownDlls) {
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

  // Only Windows' known DLLs, which the loader takes from the system folder
  // whatever lies beside the host program: any other DLL imported by name
  // (version.dll, winmm.dll) could be planted there.
  std::vector<std::string> imports = ImportedDlls(dump.output);
  EXPECT_FALSE(imports.empty());
  for (const std::string& dll : imports) {
    EXPECT_EQ(kKnownDlls.count(Lower(dll)), 1u) << "imports " << dll;
  }
}

// The DLL and the tool as Windows maps them: ASLR with the relocations it
// needs and DEP, and the stack protector linked in rather than imported.
TEST_F(Win32Build, DllAndToolAreHardened) {
  const fs::path tool = Win32BuildDir() / "tools" / "odm-flash" / "odm-flash.exe";
  for (const fs::path& binary : {dll_, tool}) {
    SCOPED_TRACE(binary.string());
    RunResult dump = RunCommand("i686-w64-mingw32-objdump -p -h " + ShellQuote(binary.string()));
    ASSERT_EQ(dump.status, 0);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(dump.output, m, std::regex(R"(DllCharacteristics\s+([0-9a-fA-F]+))")));
    unsigned long characteristics = std::stoul(m[1], nullptr, 16);
    EXPECT_TRUE(characteristics & 0x0040) << "DYNAMIC_BASE (ASLR)";
    EXPECT_TRUE(characteristics & 0x0100) << "NX_COMPAT (DEP)";
    EXPECT_NE(dump.output.find(" .reloc "), std::string::npos) << "relocations for ASLR";
    for (const std::string& dll : ImportedDlls(dump.output)) {
      EXPECT_EQ(kKnownDlls.count(Lower(dll)), 1u) << "imports " << dll;
    }
    RunResult symbols = RunCommand("i686-w64-mingw32-nm " + ShellQuote(binary.string()));
    EXPECT_NE(symbols.output.find(" T ___stack_chk_fail"), std::string::npos)
        << "stack protector linked in";
  }
}

// The functions a Windows 7 without update KB2533623 lacks: a program that
// imports one by name does not start there at all ("entry point not found").
// The DLL and the tool look them up at run time and fall back without them.
TEST_F(Win32Build, NeitherDllNorToolImportsTheLateSearchFunctions) {
  const fs::path tool = Win32BuildDir() / "tools" / "odm-flash" / "odm-flash.exe";
  for (const fs::path& binary : {dll_, tool}) {
    SCOPED_TRACE(binary.string());
    RunResult dump = RunCommand("i686-w64-mingw32-objdump -p " + ShellQuote(binary.string()));
    ASSERT_EQ(dump.status, 0);
    size_t imports = dump.output.find("The Import Tables");
    ASSERT_NE(imports, std::string::npos);
    std::string table =
        dump.output.substr(imports, dump.output.find("The Export Tables", imports) - imports);
    ASSERT_NE(table.find("GetProcAddress"), std::string::npos) << "an import table was read";
    for (const char* name : {"SetDefaultDllDirectories", "AddDllDirectory", "RemoveDllDirectory"}) {
      EXPECT_FALSE(std::regex_search(table, std::regex(std::string(R"(\s)") + name + R"(\b)")))
          << "imports " << name;
    }
  }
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
  // The resource script the build made from the project's version.
  std::map<std::string, std::string> source =
      VersionFields(ReadFile((Win32BuildDir() / "generated" / "version.rc").string()));
  ASSERT_EQ(source.size(), 13u) << "fields of version.rc";
  for (const auto& [name, v] : source) {
    EXPECT_EQ(built[name], v) << name;
  }
  // What the job's banner reads from it.
  EXPECT_EQ(built["VALUE InternalName"], "\"HX519_DLib\"");
  EXPECT_EQ(built["VALUE FileVersion"], "\"2009, 16, 3, 2\"");
}

// The lines of a job log; every one must end in CR LF.
std::vector<std::string> LogLines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(content.substr(start, end - start));
  }
  EXPECT_EQ(start, content.size()) << "every line ends in CR LF";
  return lines;
}

void PlaceHost(const WindowsBuild& build, const fs::path& dir) {
  ASSERT_TRUE(fs::exists(build.dll)) << build.dll;
  ASSERT_TRUE(fs::exists(build.host)) << build.host;
  fs::copy_file(build.dll, dir / "Olv_HX519_DownloadLib.dll");
  fs::copy_file(build.host, dir / "dll_host.exe");
}

// Points the library's log at job.log in dir, through logpath.ini beside
// the DLL; returns the log's path.
fs::path LogInto(const TempDir& dir) {
  const fs::path log = dir.path() / "job.log";
  WriteFile(dir.file("logpath.ini"), WinePath(log));
  return log;
}

// Runs a program of dir under Wine; env is put before the command.
RunResult RunInWine(const fs::path& dir, const std::string& program, const std::string& args,
                    const std::string& env = "") {
  std::string wine = std::string(ODM_SOURCE_DIR) + "/scripts/wine-run.sh";
  return RunCommand("cd " + ShellQuote(dir.string()) + " && " + env + " " + ShellQuote(wine) + " " +
                    program + " " + args + " 2>&1");
}

RunResult RunHost(const fs::path& dir, const std::string& args, const std::string& env = "") {
  return RunInWine(dir, "dll_host.exe", "Olv_HX519_DownloadLib.dll " + args, env);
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
  const fs::path log = LogInto(dir);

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
  std::vector<std::string> lines = LogLines(content);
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

// The lines of the job that fails at the missing COM20, as the log holds
// them: banner, entry, start and its 100 progress lines, the port's error
// and the message; and no note of lost lines.
void ExpectCom20JobLog(const fs::path& log) {
  std::string content = ReadFile(log.string());
  std::vector<std::string> lines = LogLines(content);
  ASSERT_EQ(lines.size(), 105u) << content;
  auto text = [&](size_t i) { return lines[i].substr(lines[i].find("] ", 22) + 2); };
  EXPECT_EQ(text(0), "// InternalName: HX519_DLib ; FileVersion: 2009, 16, 3, 2");
  EXPECT_EQ(text(1), "ODM_Flash entry...");
  EXPECT_EQ(text(2), "ODM_INIT");
  for (size_t i = 3; i <= 102; ++i) {
    EXPECT_EQ(text(i), "Progress : " + std::to_string(i - 2) + " %");
  }
  EXPECT_EQ(text(103).rfind("\\\\.\\COM20 error 2: ", 0), 0u) << text(103);
  EXPECT_EQ(text(104), "[\\\\.\\COM20 port is not valid]");
}

// Another program holds the log while a job runs and as it ends: a log
// shipper or an editor with DELETE access and full sharing (the job's
// appends must share delete), or a program that denies writing until the
// job's last message is out (the end status waits for the lines kept back).
// Every line is in the log when the host sees the end.
struct HoldCase {
  const char* name;
  const char* mode;
};

class LogHeldUnderWine : public testing::TestWithParam<HoldCase> {};

TEST_P(LogHeldUnderWine, EveryLineIsInTheLogAtTheEnd) {
  if (WineBuildDir().empty()) {
    GTEST_SKIP() << "configured without a Windows build to run under Wine";
  }
  TempDir dir;
  PlaceHost(BuildIn(WineBuildDir()), dir.path());
  const fs::path log = LogInto(dir);
  std::string env =
      "ODM_HOST_HOLD_LOG=" + ShellQuote(WinePath(log)) + " ODM_HOST_HOLD_MODE=" + GetParam().mode;
  RunResult run = RunHost(dir.path(), "20 0 loaders image.hex 60", env);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("end result=2 stage=6"), std::string::npos) << run.output;
  if (std::string(GetParam().mode) == "deny") {
    EXPECT_NE(run.output.find("released end-shown=0"), std::string::npos)
        << "the end showed before the log had its lines: " << run.output;
  }
  ExpectCom20JobLog(log);
}

INSTANTIATE_TEST_SUITE_P(Holders, LogHeldUnderWine,
                         testing::Values(HoldCase{"delete_access_full_sharing", "share"},
                                         HoldCase{"denies_writing_until_the_end", "deny"}),
                         [](const testing::TestParamInfo<HoldCase>& info) {
                           return std::string(info.param.name);
                         });

// A DLL installed under a folder whose name has no form in the ANSI code
// page (Cyrillic and Chinese), with a logpath.ini saved as Notepad does
// by default (UTF-8, no byte-order mark) naming a log in that folder: the
// job finds its ini, its version resource and its log.
TEST(WineBuild, DllUnderANonAsciiFolderLogs) {
  if (WineBuildDir().empty()) {
    GTEST_SKIP() << "configured without a Windows build to run under Wine";
  }
  TempDir base;
  fs::path dir =
      base.path() / "\xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB \xE6\x97\xA5\xE5\xBF\x97";
  fs::create_directory(dir);
  PlaceHost(BuildIn(WineBuildDir()), dir);
  fs::path log = dir / "\xD0\xBB\xD0\xBE\xD0\xB3.log";
  WriteFile((dir / "logpath.ini").string(), WinePath(log) + "\r\n");
  RunResult run = RunHost(dir, "20 0 loaders image.hex 60");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("end result=2 stage=6"), std::string::npos) << run.output;
  ASSERT_TRUE(fs::exists(log)) << "no log beside the DLL: " << run.output;
  ExpectCom20JobLog(log);
}

// DLL planting: a version.dll and a winmm.dll beside the host program. Wine
// is told to prefer such native copies to its own, so that it searches as
// Windows does. A probe that imports both by name loads them (the attack
// works in this folder); a job started through the shipped DLL in the same
// folder loads neither, and its banner still carries the version resource.
TEST(WineBuild, PlantedDllsBesideTheHostAreNotLoaded) {
  if (WineBuildDir().empty()) {
    GTEST_SKIP() << "configured without a Windows build to run under Wine";
  }
  TempDir dir;
  PlaceHost(BuildIn(WineBuildDir()), dir.path());
  const fs::path planted = WineBuildDir() / "tests" / "windows" / "programs" / "planted-dll";
  for (const char* file : {"version.dll", "winmm.dll", "planting_probe.exe"}) {
    ASSERT_TRUE(fs::exists(planted / file)) << planted / file;
    fs::copy_file(planted / file, dir.path() / file);
  }
  const fs::path log = LogInto(dir);
  const std::string nativeFirst = "WINEDLLOVERRIDES='version,winmm=n,b;mscoree,mshtml='";
  const fs::path markers[] = {dir.path() / "version.planted", dir.path() / "winmm.planted"};

  RunResult probe = RunInWine(dir.path(), "planting_probe.exe", "", nativeFirst);
  ASSERT_NE(probe.output.find("probe ran"), std::string::npos) << probe.output;
  for (const fs::path& marker : markers) {
    ASSERT_TRUE(fs::exists(marker)) << "a planted DLL imported by name is loaded: " << marker;
    fs::remove(marker);
  }

  // COM20 is not there: the job runs its start (banner, version resource,
  // the fine timer of its polls) and fails at the port.
  RunResult run = RunHost(dir.path(), "20 0 loaders image.hex 60", nativeFirst);
  ASSERT_NE(run.output.find("returned=1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("end result=2 stage=6"), std::string::npos) << run.output;
  for (const fs::path& marker : markers) {
    EXPECT_FALSE(fs::exists(marker)) << "the shipped DLL loaded a planted DLL: " << marker;
  }
  std::vector<std::string> lines = LogLines(ReadFile(log.string()));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("] // InternalName: HX519_DLib ; FileVersion: 2009, 16, 3, 2"),
            std::string::npos)
      << lines[0];
}

// The Windows builds' stack protector at work: the guard is seeded at start,
// a copy that fits returns, and one past a local array ends the program
// with STATUS_STACK_BUFFER_OVERRUN (0xC0000409; Wine passes on its low byte).
TEST(WineBuild, StackProtectorEndsAProgramThatSmashesItsStack) {
  if (WineBuildDir().empty()) {
    GTEST_SKIP() << "configured without a Windows build to run under Wine";
  }
  TempDir dir;
  fs::path program =
      WineBuildDir() / "tests" / "windows" / "programs" / "stack-guard" / "stack_smash.exe";
  ASSERT_TRUE(fs::exists(program)) << program;
  fs::copy_file(program, dir.path() / "stack_smash.exe");

  RunResult fits = RunInWine(dir.path(), "stack_smash.exe", "16");
  EXPECT_EQ(fits.status, 0) << fits.output;
  EXPECT_NE(fits.output.find("guard seeded=1"), std::string::npos) << fits.output;
  EXPECT_NE(fits.output.find("returned"), std::string::npos) << fits.output;

  RunResult smashed = RunInWine(dir.path(), "stack_smash.exe", "64");
  EXPECT_EQ(smashed.status, 0x09) << smashed.output;
  EXPECT_NE(smashed.output.find("copied A"), std::string::npos) << smashed.output;
  EXPECT_EQ(smashed.output.find("returned"), std::string::npos) << smashed.output;
}

}  // namespace
