// CSerialComm's Win32 half under Wine, against a pseudo-terminal reached
// through the Wine prefix's dosdevices/comN link. serial_probe.exe runs the
// port; this test plays the phone on the master side and reads the terminal
// settings back from the Linux side.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include "support/wine_builds.h"
#include "unit/serial/pty_pair.h"
#include "windows/programs/serial/probe_protocol.h"
#include "windows/serial/wine_probe.h"

namespace {

// A prefix of these tests' own, kept between runs: setting one up costs many
// seconds, and its COM links must not meet those of other Wine tests.
std::string PrefixDir() { return WinePrefixDir("serial").string(); }

std::string Hex(const std::vector<uint8_t>& data) {
  std::string str;
  char szByte[3];
  for (uint8_t by : data) {
    snprintf(szByte, sizeof(szByte), "%02x", by);
    str += szByte;
  }
  return str;
}

// The count in "read <n> ..." or "write <n> ...".
int ReplyCount(const std::string& strReply) {
  size_t nSpace = strReply.find(' ');
  return nSpace == std::string::npos ? -1 : atoi(strReply.c_str() + nSpace + 1);
}

class SerialWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string strBuild = WineBuildDir().string();
    if (strBuild.empty()) {
      GTEST_SKIP() << "configured without a Windows build to run under Wine";
    }
    m_strProbe = strBuild + "/tests/windows/programs/serial/serial_probe.exe";
    ASSERT_EQ(access(m_strProbe.c_str(), R_OK), 0) << "missing " << m_strProbe;
    ASSERT_TRUE(m_pair.IsOpen());
  }

  // Each test links its own port number, so that tests may run side by side.
  void StartProbe(int nPort) {
    std::string strError = m_probe.Start(m_strProbe, PrefixDir());
    ASSERT_EQ(strError, "");
    // The prefix (and its dosdevices folder) exists once the probe runs.
    m_strLink = PrefixDir() + "/dosdevices/com" + std::to_string(nPort);
    unlink(m_strLink.c_str());
    ASSERT_EQ(symlink(m_pair.SlavePath().c_str(), m_strLink.c_str()), 0) << m_strLink;
    m_strOpen = "open \\\\.\\COM" + std::to_string(nPort);
  }

  void TearDown() override {
    if (!m_strLink.empty()) {
      unlink(m_strLink.c_str());
    }
  }

  void WriteMasterAndWait(const std::vector<uint8_t>& data) {
    ASSERT_TRUE(m_pair.WriteMaster(data));
    ASSERT_TRUE(WaitInputQueued(m_pair.Slave(), static_cast<int>(data.size())));
  }

  PtyPair m_pair;
  WineProbe m_probe;
  std::string m_strProbe;
  std::string m_strLink;
  std::string m_strOpen;
};

TEST_F(SerialWineTest, OpensRaw115200_8N1AndDropsEarlierBytes) {
  ASSERT_NO_FATAL_FAILURE(StartProbe(12));
  ASSERT_EQ(m_probe.Send(m_strOpen), "open valid=1 err=0");
  termios tio{};
  ASSERT_EQ(tcgetattr(m_pair.Slave(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // A pseudo-terminal starts with IXON: left on, it would eat 0x11 and 0x13.
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);

  ASSERT_EQ(m_probe.Send("close"), "close");
  WriteMasterAndWait(ProbePattern(50));
  ASSERT_EQ(m_probe.Send(m_strOpen), "open valid=1 err=0");
  EXPECT_EQ(m_probe.Send("read 100"), "read 0 ");

  EXPECT_EQ(m_probe.Send("open \\\\.\\COM200"), "open valid=0 err=2");  // file not found
  EXPECT_EQ(m_probe.Send("notopen"), "notopen read=0 write=0 valid=0");
  EXPECT_EQ(m_probe.Quit(), 0);
}

TEST_F(SerialWineTest, ReadsWhatWaitsAndWritesWhole) {
  ASSERT_NO_FATAL_FAILURE(StartProbe(13));
  ASSERT_EQ(m_probe.Send(m_strOpen), "open valid=1 err=0");
  EXPECT_EQ(m_probe.Send("read 100"), "read 0 ");

  std::vector<uint8_t> thirty(30);
  std::iota(thirty.begin(), thirty.end(), 0);  // includes XON and XOFF
  WriteMasterAndWait(thirty);
  EXPECT_EQ(m_probe.Send("read 100"), "read 30 " + Hex(thirty));

  WriteMasterAndWait({0xA0, 0xA1, 0xA2, 0xA3, 0xA4});
  EXPECT_EQ(m_probe.Send("read 0"), "read 0 ");
  EXPECT_EQ(m_probe.Send("read -1"), "read 0 ");
  EXPECT_EQ(m_probe.Send("read 3"), "read 3 a0a1a2");
  EXPECT_EQ(m_probe.Send("read 100"), "read 2 a3a4");

  std::vector<uint8_t> data = ProbePattern(8192);
  auto received = std::async(std::launch::async, [&] { return m_pair.ReadMaster(data.size()); });
  EXPECT_EQ(ReplyCount(m_probe.Send("write 8192")), 8192);
  EXPECT_EQ(received.get(), data);
  EXPECT_EQ(m_probe.Quit(), 0);
}

TEST_F(SerialWineTest, UndrainedWriteReturnsShortAndHangUpIsSafe) {
  ASSERT_NO_FATAL_FAILURE(StartProbe(14));
  ASSERT_EQ(m_probe.Send(m_strOpen), "open valid=1 err=0");
  const int nAsked = 1 << 20;
  int nWritten = ReplyCount(m_probe.Send("write " + std::to_string(nAsked)));
  EXPECT_GT(nWritten, 0);
  EXPECT_LT(nWritten, nAsked);
  std::vector<uint8_t> got = m_pair.ReadMaster(static_cast<size_t>(nAsked), 300);
  ASSERT_EQ(got.size(), static_cast<size_t>(nWritten)) << "the count is what went out";
  std::vector<uint8_t> data = ProbePattern(got.size());
  EXPECT_EQ(got, data);

  m_pair.CloseSlave();
  m_pair.CloseMaster();  // the phone leaves the bus
  EXPECT_EQ(m_probe.Send("read 100"), "read 0 ");
  EXPECT_EQ(m_probe.Send("read 100"), "read 0 ");
  int nAfter = ReplyCount(m_probe.Send("write 10"));
  EXPECT_GE(nAfter, 0);
  EXPECT_LE(nAfter, 10);
  EXPECT_EQ(m_probe.Send("close"), "close");
  EXPECT_EQ(m_probe.Quit(), 0);
}

// What is left of an answer given up on goes before a resend: DiscardInput
// drops the bytes waiting in the driver, and later ones are read as usual.
TEST_F(SerialWineTest, DiscardInputDropsWhatWaits) {
  ASSERT_NO_FATAL_FAILURE(StartProbe(15));
  ASSERT_EQ(m_probe.Send(m_strOpen), "open valid=1 err=0");
  WriteMasterAndWait(ProbePattern(40));
  EXPECT_EQ(m_probe.Send("discard"), "discard 1");
  EXPECT_EQ(m_probe.Send("read 100"), "read 0 ");
  WriteMasterAndWait({0x7E, 0x02, 0x6A, 0xD3, 0x7E});
  EXPECT_EQ(m_probe.Send("read 100"), "read 5 7e026ad37e");
  EXPECT_EQ(m_probe.Send("gone"), "gone 0");
  EXPECT_EQ(m_probe.Quit(), 0);
}

// ReadWait wakes as the first bytes land (the driver's EV_RXCHAR), not at
// its time-out, and waits out the time-out on a silent line. A phone that
// trickles its answer (3-byte pieces 5 ms apart, as phone-sim's trickle
// fault) is read piece by piece, every piece as it comes, and nothing is
// lost or doubled.
TEST_F(SerialWineTest, ReadWaitWakesOnBytesAndTimesOutOnSilence) {
  ASSERT_NO_FATAL_FAILURE(StartProbe(16));
  ASSERT_EQ(m_probe.Send(m_strOpen), "open valid=1 err=0");
  std::string strReply = m_probe.Send("readwait 64 400");
  int nElapsed = atoi(strReply.c_str() + strReply.find(' ', 9) + 1);
  EXPECT_EQ(strReply.rfind("readwait 0 ", 0), 0u) << strReply;
  EXPECT_GE(nElapsed, 390) << strReply;
  EXPECT_LT(nElapsed, 2000) << strReply;

  const std::vector<uint8_t> answer = ProbePattern(30);
  auto writer = std::async(std::launch::async, [&] {
    usleep(200000);
    for (size_t i = 0; i < answer.size(); i += 3) {
      std::vector<uint8_t> piece(answer.begin() + static_cast<long>(i),
                                 answer.begin() + static_cast<long>(i + 3));
      m_pair.WriteMaster(piece);
      usleep(5000);
    }
  });
  std::vector<uint8_t> got;
  strReply = m_probe.Send("readwait 64 5000");
  nElapsed = atoi(strReply.c_str() + strReply.find(' ', 9) + 1);
  EXPECT_GT(ReplyCount(strReply), 0) << strReply;
  EXPECT_LT(nElapsed, 1500) << "woke at the first piece, not at the time-out: " << strReply;
  for (int i = 0; i < 40 && got.size() < answer.size(); ++i) {
    if (i > 0) {
      strReply = m_probe.Send("readwait 64 500");
    }
    const size_t nHex = strReply.find(' ', strReply.find(' ', 9) + 1) + 1;
    for (size_t j = nHex; j + 1 < strReply.size(); j += 2) {
      got.push_back(static_cast<uint8_t>(strtol(strReply.substr(j, 2).c_str(), nullptr, 16)));
    }
  }
  writer.wait();
  EXPECT_EQ(Hex(got), Hex(answer));
  EXPECT_EQ(m_probe.Send("gone"), "gone 0");
  EXPECT_EQ(m_probe.Quit(), 0);
}

}  // namespace
