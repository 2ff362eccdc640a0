// CSerialComm's Win32 half against a scripted driver (fake_comm.h): what real
// drivers do that Wine's serial layer does not.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_hooks.h"
#include "serial/CSerialComm.h"
#include "windows/programs/serial/fake_comm.h"

namespace {

DCB TypicalDriverDcb() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 9600;
  dcb.fBinary = 1;
  dcb.ByteSize = 8;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

class SerialCalls : public testing::Test {
 protected:
  void SetUp() override {
    ResetFake().dcb = TypicalDriverDcb();
    SetSerialWin32Calls(&FakeCalls());
    // The port's waits are measured on the driver's clock.
    PlatformSetClockHook([] { return uint64_t{Fake().dwNowMs}; });
  }
  void TearDown() override {
    SetSerialWin32Calls(nullptr);
    PlatformSetClockHook(nullptr);
  }

  // What the job does to open its port.
  static std::unique_ptr<CSerialComm> OpenLikeTheJob() {
    auto port = std::make_unique<CSerialComm>("\\\\.\\COM12");
    port->SetLineFormat(NOPARITY, 8, ONESTOPBIT);
    port->SetBaudRate(115200);
    return port;
  }
};

struct DriverLeftCase {
  const char* pszName;
  void (*pfnLeave)(FakeDriver&);
};

class SerialDriverLeft : public SerialCalls, public testing::WithParamInterface<DriverLeftCase> {};

// A phone rebooting behind a UART adapter flags a line error; another program
// left the DCB as it liked it. The port must open valid and usable anyway.
TEST_P(SerialDriverLeft, PortOpensValidAndMovesBytes) {
  GetParam().pfnLeave(Fake());
  auto port = OpenLikeTheJob();
  EXPECT_TRUE(port->IsValid()) << "error " << port->GetLastError();
  ASSERT_FALSE(Fake().setDcbs.empty());
  const DCB& dcb = Fake().dcb;
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.fAbortOnError, 0u);
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  uint8_t buf[16] = {};
  EXPECT_EQ(port->Write(buf, sizeof(buf)), 16);
  Fake().dwInQueue = 5;
  EXPECT_EQ(port->Read(buf, sizeof(buf)), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, SerialDriverLeft,
    testing::Values(
        DriverLeftCase{"line_error_with_abort_on_error",
                       [](FakeDriver& d) {
                         d.dcb.fAbortOnError = 1;
                         d.bLineError = true;
                       }},
        DriverLeftCase{"equal_xon_xoff", [](FakeDriver& d) { d.dcb.XonChar = d.dcb.XoffChar = 0; }},
        DriverLeftCase{"limits_past_the_queue",
                       [](FakeDriver& d) { d.dcb.XonLim = d.dcb.XoffLim = 8192; }},
        DriverLeftCase{"dtr_off", [](FakeDriver& d) { d.dcb.fDtrControl = DTR_CONTROL_DISABLE; }}),
    [](const testing::TestParamInfo<DriverLeftCase>& info) {
      return std::string(info.param.pszName);
    });

struct StuckCase {
  const char* pszName;
  bool bWrite;
};

class SerialStuckTransfer : public SerialCalls, public testing::WithParamInterface<StuckCase> {};

// A vendor driver that does not enforce the write time-out (and one that lets
// a read hang): the call must come back, and the transfer must be cancelled and
// collected before its OVERLAPPED record can be reused.
TEST_P(SerialStuckTransfer, IsCancelledAndCollectedWithinTheBound) {
  auto port = OpenLikeTheJob();
  ASSERT_TRUE(port->IsValid());
  FakeDriver& d = Fake();
  (GetParam().bWrite ? d.write : d.read) = FakeTransfer::kNeverEnds;
  d.dwInQueue = 64;
  uint8_t buf[64] = {};
  int32_t nDone = GetParam().bWrite ? port->Write(buf, sizeof(buf)) : port->Read(buf, sizeof(buf));
  EXPECT_FALSE(d.bBlockedOnUnfinished) << "a blocking wait on a driver that never ends it";
  EXPECT_EQ(nDone, 0);
  EXPECT_NE(port->GetLastError(), 0u);
  EXPECT_GT(d.dwWaitAskedMs, 1000u) << "not before the driver's own 1000 ms";
  EXPECT_LE(d.dwWaitAskedMs, 2000u);
  EXPECT_EQ(d.nCancels, 1);
  EXPECT_TRUE(d.bCollectedAfterCancel);

  // The port goes on working.
  d.write = d.read = FakeTransfer::kPendsAndEnds;
  EXPECT_EQ(GetParam().bWrite ? port->Write(buf, 10) : port->Read(buf, 10), 10);
  EXPECT_EQ(d.nCancels, 1);
}

INSTANTIATE_TEST_SUITE_P(Both, SerialStuckTransfer,
                         testing::Values(StuckCase{"write", true}, StuckCase{"read", false}),
                         [](const testing::TestParamInfo<StuckCase>& info) {
                           return std::string(info.param.pszName);
                         });

// The serial driver ends a write whose time-out ran out with STATUS_TIMEOUT,
// a success status: WriteFile or GetOverlappedResult succeeds with fewer
// bytes. That is a failed write, with an error to say so.
TEST(SerialShortWrite, IsAFailureWithATimeOutError) {
  for (FakeTransfer kind : {FakeTransfer::kAtOnceShort, FakeTransfer::kPendsAndEndsShort}) {
    ResetFake().dcb = TypicalDriverDcb();
    SetSerialWin32Calls(&FakeCalls());
    {
      CSerialComm port("\\\\.\\COM12");
      ASSERT_TRUE(port.IsValid());
      Fake().write = kind;
      uint8_t buf[64] = {};
      EXPECT_EQ(port.Write(buf, sizeof(buf)), 32);
      EXPECT_EQ(port.GetLastError(), static_cast<uint32_t>(ERROR_TIMEOUT));
    }
    SetSerialWin32Calls(nullptr);
  }
}

// A transfer that went pending and then ended normally leaves no error
// behind (not the ERROR_IO_PENDING seen on the way), so the port stays valid.
TEST_F(SerialCalls, PendingTransferThatEndsKeepsThePortValid) {
  auto port = OpenLikeTheJob();
  ASSERT_TRUE(port->IsValid());
  Fake().write = Fake().read = FakeTransfer::kPendsAndEnds;
  Fake().dwInQueue = 10;
  uint8_t buf[10] = {};
  EXPECT_EQ(port->Write(buf, sizeof(buf)), 10);
  EXPECT_EQ(port->Read(buf, sizeof(buf)), 10);
  EXPECT_EQ(port->GetLastError(), 0u);
  EXPECT_TRUE(port->IsValid());
}

// ReadWait wakes on the driver's EV_RXCHAR and reads what came; with nothing
// coming it waits out its time on the clock, cancels the event wait and
// collects it, and the port stays usable.
TEST_F(SerialCalls, ReadWaitTakesSignalledBytesAndTimesOutOnSilence) {
  auto port = OpenLikeTheJob();
  ASSERT_TRUE(port->IsValid());
  uint8_t buf[32] = {};
  Fake().dwBytesOnWait = 7;
  EXPECT_EQ(port->ReadWait(buf, sizeof(buf), 1000), 7);
  EXPECT_EQ(Fake().dwNowMs, 0u) << "no time-out ran";
  Fake().dwInQueue = 0;
  EXPECT_EQ(port->ReadWait(buf, sizeof(buf), 250), 0);
  EXPECT_EQ(Fake().dwNowMs, 250u);
  EXPECT_TRUE(Fake().bCollectedAfterCancel);
  EXPECT_FALSE(Fake().bBlockedOnUnfinished);
  EXPECT_EQ(port->IsDeviceGone(), 0);
  EXPECT_TRUE(port->IsValid());
}

struct StrandedCase {
  const char* pszName;
  int nCall;  // 0 write, 1 read, 2 the wait for bytes
};

class SerialCancelIgnored : public SerialCalls, public testing::WithParamInterface<StrandedCase> {};

// Some USB-serial drivers never complete a cancelled request. The wait for it
// is bounded; the port is then gone, and the request keeps the record and
// the buffer it was given, which are the port's own (never the caller's) and
// outlive the port object, since the driver may still write them.
TEST_P(SerialCancelIgnored, PortIsGoneAndTheDriverKeepsItsOwnBuffer) {
  auto port = OpenLikeTheJob();
  ASSERT_TRUE(port->IsValid());
  FakeDriver& d = Fake();
  const int nCall = GetParam().nCall;
  (nCall == 0 ? d.write : nCall == 1 ? d.read : d.waitKind) = FakeTransfer::kIgnoresCancel;
  d.dwInQueue = nCall == 1 ? 64 : 0;
  uint8_t buf[64] = {};
  const int32_t nDone = nCall == 0   ? port->Write(buf, sizeof(buf))
                        : nCall == 1 ? port->Read(buf, sizeof(buf))
                                     : port->ReadWait(buf, sizeof(buf), 100);
  EXPECT_EQ(nDone, 0);
  EXPECT_FALSE(d.bBlockedOnUnfinished) << "an unbounded wait on a driver that never ends it";
  EXPECT_EQ(d.nCancels, 1);
  EXPECT_EQ(port->IsDeviceGone(), 1);
  EXPECT_FALSE(port->IsValid());
  if (nCall != 2) {
    EXPECT_NE(d.pLastBuffer, static_cast<const void*>(buf)) << "the caller's buffer was handed on";
  }
  // Nothing more reaches the driver through this port.
  const size_t nCalls = d.calls.size();
  EXPECT_EQ(port->Write(buf, 8), 0);
  EXPECT_EQ(port->ReadWait(buf, 8, 100), 0);
  EXPECT_EQ(d.calls.size(), nCalls);
  // The driver ends the request late, after the port was deleted: its record
  // is still there to be written.
  OVERLAPPED* pRecord = d.pLastRecord;
  port.reset();
  pRecord->Internal = 0;
  pRecord->InternalHigh = 0;
}

INSTANTIATE_TEST_SUITE_P(Requests, SerialCancelIgnored,
                         testing::Values(StrandedCase{"write", 0}, StrandedCase{"read", 1},
                                         StrandedCase{"wait", 2}),
                         [](const testing::TestParamInfo<StrandedCase>& info) {
                           return std::string(info.param.pszName);
                         });

struct OpenCase {
  const char* pszName;
  std::vector<DWORD> errors;  // CreateFileA's answers before it opens
  DWORD dwForever;            // or 0: it then opens
  bool bValid;
  DWORD dwError;
  int nAttempts;
  DWORD dwMinSleptMs;
  DWORD dwMaxSleptMs;
};

class SerialOpen : public SerialCalls, public testing::WithParamInterface<OpenCase> {};

TEST_P(SerialOpen, KeepsTheOpenErrorAndWaitsOutProbing) {
  const OpenCase& c = GetParam();
  FakeDriver& d = Fake();
  d.openErrors = c.errors;
  d.bOpenFailsForever = c.dwForever != 0;
  d.dwForeverError = c.dwForever;
  auto port = OpenLikeTheJob();
  EXPECT_EQ(port->IsValid() != 0, c.bValid);
  EXPECT_EQ(port->GetLastError(), c.dwError);
  EXPECT_EQ(d.nOpenAttempts, c.nAttempts);
  EXPECT_GE(d.dwSleptMs, c.dwMinSleptMs);
  EXPECT_LE(d.dwSleptMs, c.dwMaxSleptMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialOpen,
    testing::Values(
        OpenCase{"missing", {}, ERROR_FILE_NOT_FOUND, false, ERROR_FILE_NOT_FOUND, 1, 0, 0},
        OpenCase{"bad_name", {}, ERROR_INVALID_NAME, false, ERROR_INVALID_NAME, 1, 0, 0},
        OpenCase{"probed_briefly",
                 {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
                 0,
                 true,
                 0,
                 4,
                 1,
                 1000},
        OpenCase{
            "held_for_good", {}, ERROR_ACCESS_DENIED, false, ERROR_ACCESS_DENIED, 21, 1900, 2100},
        OpenCase{"denied_then_gone",
                 {ERROR_ACCESS_DENIED},
                 ERROR_FILE_NOT_FOUND,
                 false,
                 ERROR_FILE_NOT_FOUND,
                 2,
                 1,
                 1000}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.pszName); });

}  // namespace
