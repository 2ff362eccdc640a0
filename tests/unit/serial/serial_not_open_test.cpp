// Port objects that never opened: safe to read, write, set and delete.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "serial/CSerialComm.h"
#include "support/param_name.h"

namespace {

// What the scripted port doubles of other tests derive from.
class NotOpenPort : public CSerialComm {
 public:
  // The default constructor opens nothing, which is why a derived test double can build a port
  // object without a device.
  NotOpenPort() = default;
};

// The settings keep the error that says why the port is not open.
void ExpectInert(CSerialComm* pPort, uint32_t dwError) {
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(pPort->IsValid());
  // Read and write return 0 bytes, and the setters fail without touching a device.
  EXPECT_EQ(pPort->Read(buf, sizeof(buf)), 0);
  EXPECT_EQ(pPort->Write(buf, sizeof(buf)), 0);
  EXPECT_FALSE(pPort->SetBaudRate(115200));
  EXPECT_FALSE(pPort->SetLineFormat(SERIAL_NOPARITY, 8, SERIAL_ONESTOPBIT));
  // None of the calls above replaces the stored error, so it still names the reason the port is
  // not open.
  EXPECT_EQ(pPort->GetLastError(), dwError);
}

TEST(SerialNotOpen, DefaultConstructedObjectIsInert) {
  std::unique_ptr<CSerialComm> port = std::make_unique<NotOpenPort>();
  // A port that never tried to open reports EBADF, the error for having no descriptor.
  ExpectInert(port.get(), EBADF);
}

struct FailCase {
  const char* pszName;
  uint32_t dwError;
};

class SerialOpenFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(SerialOpenFailure, LeavesAnInertObjectWithTheOpenError) {
  const FailCase& c = GetParam();
  auto port = std::make_unique<CSerialComm>(c.pszName);
  EXPECT_FALSE(port->IsValid());
  EXPECT_EQ(port->GetLastError(), c.dwError);
  ExpectInert(port.get(), c.dwError);
}

// Names that do not resolve to a device fail with ENOENT. /dev/null opens but is not a terminal,
// so it fails with ENOTTY.
INSTANTIATE_TEST_SUITE_P(Names, SerialOpenFailure,
                         ::testing::Values(FailCase{"/nonexistent/ttyX", ENOENT},
                                           FailCase{"COM0", ENOENT}, FailCase{"COM-3", ENOENT},
                                           FailCase{"\\\\.\\COM99999999999", ENOENT},
                                           FailCase{"\\\\.\\PIPE", ENOENT}, FailCase{"", ENOENT},
                                           FailCase{"/dev/null", ENOTTY}),
                         [](const auto& info) { return PortParamName(info.param.pszName); });

}  // namespace
