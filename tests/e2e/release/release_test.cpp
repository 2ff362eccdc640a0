// The install and the release packages as an integrator meets them. The
// install (under DESTDIR) and the release command's output are made once by
// the ctest fixtures release_install and release_packages.
#include <gtest/gtest.h>

#include <filesystem>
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

const fs::path kRoot = ODM_INSTALL_ROOT;  // the install prefix, under the stage
const fs::path kStage = ODM_INSTALL_STAGE;
const fs::path kHostDir = ODM_HOST_DIR;
const std::string kSoname = "libOlv_HX519_DownloadLib.so.1";

// Every file and link below dir, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& dir) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_directory() || entry.is_symlink()) {
      files.insert(entry.path().lexically_relative(dir).string());
    }
  }
  return files;
}

// The files an install of the Linux build holds, relative to the prefix.
const std::set<std::string> kInstalled = {
    "bin/odm-flash",
    "bin/phone-sim",
    "include/odm_flash.h",
    "lib/libOlv_HX519_DownloadLib.so",
    "lib/libOlv_HX519_DownloadLib.so.1",
    "lib/libOlv_HX519_DownloadLib.so.2009.16.3.2",
    "lib/cmake/Olv_HX519_DownloadLib/Olv_HX519_DownloadLibConfig.cmake",
    "lib/cmake/Olv_HX519_DownloadLib/Olv_HX519_DownloadLibConfigVersion.cmake",
    "lib/cmake/Olv_HX519_DownloadLib/Olv_HX519_DownloadLibTargets.cmake",
    "lib/cmake/Olv_HX519_DownloadLib/Olv_HX519_DownloadLibTargets-release.cmake",
    "lib/pkgconfig/Olv_HX519_DownloadLib.pc",
    "share/doc/Olv_HX519_DownloadLib/README.md",
};

TEST(Install, PutsEverythingUnderThePrefixAndNothingElsewhere) {
  std::set<std::string> staged = FilesBelow(kStage);
  std::set<std::string> expected;
  for (const std::string& f : kInstalled) {
    expected.insert((kRoot.lexically_relative(kStage) / f).string());
  }
  EXPECT_EQ(staged, expected);

  RunResult soname = RunCommand("readelf -d " + ShellQuote((kRoot / "lib" / kSoname).string()));
  EXPECT_NE(soname.output.find("Library soname: [" + kSoname + "]"), std::string::npos)
      << soname.output;
  EXPECT_EQ(fs::read_symlink(kRoot / "lib" / kSoname), "libOlv_HX519_DownloadLib.so.2009.16.3.2");
  EXPECT_EQ(fs::read_symlink(kRoot / "lib" / "libOlv_HX519_DownloadLib.so"), kSoname);
}

// Runs the host and checks its port-0 call.
void ExpectHostRefusesPortZero(const fs::path& host, const std::string& env = "") {
  RunResult run = RunCommand(env + " " + ShellQuote(host.string()) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("ODM_Flash(port 0) returned 0"), std::string::npos) << run.output;
  // It ran the installed library, not the build tree's.
  RunResult libs = RunCommand(env + " ldd " + ShellQuote(host.string()));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(libs.output, m, std::regex(kSoname + R"( => (\S+))")))
      << libs.output;
  EXPECT_EQ(fs::canonical(m[1].str()), fs::canonical(kRoot / "lib" / kSoname)) << libs.output;
}

TEST(Install, HostBuildsThroughFindPackage) {
  TempDir build;
  RunResult configure = RunCommand("cmake -S " + ShellQuote(kHostDir.string()) + " -B " +
                                   ShellQuote(build.path().string()) +
                                   " -DCMAKE_PREFIX_PATH=" + ShellQuote(kRoot.string()) + " 2>&1");
  ASSERT_EQ(configure.status, 0) << configure.output;
  RunResult compile = RunCommand("cmake --build " + ShellQuote(build.path().string()) + " 2>&1");
  ASSERT_EQ(compile.status, 0) << compile.output;
  ExpectHostRefusesPortZero(build.path() / "host");
}

TEST(Install, HostBuildsThroughPkgConfig) {
  TempDir build;
  std::string pkg =
      "PKG_CONFIG_PATH=" + ShellQuote((kRoot / "lib" / "pkgconfig").string()) + " pkg-config ";
  RunResult version = RunCommand(pkg + "--modversion Olv_HX519_DownloadLib 2>&1");
  ASSERT_EQ(version.status, 0) << version.output << " (is pkg-config installed?)";
  EXPECT_EQ(version.output, "2009.16.3.2\n");
  fs::path host = build.path() / "host";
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

// The release folder's one file matching pattern.
fs::path ReleaseFile(const std::string& pattern) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(ODM_RELEASE_DIR)) {
    if (std::regex_match(entry.path().filename().string(), std::regex(pattern))) {
      found.push_back(entry.path());
    }
  }
  EXPECT_EQ(found.size(), 1u) << pattern;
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

TEST_F(Release, DebHoldsTheInstallAndItsMetadata) {
  fs::path deb = ReleaseFile(R"(olv-hx519-downloadlib_[0-9.]+_[a-z0-9]+\.deb)");
  ASSERT_FALSE(deb.empty());
  RunResult contents = RunCommand("dpkg-deb -c " + ShellQuote(deb.string()));
  ASSERT_EQ(contents.status, 0) << contents.output;
  std::set<std::string> files;
  std::regex row(R"(^\S+\s+\S+\s+\d+\s+\S+\s+\S+\s+\./(\S+?)(?: -> \S+)?$)");
  std::istringstream rows(contents.output);
  for (std::string line; std::getline(rows, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row) && line[0] != 'd') {
      files.insert(m[1]);
    }
  }
  std::set<std::string> expected;
  for (const std::string& f : kInstalled) {
    expected.insert("usr/" + f);
  }
  EXPECT_EQ(files, expected);

  auto field = [&](const std::string& name) {
    RunResult r = RunCommand("dpkg-deb -f " + ShellQuote(deb.string()) + " " + name);
    return r.output.substr(0, r.output.find_last_not_of('\n') + 1);
  };
  EXPECT_EQ(field("Package"), "olv-hx519-downloadlib");
  EXPECT_EQ(field("Version"), DllFileVersion()) << "the numbers of the DLL's version resource";
  EXPECT_EQ(field("Version"), "2009.16.3.2");
  EXPECT_EQ(field("Architecture") + "\n", RunCommand("dpkg --print-architecture").output);
  std::string depends = field("Depends");
  for (const char* dependency : {"libc6 (>=", "libstdc++6 (>=", "libfaketime"}) {
    EXPECT_NE(depends.find(dependency), std::string::npos) << depends;
  }
  std::string description = field("Description");
  EXPECT_NE(description.find("ODM_Flash"), std::string::npos) << description;
  EXPECT_NE(description.find('\n'), std::string::npos) << "a summary and a long description";
  EXPECT_FALSE(field("Maintainer").empty());
  // The shlibs entry for hosts packaged against the library, and ldconfig
  // after installing and removing it.
  TempDir control;
  RunResult extract = RunCommand("dpkg-deb -e " + ShellQuote(deb.string()) + " " +
                                 ShellQuote(control.path().string()));
  ASSERT_EQ(extract.status, 0) << extract.output;
  EXPECT_EQ(ReadFile(control.file("shlibs")),
            "libOlv_HX519_DownloadLib 1 olv-hx519-downloadlib (= 2009.16.3.2)\n");
  for (const char* script : {"postinst", "postrm"}) {
    EXPECT_NE(ReadFile(control.file(script)).find("ldconfig"), std::string::npos) << script;
  }
}

class ReleaseZip : public Release {
 protected:
  void SetUp() override {
    Release::SetUp();
    if (IsSkipped()) return;
    fs::path zip = ReleaseFile(R"(Olv_HX519_DownloadLib-[0-9.]+-win32\.zip)");
    ASSERT_FALSE(zip.empty());
    RunResult unpack = RunCommand("cd " + ShellQuote(dir_.path().string()) +
                                  " && cmake -E tar xf " + ShellQuote(zip.string()) + " 2>&1");
    ASSERT_EQ(unpack.status, 0) << unpack.output;
    top_ = dir_.path() / zip.stem();
    ASSERT_TRUE(fs::is_directory(top_)) << "one top folder named after the zip";
  }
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
    summed.insert(line.substr(66));
  }
  expected.erase("SHA256SUMS");
  EXPECT_EQ(summed, expected);

  // The 32-bit DLL with its one export; the .def names it.
  RunResult dll = RunCommand("i686-w64-mingw32-objdump -p " +
                             ShellQuote((top_ / "bin" / "Olv_HX519_DownloadLib.dll").string()));
  EXPECT_NE(dll.output.find("file format pei-i386"), std::string::npos);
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
    fs::path exe = dir_.path() / (std::string(lib) + ".exe");
    RunResult link = RunCommand("i686-w64-mingw32-gcc -o " + ShellQuote(exe.string()) + " " +
                                ShellQuote((kHostDir / "host.c").string()) + " -I" +
                                ShellQuote((top_ / "include").string()) + " " +
                                ShellQuote((top_ / "lib" / lib).string()) + " 2>&1");
    ASSERT_EQ(link.status, 0) << link.output;
    RunResult dump = RunCommand("i686-w64-mingw32-objdump -p " + ShellQuote(exe.string()));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        dump.output, m, std::regex(R"(DLL Name: Olv_HX519_DownloadLib\.dll\n[^\n]*\n([^\n]*))")))
        << dump.output;
    EXPECT_TRUE(std::regex_search(m[1].str(), std::regex(R"(\s\d+\s+ODM_Flash$)"))) << m[1];
  }
}

}  // namespace
