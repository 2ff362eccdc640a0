// The install and the release packages as an integrator meets them. The
// install (under DESTDIR) and the release command's output are made once by
// the ctest fixtures release_install and release_packages.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <iostream>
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

// kRoot lies inside kStage, so kRoot.lexically_relative(kStage) is the prefix as staged; for a
// stage /tmp/s and a root /tmp/s/usr that is "usr".
const fs::path kRoot = ODM_INSTALL_ROOT;  // the install prefix, under the stage
const fs::path kStage = ODM_INSTALL_STAGE;
const fs::path kHostDir = ODM_HOST_DIR;
// The library's soname: the .so.1 link carries this name and points at the fully versioned file,
// and the development .so link points at the .so.1 link.
const std::string kSoname = "libOlv_HX519_DownloadLib.so.1";

// Every file and link below dir, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& dir) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // A symlink is kept even when it points at a folder, and the iterator does not descend through
    // it by default, so the .so link chain counts as files while real folders (empty ones
    // included) leave no entry.
    if (!entry.is_directory() || entry.is_symlink()) {
      files.insert(entry.path().lexically_relative(dir).string());
    }
  }
  return files;
}

// The Debian packages and the files each holds, relative to the prefix. An
// install of the Linux build holds them all.
const std::string kRuntimePackage = "libolv-hx519-downloadlib1";
const std::string kDevPackage = "libolv-hx519-downloadlib-dev";
const std::string kToolsPackage = "olv-hx519-downloadlib-tools";

std::set<std::string> DocsOf(const std::string& package) {
  return {"share/doc/" + package + "/copyright", "share/doc/" + package + "/changelog.gz"};
}

// The manual beside the README: every .md file of the source tree's docs/.
std::set<std::string> ManualFiles() {
  std::set<std::string> files;
  // Only the top level of docs/ is read, so a new .md there is expected in the install and in the
  // tools package without this list being edited.
  for (const auto& entry : fs::directory_iterator(fs::path(ODM_SOURCE_DIR) / "docs")) {
    if (entry.path().extension() == ".md") {
      files.insert("share/doc/" + kToolsPackage + "/docs/" + entry.path().filename().string());
    }
  }
  return files;
}

std::map<std::string, std::set<std::string>> PackageFiles() {
  std::map<std::string, std::set<std::string>> packages = {
      {kRuntimePackage,
       {"lib/libOlv_HX519_DownloadLib.so.1", "lib/libOlv_HX519_DownloadLib.so.2009.16.3.2"}},
      {kDevPackage,
       {"include/odm_flash.h", "lib/libOlv_HX519_DownloadLib.so",
        "lib/cmake/Olv_HX519_DownloadLib/Olv_HX519_DownloadLibConfig.cmake",
        "lib/cmake/Olv_HX519_DownloadLib/Olv_HX519_DownloadLibConfigVersion.cmake",
        "lib/cmake/Olv_HX519_DownloadLib/Olv_HX519_DownloadLibTargets.cmake",
        "lib/cmake/Olv_HX519_DownloadLib/Olv_HX519_DownloadLibTargets-release.cmake",
        "lib/pkgconfig/Olv_HX519_DownloadLib.pc"}},
      {kToolsPackage,
       {"bin/odm-flash", "bin/phone-sim", "share/man/man1/odm-flash.1.gz",
        "share/man/man1/phone-sim.1.gz", "share/doc/" + kToolsPackage + "/README.md"}},
  };
  // Merging a temporary set moves its two doc paths into each package's list; a path already
  // present is not duplicated.
  for (auto& [package, files] : packages) {
    files.merge(DocsOf(package));
  }
  // The manual goes only into the tools package, beside its README.
  packages[kToolsPackage].merge(ManualFiles());
  return packages;
}

// The union of all package lists; the install test requires the staged tree to equal it, so every
// installed file must belong to some package.
std::set<std::string> Installed() {
  std::set<std::string> all;
  for (auto& [package, files] : PackageFiles()) {
    all.insert(files.begin(), files.end());
  }
  return all;
}

TEST(Install, PutsEverythingUnderThePrefixAndNothingElsewhere) {
  // Paths are relative to the stage, not the prefix, so a file installed outside the prefix (say
  // under etc/ of the stage) shows up as an extra entry and fails the set comparison.
  std::set<std::string> staged = FilesBelow(kStage);
  std::set<std::string> expected;
  for (const std::string& f : Installed()) {
    // Each expected path gets the prefix's place in the stage in front, e.g.
    // "lib/pkgconfig/Olv_HX519_DownloadLib.pc" becomes
    // "usr/lib/pkgconfig/Olv_HX519_DownloadLib.pc" when the prefix is staged as "usr".
    expected.insert((kRoot.lexically_relative(kStage) / f).string());
  }
  EXPECT_EQ(staged, expected);

  RunResult soname = RunCommand("readelf -d " + ShellQuote((kRoot / "lib" / kSoname).string()));
  EXPECT_NE(soname.output.find("Library soname: [" + kSoname + "]"), std::string::npos)
      << soname.output;
  // read_symlink gives the link's stored target, so these expect relative targets; a link holding
  // an absolute path would fail even if it resolved to the same file.
  EXPECT_EQ(fs::read_symlink(kRoot / "lib" / kSoname), "libOlv_HX519_DownloadLib.so.2009.16.3.2");
  EXPECT_EQ(fs::read_symlink(kRoot / "lib" / "libOlv_HX519_DownloadLib.so"), kSoname);
}

// Runs the host and checks its port-0 call.
void ExpectHostRefusesPortZero(const fs::path& host, const std::string& env = "") {
  // env is a shell prefix of variable assignments; when it is empty the leading space is harmless,
  // and stderr is folded in so a loader error shows in the failure message.
  RunResult run = RunCommand(env + " " + ShellQuote(host.string()) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("ODM_Flash(port 0) returned 0"), std::string::npos) << run.output;
  // It ran the installed library, not the build tree's.
  RunResult libs = RunCommand(env + " ldd " + ShellQuote(host.string()));
  std::smatch m;
  // ldd prints lines such as "libOlv_HX519_DownloadLib.so.1 => /path/to/lib (0x...)"; the capture
  // is the path after the arrow.
  ASSERT_TRUE(std::regex_search(libs.output, m, std::regex(kSoname + R"( => (\S+))")))
      << libs.output;
  // Both sides are canonicalised, so the soname link and the versioned file it names compare
  // equal, while a copy in the build tree does not.
  EXPECT_EQ(fs::canonical(m[1].str()), fs::canonical(kRoot / "lib" / kSoname)) << libs.output;
}

TEST(Install, HostBuildsThroughFindPackage) {
  TempDir build;
  // CMAKE_PREFIX_PATH points find_package at the installed config files under lib/cmake; nothing
  // else tells the build where the library is.
  RunResult configure = RunCommand("cmake -S " + ShellQuote(kHostDir.string()) + " -B " +
                                   ShellQuote(build.path().string()) +
                                   " -DCMAKE_PREFIX_PATH=" + ShellQuote(kRoot.string()) + " 2>&1");
  ASSERT_EQ(configure.status, 0) << configure.output;
  RunResult compile = RunCommand("cmake --build " + ShellQuote(build.path().string()) + " 2>&1");
  ASSERT_EQ(compile.status, 0) << compile.output;
  // No environment is passed, so the built host has to find the installed library by itself.
  ExpectHostRefusesPortZero(build.path() / "host");
}

TEST(Install, HostBuildsThroughPkgConfig) {
  TempDir build;
  std::string pkg =
      "PKG_CONFIG_PATH=" + ShellQuote((kRoot / "lib" / "pkgconfig").string()) + " pkg-config ";
  // The exit status is checked first so that a missing pkg-config gives the hint below rather than
  // a version mismatch.
  RunResult version = RunCommand(pkg + "--modversion Olv_HX519_DownloadLib 2>&1");
  ASSERT_EQ(version.status, 0) << version.output << " (is pkg-config installed?)";
  EXPECT_EQ(version.output, "2009.16.3.2\n");
  fs::path host = build.path() / "host";
  // The shell running the command expands the $(...) into the compile and link flags from the
  // installed .pc file.
  RunResult compile = RunCommand("cc -o " + ShellQuote(host.string()) + " " +
                                 ShellQuote((kHostDir / "host.c").string()) + " $(" + pkg +
                                 "--cflags --libs Olv_HX519_DownloadLib) 2>&1");
  ASSERT_EQ(compile.status, 0) << compile.output;
  RunResult libdir = RunCommand(pkg + "--variable=libdir Olv_HX519_DownloadLib");
  ExpectHostRefusesPortZero(
      host, "LD_LIBRARY_PATH=" + ShellQuote(libdir.output.substr(0, libdir.output.find('\n'))));
}

// The installed tool finds the installed library (no copy beside it) and
// flashes the virtual phone with it.
TEST(Install, InstalledOdmFlashRunsTheDemo) {
  TempDir work;
  RunResult demo = RunCommand(ShellQuote((kRoot / "bin" / "odm-flash").string()) +
                              " demo --work-dir " + ShellQuote(work.path().string()) + " 2>&1");
  EXPECT_EQ(demo.status, 0) << demo.output;
  EXPECT_NE(demo.output.find("Demo OK: the phone holds the images"), std::string::npos)
      << demo.output;
}

// The options and subcommands a --help lists, as they start its lines.
std::set<std::string> NamedInHelp(const std::string& help) {
  std::set<std::string> named;
  // Matches an indented line opening with an optional short option and comma, then a long option
  // or a word of two or more lowercase letters and hyphens; "  -p, --port N" gives "--port", "
  // flash  Writes" gives "flash", and an unindented "Usage:" or "Subcommands:" gives nothing.
  std::regex start(R"(^\s+(?:-\w,)?(--[a-z][a-z-]*|[a-z][a-z-]+)\s)");
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, start)) named.insert(m[1]);
  }
  return named;
}

// The manual pages are made from the tools' --help: each holds every option
// and command the help names, and every option of each command's help.
TEST(Install, ManualPagesHoldWhatHelpSays) {
  for (const std::string tool : {"odm-flash", "phone-sim"}) {
    SCOPED_TRACE(tool);
    std::string program = ShellQuote((kRoot / "bin" / tool).string());
    RunResult help = RunCommand(program + " --help");
    ASSERT_EQ(help.status, 0) << help.output;
    fs::path page = kRoot / "share" / "man" / "man1" / (tool + ".1.gz");
    RunResult man = RunCommand("gzip -dc " + ShellQuote(page.string()));
    ASSERT_EQ(man.status, 0) << man.output;
    // Manual pages write hyphens as \-, so they are turned back into '-' before options such as
    // "--port" are searched for.
    std::string text = std::regex_replace(man.output, std::regex(R"(\\-)"), "-");
    std::string title = tool;
    // The .TH title is upper case: "odm-flash" becomes "ODM-FLASH", and toupper leaves the hyphen
    // alone.
    for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(text.find(".TH " + title), std::string::npos) << text.substr(0, 300);
    size_t from = help.output.find("Subcommands:");
    ASSERT_NE(from, std::string::npos) << help.output;
    // The subcommand block runs from "Subcommands:" to the first blank line; when no blank line
    // follows, find returns npos and substr clamps the length, so the block runs to the end of the
    // help.
    std::string commands = help.output.substr(from, help.output.find("\n\n", from) - from);
    // Starts with every name of the top-level help, subcommands included, and gains each
    // subcommand's options in the loop below.
    std::set<std::string> named = NamedInHelp(help.output);
    for (const std::string& command : NamedInHelp(commands)) {
      // Each subcommand needs its own subsection heading, a line of its own in the page.
      EXPECT_NE(text.find(".SS " + command + "\n"), std::string::npos) << command;
      RunResult sub = RunCommand(program + " " + command + " --help");
      EXPECT_EQ(sub.status, 0) << command << ": " << sub.output;
      named.merge(NamedInHelp(sub.output));
    }
    // Guards the loop below: if the pattern matched almost nothing, the page check would pass
    // vacuously.
    EXPECT_GT(named.size(), 10u) << help.output;
    for (const std::string& name : named) {
      // A plain substring search, so a name that occurs only inside a longer word in the page
      // still counts as present.
      EXPECT_NE(text.find(name), std::string::npos) << name << " is in --help, not in the page";
    }
  }
}

// The release folder's one file matching pattern.
fs::path ReleaseFile(const std::string& pattern) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(ODM_RELEASE_DIR)) {
    // regex_match needs the whole file name to fit the pattern, not only part of it.
    if (std::regex_match(entry.path().filename().string(), std::regex(pattern))) {
      found.push_back(entry.path());
    }
  }
  EXPECT_EQ(found.size(), 1u) << pattern;
  // With none found an empty path is returned for callers to assert on; with several, whichever
  // the unordered directory listing gave first.
  return found.empty() ? fs::path() : found[0];
}

class Release : public testing::Test {
 protected:
  void SetUp() override {
    if (Win32BuildDir().empty()) {
      GTEST_SKIP() << "configured without ODM_WIN32_BUILD_DIR: no release packages";
    }
  }
};

// The version in the DLL's own resource, as dotted numbers.
std::string DllFileVersion() {
  // windres turns the DLL's resources into rc script text, whose line "FILEVERSION 2009,16,3,2"
  // gives "2009.16.3.2"; without such a line the result is "none", which equals no package
  // version.
  RunResult rc =
      RunCommand("i686-w64-mingw32-windres -O rc -i " +
                 ShellQuote((Win32BuildDir() / "src" / "Olv_HX519_DownloadLib.dll").string()));
  std::smatch m;
  if (!std::regex_search(rc.output, m,
                         std::regex(R"(FILEVERSION (\d+), *(\d+), *(\d+), *(\d+))"))) {
    return "none";
  }
  return m[1].str() + "." + m[2].str() + "." + m[3].str() + "." + m[4].str();
}

// The files of a .deb (not its folders), without the leading "./".
std::set<std::string> DebFiles(const fs::path& deb) {
  RunResult contents = RunCommand("dpkg-deb -c " + ShellQuote(deb.string()));
  EXPECT_EQ(contents.status, 0) << contents.output;
  std::set<std::string> files;
  // A dpkg-deb -c row is mode, owner, size, date, time and "./path", with " -> target" after a
  // link; the lazy capture stops before that arrow, and the bare "./" row has no path to capture.
  std::regex row(R"(^\S+\s+\S+\s+\d+\s+\S+\s+\S+\s+\./(\S+?)(?: -> \S+)?$)");
  std::istringstream rows(contents.output);
  for (std::string line; std::getline(rows, line);) {
    std::smatch m;
    // Rows whose mode starts with 'd' are folders and are left out.
    if (std::regex_match(line, m, row) && line[0] != 'd') {
      files.insert(m[1]);
    }
  }
  return files;
}

// The release's .deb of one package.
fs::path DebOf(const std::string& package) {
  // Debian's name_version_architecture.deb file name for the package.
  return ReleaseFile(package + R"(_[0-9.]+_[a-z0-9]+\.deb)");
}

std::string DebField(const fs::path& deb, const std::string& name) {
  RunResult r = RunCommand("dpkg-deb -f " + ShellQuote(deb.string()) + " " + name);
  // Trailing newlines are dropped while inner ones, as in a multi-line Description, stay; for an
  // empty answer npos + 1 wraps to 0 and the result is empty.
  return r.output.substr(0, r.output.find_last_not_of('\n') + 1);
}

TEST_F(Release, DebsSplitTheInstallAsDebianDoes) {
  for (const auto& [package, files] : PackageFiles()) {
    SCOPED_TRACE(package);
    fs::path deb = DebOf(package);
    ASSERT_FALSE(deb.empty());
    std::set<std::string> expected;
    for (const std::string& f : files) {
      // The packages install under /usr, which appears in their file lists as the "usr/" prefix.
      expected.insert("usr/" + f);
    }
    EXPECT_EQ(DebFiles(deb), expected);
    EXPECT_EQ(DebField(deb, "Package"), package);
    EXPECT_EQ(DebField(deb, "Version"), "2009.16.3.2");
    // dpkg --print-architecture ends its answer with a newline, which DebField strips, hence the
    // added "\n".
    EXPECT_EQ(DebField(deb, "Architecture") + "\n", RunCommand("dpkg --print-architecture").output);
    EXPECT_TRUE(
        std::regex_match(DebField(deb, "Maintainer"), std::regex(R"([^<>]+ <[^@<>]+@[^@<>]+>)")))
        << DebField(deb, "Maintainer");
    std::string description = DebField(deb, "Description");
    EXPECT_NE(description.find("ODM_Flash"), std::string::npos) << description;
    EXPECT_NE(description.find('\n'), std::string::npos) << "a summary and a long description";
  }
  // Ties the Linux runtime package's version to the numbers of the Windows DLL's version resource.
  EXPECT_EQ(DebField(DebOf(kRuntimePackage), "Version"), DllFileVersion())
      << "the numbers of the DLL's version resource";
  std::string runtime = DebField(DebOf(kRuntimePackage), "Depends");
  for (const char* dependency : {"libc6 (>=", "libstdc++6 (>="}) {
    EXPECT_NE(runtime.find(dependency), std::string::npos) << runtime;
  }
  EXPECT_EQ(DebField(DebOf(kDevPackage), "Depends"), kRuntimePackage + " (= 2009.16.3.2)");
  std::string tools = DebField(DebOf(kToolsPackage), "Depends");
  // Substring checks, so extra dependencies or version constraints on these names are allowed.
  for (const std::string& dependency :
       {kRuntimePackage + " (= 2009.16.3.2)", std::string("libfaketime")}) {
    EXPECT_NE(tools.find(dependency), std::string::npos) << tools;
  }
}

// The library's package: the shlibs entry for hosts packaged against it,
// and dpkg's ldconfig trigger rather than ldconfig in maintainer scripts.
TEST_F(Release, RuntimeDebHasShlibsAndTheLdconfigTrigger) {
  for (const std::string& package : {kRuntimePackage, kDevPackage, kToolsPackage}) {
    SCOPED_TRACE(package);
    TempDir control;
    RunResult extract = RunCommand("dpkg-deb -e " + ShellQuote(DebOf(package).string()) + " " +
                                   ShellQuote(control.path().string()));
    ASSERT_EQ(extract.status, 0) << extract.output;
    for (const char* script : {"preinst", "postinst", "prerm", "postrm"}) {
      EXPECT_FALSE(fs::exists(control.file(script))) << script;
    }
    if (package == kRuntimePackage) {
      EXPECT_EQ(ReadFile(control.file("shlibs")),
                "libOlv_HX519_DownloadLib 1 " + kRuntimePackage + " (= 2009.16.3.2)\n");
      EXPECT_EQ(ReadFile(control.file("triggers")), "activate-noawait ldconfig\n");
    } else {
      EXPECT_FALSE(fs::exists(control.file("shlibs")));
    }
  }
}

// Debian's own checks of the packages: no error (warnings are shown).
TEST_F(Release, LintianFindsNoError) {
  std::string debs;
  for (const std::string& package : {kRuntimePackage, kDevPackage, kToolsPackage}) {
    debs += " " + ShellQuote(DebOf(package).string());
  }
  ASSERT_EQ(RunCommand("command -v lintian").status, 0)
      << "lintian is missing: scripts/setup.sh --tests";
  // A display limit of 0 shows every occurrence of each tag; the whole output is printed so
  // warnings appear in the test log.
  RunResult lintian = RunCommand("lintian --tag-display-limit 0" + debs + " 2>&1");
  std::cout << lintian.output;
  std::istringstream lines(lintian.output);
  for (std::string line; std::getline(lines, line);) {
    // rfind with start position 0 tests whether the line begins with "E: ", lintian's prefix for
    // errors.
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
  }
}

class ReleaseZip : public Release {
 protected:
  void SetUp() override {
    Release::SetUp();
    // A skip in Release::SetUp only ends that function, so this returns before the release folder
    // is read.
    if (IsSkipped()) return;
    fs::path zip = ReleaseFile(R"(Olv_HX519_DownloadLib-[0-9.]+-win32\.zip)");
    ASSERT_FALSE(zip.empty());
    // Runs cmake's tar from inside the temporary folder so the zip unpacks there.
    RunResult unpack = RunCommand("cd " + ShellQuote(dir_.path().string()) +
                                  " && cmake -E tar xf " + ShellQuote(zip.string()) + " 2>&1");
    ASSERT_EQ(unpack.status, 0) << unpack.output;
    // stem drops ".zip", so "Olv_HX519_DownloadLib-2009.16.3.2-win32.zip" must hold the folder
    // "Olv_HX519_DownloadLib-2009.16.3.2-win32".
    top_ = dir_.path() / zip.stem();
    ASSERT_TRUE(fs::is_directory(top_)) << "one top folder named after the zip";
  }
  // Holds the unpacked zip for the whole test; top_ points inside it.
  TempDir dir_;
  fs::path top_;
};

TEST_F(ReleaseZip, HoldsTheDllHeaderImportLibsNoteAndChecksums) {
  std::set<std::string> expected = {"bin/Olv_HX519_DownloadLib.dll",
                                    "bin/odm-flash.exe",
                                    "include/odm_flash.h",
                                    "lib/Olv_HX519_DownloadLib.def",
                                    "lib/Olv_HX519_DownloadLib.lib",
                                    "lib/libOlv_HX519_DownloadLib.dll.a",
                                    "INTEGRATION.txt",
                                    "SHA256SUMS"};
  EXPECT_EQ(FilesBelow(top_), expected);

  // Every file but the checksum file itself is listed, and matches.
  RunResult check = RunCommand("cd " + ShellQuote(top_.string()) + " && sha256sum -c SHA256SUMS");
  EXPECT_EQ(check.status, 0) << check.output;
  std::set<std::string> summed;
  std::istringstream sums(ReadFile((top_ / "SHA256SUMS").string()));
  for (std::string line; std::getline(sums, line);) {
    // A sha256sum line is 64 hex digits, a space and a mode character (' ' or '*'), then the name,
    // so the name starts at offset 66.
    summed.insert(line.substr(66));
  }
  // The checksum file cannot list itself, so it is taken out before comparing.
  expected.erase("SHA256SUMS");
  EXPECT_EQ(summed, expected);

  // The 32-bit DLL with its one export; the .def names it.
  RunResult dll = RunCommand("i686-w64-mingw32-objdump -p " +
                             ShellQuote((top_ / "bin" / "Olv_HX519_DownloadLib.dll").string()));
  // pei-i386 is objdump's name for a 32-bit x86 PE image.
  EXPECT_NE(dll.output.find("file format pei-i386"), std::string::npos);
  // ODM_Flash must be entry 0 of the export name table, and the .def must name it right after
  // EXPORTS.
  EXPECT_NE(dll.output.find("[   0] ODM_Flash\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(ReadFile((top_ / "lib" / "Olv_HX519_DownloadLib.def").string()),
                                std::regex(R"(EXPORTS\s+ODM_Flash\s)")));

  std::string note = ReadFile((top_ / "INTEGRATION.txt").string());
  for (const char* topic : {"cdecl", "ODM_MESSAGE_MIN_SIZE", "nResult", "nStage",
                            "8 nRefurbishMode", "no runtime DLL"}) {
    EXPECT_NE(note.find(topic), std::string::npos) << topic;
  }
}

// A 32-bit host linked by the MinGW linker against each import library of
// the zip: its import table names ODM_Flash from the DLL.
TEST_F(ReleaseZip, HostLinksAgainstEachImportLibrary) {
  for (const char* lib : {"Olv_HX519_DownloadLib.lib", "libOlv_HX519_DownloadLib.dll.a"}) {
    SCOPED_TRACE(lib);
    // One executable per import library, so the two links do not overwrite each other.
    fs::path exe = dir_.path() / (std::string(lib) + ".exe");
    RunResult link = RunCommand("i686-w64-mingw32-gcc -o " + ShellQuote(exe.string()) + " " +
                                ShellQuote((kHostDir / "host.c").string()) + " -I" +
                                ShellQuote((top_ / "include").string()) + " " +
                                ShellQuote((top_ / "lib" / lib).string()) + " 2>&1");
    ASSERT_EQ(link.status, 0) << link.output;
    RunResult dump = RunCommand("i686-w64-mingw32-objdump -p " + ShellQuote(exe.string()));
    std::smatch m;
    // Finds the import block of the DLL, skips the line after its name and captures the one after
    // that, which must be the ODM_Flash entry with its hint number.
    ASSERT_TRUE(std::regex_search(
        dump.output, m, std::regex(R"(DLL Name: Olv_HX519_DownloadLib\.dll\n[^\n]*\n([^\n]*))")))
        << dump.output;
    EXPECT_TRUE(std::regex_search(m[1].str(), std::regex(R"(\s\d+\s+ODM_Flash$)"))) << m[1];
  }
}

}  // namespace
