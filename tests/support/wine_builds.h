// Where the Windows builds lie for the Wine tests, and which of them runs.
// The 32-bit DLL is the product: it is checked statically on every machine.
// Where 32-bit programs cannot run, the same sources built for x86_64 run
// under wine64 instead, and a test that needs the 32-bit DLL itself skips
// with kNo32BitExecution.
#ifndef ODM_TESTS_SUPPORT_WINEBUILDS_H
#define ODM_TESTS_SUPPORT_WINEBUILDS_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

constexpr const char* kNo32BitExecution = "no 32-bit execution on this machine";

// 32 or 64: the kind of Windows program these tests run under Wine.
constexpr int kWineRoute = ODM_WINE_ROUTE;

// The 32-bit Windows build; empty when the tests were configured without one.
inline std::filesystem::path Win32BuildDir() { return ODM_WIN32_BUILD_DIR; }

// The Windows build whose programs run under Wine on this machine.
inline std::filesystem::path WineBuildDir() { return ODM_WINE_BUILD_DIR; }

// A Wine prefix of one test's own (its COM links meet no other test's), per
// route: a 32-bit and a 64-bit prefix cannot be shared.
inline std::filesystem::path WinePrefixDir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  return base / ("odm-" + name + "-wine" + std::to_string(kWineRoute) + "prefix-" +
                 std::to_string(getuid()));
}

#endif  // ODM_TESTS_SUPPORT_WINEBUILDS_H
