// CSerialComm's POSIX half on a real pseudo-terminal pair: the port opens the
// slave, the test plays the phone on the master.
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "serial/CSerialComm.h"
#include "support/param_name.h"
#include "unit/serial/pty_pair.h"

namespace {

// Each test gets a fresh PtyPair, and SetUp stops the test when the pair failed to open. The slave
// and master descriptors can then be used without further checks.
class SerialPosixTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_pair.IsOpen()); }

  // The port is returned even when it failed to open, so the test still goes on. The failed
  // expectation reports the errno taken from GetLastError.
  std::unique_ptr<CSerialComm> Open() {
    auto port = std::make_unique<CSerialComm>(m_pair.SlavePath().c_str());
    EXPECT_TRUE(port->IsValid()) << "errno " << port->GetLastError();
    return port;
  }

  // Terminal attributes belong to the terminal, not to a descriptor. Reading them through the
  // test's own slave descriptor therefore shows what the port set.
  termios Settings() {
    termios tio{};
    EXPECT_EQ(tcgetattr(m_pair.Slave(), &tio), 0);
    return tio;
  }

  // Raw mode on the test's own side, so that FIONREAD counts bytes that do
  // not end a line.
  void MakeSlaveRaw() {
    termios tio = Settings();
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(m_pair.Slave(), TCSANOW, &tio), 0);
  }

  PtyPair m_pair;
};

// The expected settings are 115200 in both directions and 8 data bits, with no parity, two stop
// bits or hardware flow control. Canonical input, echo, signals, software flow control, CR
// translation, stripping and output processing must all be off.
TEST_F(SerialPosixTest, LineModeDeviceComesUpRaw115200_8N1) {
  auto port = Open();
  termios tio = Settings();
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);

  // Bytes without a line end reach Read at once, and nothing is echoed.
  ASSERT_TRUE(m_pair.WriteMaster({'a', 'b', '\r'}));
  // This test does not call MakeSlaveRaw, so the 3 bytes are counted without a line end only
  // because the port itself made the terminal raw.
  ASSERT_TRUE(WaitInputQueued(m_pair.Slave(), 3));
  uint8_t buf[8] = {};
  // The '\r' arrives unchanged because ICRNL is off; with it on, Read would return "ab\n".
  ASSERT_EQ(port->Read(buf, sizeof(buf)), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "ab\r");
  // Nothing may come back on the master within the timeout, since ECHO is off.
  EXPECT_TRUE(m_pair.ReadMaster(1, 100).empty());
}

// Raw mode is set first so that the 50 bytes count as queued before the port exists. Opening the
// port discards them: the first Read returns 0, and only the 3 bytes sent afterwards are read.
TEST_F(SerialPosixTest, BytesSentBeforeOpenAreGone) {
  MakeSlaveRaw();
  ASSERT_TRUE(m_pair.WriteMaster(Pattern(50)));
  ASSERT_TRUE(WaitInputQueued(m_pair.Slave(), 50));
  auto port = Open();
  uint8_t buf[64];
  EXPECT_EQ(port->Read(buf, sizeof(buf)), 0);
  ASSERT_TRUE(m_pair.WriteMaster({1, 2, 3}));
  ASSERT_TRUE(WaitInputQueued(m_pair.Slave(), 3));
  EXPECT_EQ(port->Read(buf, sizeof(buf)), 3);
}

// After Open, TIOCGEXCL reports the terminal as exclusive. A second open of the same path then
// fails with EBUSY, and Write on that port returns 0.
TEST_F(SerialPosixTest, SecondHolderIsRefusedUntilTheFirstCloses) {
  auto first = Open();
  int nExclusive = 0;
  ASSERT_EQ(ioctl(m_pair.Slave(), TIOCGEXCL, &nExclusive), 0);
  EXPECT_EQ(nExclusive, 1);

  CSerialComm second(m_pair.SlavePath().c_str());
  EXPECT_FALSE(second.IsValid());
  EXPECT_EQ(second.GetLastError(), static_cast<uint32_t>(EBUSY));
  uint8_t byte = 0x55;
  EXPECT_EQ(second.Write(&byte, 1), 0);

  // Destroying the first port closes it; the exclusive flag must be 0 afterwards for the third
  // Open to succeed.
  first.reset();
  // Cleared on close, or the next open by a user other than root fails.
  ASSERT_EQ(ioctl(m_pair.Slave(), TIOCGEXCL, &nExclusive), 0);
  EXPECT_EQ(nExclusive, 0);
  auto third = Open();
  EXPECT_TRUE(third->IsValid());
}

// nWaiting bytes are queued before the read, nAsked is the count passed to Read, and nExpected is
// what Read must return.
struct ReadCase {
  int nWaiting;
  int32_t nAsked;
  int32_t nExpected;
};

class SerialReadTest : public SerialPosixTest, public ::testing::WithParamInterface<ReadCase> {};

// Example {30, 10, 10}: 30 bytes wait, and Read(10) returns 10 with buf[10] still 0xEE. The second
// Read returns the other 20, and the two parts joined equal the 30 sent. A count of 0 or -1
// returns 0 and leaves all 30 queued.
TEST_P(SerialReadTest, ReturnsWhatWaitsUpToTheCountAndLeavesTheRest) {
  const ReadCase& c = GetParam();
  MakeSlaveRaw();
  auto port = Open();
  std::vector<uint8_t> sent = Pattern(static_cast<size_t>(c.nWaiting));
  if (c.nWaiting > 0) {
    ASSERT_TRUE(m_pair.WriteMaster(sent));
    ASSERT_TRUE(WaitInputQueued(m_pair.Slave(), c.nWaiting));
  }
  std::vector<uint8_t> buf(256, 0xEE);
  ASSERT_EQ(port->Read(buf.data(), c.nAsked), c.nExpected);
  // The buffer holds 256 bytes, so index nExpected (at most 30) is the sentinel just past the
  // bytes Read may fill.
  EXPECT_EQ(buf[static_cast<size_t>(c.nExpected)], 0xEE) << "wrote past the count";
  // The rest stays queued for the next read, in order.
  std::vector<uint8_t> rest(256);
  int32_t nRest = port->Read(rest.data(), 256);
  ASSERT_EQ(nRest, c.nWaiting - c.nExpected);
  buf.resize(static_cast<size_t>(c.nExpected));
  buf.insert(buf.end(), rest.begin(), rest.begin() + nRest);
  EXPECT_EQ(buf, sent);
}

INSTANTIATE_TEST_SUITE_P(Counts, SerialReadTest,
                         ::testing::Values(ReadCase{0, 100, 0}, ReadCase{30, 100, 30},
                                           ReadCase{30, 10, 10}, ReadCase{30, 0, 0},
                                           ReadCase{30, -1, 0}),
                         [](const auto& info) {
                           return ParamName(
                               {"waiting", std::to_string(info.param.nWaiting), "asked",
                                PortParamName(std::to_string(info.param.nAsked).c_str())});
                         });

// The master is drained in parallel. Without a reader the pseudo-terminal's buffer fills and Write
// stops short, as the next test shows.
TEST_F(SerialPosixTest, EightKibWriteArrivesWhole) {
  auto port = Open();
  std::vector<uint8_t> data = Pattern(8192);
  auto received = std::async(std::launch::async, [&] { return m_pair.ReadMaster(data.size()); });
  EXPECT_EQ(port->Write(data.data(), static_cast<int32_t>(data.size())), 8192);
  EXPECT_EQ(received.get(), data);
}

// Nobody reads the master, so a 1 MiB write fills the terminal's buffer. Write must return a
// partial count greater than 0 and less than the size, and set ETIMEDOUT.
TEST_F(SerialPosixTest, WriteToAPeerThatNeverDrainsReturnsShort) {
  auto port = Open();
  std::vector<uint8_t> data = Pattern(1 << 20);
  int32_t nWritten = port->Write(data.data(), static_cast<int32_t>(data.size()));
  EXPECT_GT(nWritten, 0);
  EXPECT_LT(nWritten, static_cast<int32_t>(data.size()));
  EXPECT_EQ(port->GetLastError(), static_cast<uint32_t>(ETIMEDOUT));
  // The count is what the other side can read, no more and no less.
  std::vector<uint8_t> got = m_pair.ReadMaster(data.size(), 300);
  ASSERT_EQ(got.size(), static_cast<size_t>(nWritten));
  // The bytes received must be exactly the first nWritten bytes of the data.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

// Closing both of the test's descriptors hangs up the line. Every read then returns 0 rather than
// an error, a write returns 0 with EIO, and the port must still close afterwards.
TEST_F(SerialPosixTest, HangUpGivesReadsOfZero) {
  auto port = Open();
  m_pair.CloseSlave();
  m_pair.CloseMaster();  // the phone leaves the bus
  uint8_t buf[16] = {};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(port->Read(buf, sizeof(buf)), 0);
  }
  EXPECT_EQ(port->Write(buf, sizeof(buf)), 0);
  EXPECT_EQ(port->GetLastError(), static_cast<uint32_t>(EIO));
  port.reset();
}

// A hung-up line says the device has gone at the first read (and at a
// write); a quiet line does not.
TEST_F(SerialPosixTest, HangUpMarksTheDeviceGone) {
  // Each pass opens its own PtyPair, so the hang-up caused in the read pass cannot affect the
  // write pass. The first Read runs on a live but quiet line and must leave IsDeviceGone at 0.
  for (bool bRead : {true, false}) {
    PtyPair pair;
    auto port = std::make_unique<CSerialComm>(pair.SlavePath().c_str());
    ASSERT_TRUE(port->IsValid());
    uint8_t buf[16] = {};
    EXPECT_EQ(port->Read(buf, sizeof(buf)), 0);
    EXPECT_EQ(port->IsDeviceGone(), 0) << "nothing came: not gone";
    pair.CloseSlave();
    pair.CloseMaster();
    if (bRead) {
      EXPECT_EQ(port->Read(buf, sizeof(buf)), 0);
    } else {
      EXPECT_EQ(port->Write(buf, sizeof(buf)), 0);
    }
    EXPECT_EQ(port->IsDeviceGone(), 1) << (bRead ? "read" : "write");
  }
}

// DiscardInput drops what has arrived; what comes after it is read as usual.
TEST_F(SerialPosixTest, DiscardInputDropsWhatWaits) {
  MakeSlaveRaw();
  auto port = Open();
  ASSERT_TRUE(m_pair.WriteMaster(Pattern(40)));
  ASSERT_TRUE(WaitInputQueued(m_pair.Slave(), 40));
  // DiscardInput returns 1 on success; the 40 waiting bytes are dropped, so the next Read returns
  // 0.
  EXPECT_EQ(port->DiscardInput(), 1);
  uint8_t buf[64] = {};
  EXPECT_EQ(port->Read(buf, sizeof(buf)), 0);
  ASSERT_TRUE(m_pair.WriteMaster({0x7E, 0x02, 0x6A, 0xD3, 0x7E}));
  ASSERT_TRUE(WaitInputQueued(m_pair.Slave(), 5));
  EXPECT_EQ(port->Read(buf, sizeof(buf)), 5);
  EXPECT_EQ(port->IsDeviceGone(), 0);
}

// The 9600 setting is read back from the terminal, while 12345 is refused with EINVAL. IsValid
// follows the last error, so it turns false after the refusal and true again after a good
// SetLineFormat.
TEST_F(SerialPosixTest, SettingsReadBackAndBadValuesAreRefused) {
  auto port = Open();
  ASSERT_TRUE(port->SetBaudRate(9600));
  termios tio = Settings();
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));

  EXPECT_FALSE(port->SetBaudRate(12345));
  EXPECT_EQ(port->GetLastError(), static_cast<uint32_t>(EINVAL));
  EXPECT_FALSE(port->IsValid());

  ASSERT_TRUE(port->SetLineFormat(SERIAL_NOPARITY, 8, 2));
  EXPECT_TRUE(port->IsValid()) << "a good setting clears the last error";
  EXPECT_NE(Settings().c_cflag & CSTOPB, 0u);

  // The three refusals test a parity of 5, 9 data bits and a stop-bit value of plain 1 instead of
  // a SERIAL_ constant. The error is checked only after the last one.
  EXPECT_FALSE(port->SetLineFormat(5, 8, SERIAL_ONESTOPBIT));
  EXPECT_FALSE(port->SetLineFormat(SERIAL_NOPARITY, 9, SERIAL_ONESTOPBIT));
  EXPECT_FALSE(port->SetLineFormat(SERIAL_NOPARITY, 8, 1));
  EXPECT_EQ(port->GetLastError(), static_cast<uint32_t>(EINVAL));
}

}  // namespace
