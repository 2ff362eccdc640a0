// The mapping of Windows port names onto POSIX device paths.
#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "serial/CSerialComm.h"
#include "serial/port_path.h"
#include "support/param_name.h"
#include "unit/serial/pty_pair.h"

namespace {

struct PathCase {
  const char* pszPortDir;  // nullptr: ODM_FLASH_PORT_DIR unset
  const char* pszName;
  const char* pszPath;  // nullptr: refused
};

class PortPathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  // Each case sets or clears ODM_FLASH_PORT_DIR, so it is cleared after each test to keep it from
  // leaking into later tests in the process.
  void TearDown() override { unsetenv("ODM_FLASH_PORT_DIR"); }
};

TEST_P(PortPathTest, Resolves) {
  const PathCase& c = GetParam();
  if (c.pszPortDir != nullptr) {
    setenv("ODM_FLASH_PORT_DIR", c.pszPortDir, 1);
  } else {
    unsetenv("ODM_FLASH_PORT_DIR");
  }
  // The buffer starts non-empty; only results of successful resolutions are compared.
  char szPath[64] = "untouched";
  uint32_t dwError = ResolveSerialPortPath(c.pszName, szPath, sizeof(szPath));
  if (c.pszPath == nullptr) {
    EXPECT_EQ(dwError, static_cast<uint32_t>(ENOENT));
  } else {
    EXPECT_EQ(dwError, 0u);
    EXPECT_STREQ(szPath, c.pszPath);
  }
}

// COMn maps to /dev/ttyS(n-1), so COM1 becomes ttyS0 and COM9999 becomes ttyS9998. With a port
// directory, the name is lowercased under it. An empty port directory behaves as if it were unset.
// Absolute paths pass through. Zero, negative, malformed, too large, empty or null names are
// refused with ENOENT.
INSTANTIATE_TEST_SUITE_P(
    Names, PortPathTest,
    ::testing::Values(
        PathCase{nullptr, "COM1", "/dev/ttyS0"}, PathCase{nullptr, "\\\\.\\COM12", "/dev/ttyS11"},
        PathCase{"/tmp/ports", "COM12", "/tmp/ports/com12"},
        PathCase{"/tmp/ports", "\\\\.\\COM12", "/tmp/ports/com12"},
        PathCase{"/tmp/ports", "com7", "/tmp/ports/com7"}, PathCase{"", "COM3", "/dev/ttyS2"},
        PathCase{"/tmp/ports", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        PathCase{nullptr, "COM9999", "/dev/ttyS9998"}, PathCase{nullptr, "COM10000", nullptr},
        PathCase{nullptr, "COM0", nullptr}, PathCase{nullptr, "COM-1", nullptr},
        PathCase{nullptr, "COM", nullptr}, PathCase{nullptr, "COM1x", nullptr},
        PathCase{nullptr, "COM 1", nullptr}, PathCase{nullptr, "COM4294967297", nullptr},
        PathCase{nullptr, "\\\\.\\PhysicalDrive0", nullptr}, PathCase{nullptr, "", nullptr},
        PathCase{nullptr, nullptr, nullptr}),
    [](const auto& info) {
      const char* dir = info.param.pszPortDir;
      // The prefix keeps names unique, since COM12 appears both with and without a port directory
      // and parameter names must differ.
      std::string where = dir == nullptr ? "" : dir[0] == '\0' ? "empty_port_dir_" : "port_dir_";
      return where + PortParamName(info.param.pszName);
    });

TEST(PortPath, TooLongForTheBufferIsRefusedNotCut) {
  // A 100-character port directory plus "/com1" cannot fit 64 bytes, so the call fails with
  // ENAMETOOLONG instead of writing a truncated path.
  setenv("ODM_FLASH_PORT_DIR", std::string(100, 'd').c_str(), 1);
  char szPath[64];
  EXPECT_EQ(ResolveSerialPortPath("COM1", szPath, sizeof(szPath)),
            static_cast<uint32_t>(ENAMETOOLONG));
  // A long pass-through name is refused the same way.
  EXPECT_EQ(ResolveSerialPortPath(std::string(80, 'p').c_str(), szPath, sizeof(szPath)),
            static_cast<uint32_t>(ENAMETOOLONG));
  unsetenv("ODM_FLASH_PORT_DIR");
}

// Both forms the job builds open the same linked device.
TEST(PortPath, BothNameFormsOpenThePortDirLink) {
  PtyPair pair;
  ASSERT_TRUE(pair.IsOpen());
  char szDir[] = "/tmp/odm-serial-portdir-XXXXXX";
  ASSERT_NE(mkdtemp(szDir), nullptr);
  std::string link = std::string(szDir) + "/com12";
  // The link in the port directory stands in for a device there; resolving COM12 has to lead to
  // the pty slave through it.
  ASSERT_EQ(symlink(pair.SlavePath().c_str(), link.c_str()), 0);
  setenv("ODM_FLASH_PORT_DIR", szDir, 1);
  for (const char* pszName : {"COM12", "\\\\.\\COM12"}) {
    CSerialComm port(pszName);
    EXPECT_TRUE(port.IsValid()) << pszName << " errno " << port.GetLastError();
  }
  CSerialComm missing("COM13");
  // No com13 link exists, so opening fails with ENOENT.
  EXPECT_EQ(missing.GetLastError(), static_cast<uint32_t>(ENOENT));
  // The environment is restored and the link and directory removed so that later tests see no port
  // directory.
  unsetenv("ODM_FLASH_PORT_DIR");
  unlink(link.c_str());
  rmdir(szDir);
}

}  // namespace
