// The host closes and reopens the port around every restart of the phone:
// the phone keeps its pty, its link and its state.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <thread>

#include "phone_fixture.h"

namespace phonetest {
namespace {

using phonesim::Mode;
using phonesim::PhoneState;

// readlink does not add a terminating NUL, so the string is built from the returned length n. A
// missing link or any other failure gives "", which never equals a device path.
std::string LinkTarget(const std::string& link) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  return n < 0 ? "" : std::string(buffer, static_cast<size_t>(n));
}

// The host closes the port for each of the phone's two restarts: one into boot and then one from
// boot back into diag. It reopens only once WaitForMode sees the new mode, and the pty path must
// stay the same throughout.
TEST_F(PhoneTest, SurvivesTheHostClosingAroundDloadAndReset) {
  phonesim::PhoneOptions options = Options();
  // A short restart, so that WaitForMode sees the boot mode within its wait.
  options.engine.dloadRestartMs = 300;
  StartPhone(options);
  const std::string device = m_phone->DevicePath();
  EXPECT_EQ(LinkTarget(m_phone->LinkPath()), device);
  // This diag request is echoed back unchanged, and the phone then restarts into boot.
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("3A A1 6E 7E"))), "3A A1 6E 7E");
  // The host lets go before the restart finishes, as a real host would while the phone drops off
  // the line.
  m_host->Close();
  ASSERT_TRUE(WaitForMode(Mode::kBoot));
  ASSERT_TRUE(m_host->Open());
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("7E 06 4E 95 7E"))), "7E 02 6A D3 7E");
  // This request, sent through HostFrame, gets the same answer bytes as the plain frame before it.
  EXPECT_EQ(ToHex(m_host->Exchange(HostFrame(Hex("05 00 80 00 00")))), "7E 02 6A D3 7E");
  Bytes content;
  // The content is not checked; only a well-formed answer is needed before the second restart.
  ASSERT_TRUE(Unframe(m_host->Exchange(Hex("7E 0B AB 4E 7E")), &content));
  m_host->Close();
  ASSERT_TRUE(WaitForMode(Mode::kDiag));
  ASSERT_TRUE(m_host->Open());
  const Bytes zan = Hex("AB 28 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F3 16 7E");
  // After the second restart the phone answers diag again, and this request comes back byte for
  // byte.
  EXPECT_EQ(m_host->Exchange(zan), zan);
  const PhoneState state = m_phone->Snapshot();
  EXPECT_EQ(m_phone->DevicePath(), device);
  // Three host opens: the first, and the two reopenings after each restart.
  EXPECT_EQ(state.hostOpens, 3u);
  EXPECT_EQ(state.restarts, 2u);
  EXPECT_EQ(state.goCount, 1u);
  EXPECT_EQ(state.refurbishCount, 1u);
}

// This counts voluntary context switches over the whole process, so the test's own threads add to
// it as well.
long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// A phone waiting for its host sleeps until the port is opened: a station's
// 32 phones each looking every 2 ms kept a core busy through every restart.
TEST_F(PhoneTest, APhoneWithNoHostSleepsUntilThePortIsOpened) {
  StartPhone(Options());
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("29 01 00 31 40 7E"))), "29 01 00 31 40 7E");
  m_host->Close();
  // Waits until the snapshot still shows the single open, which confirms the close was not
  // mistaken for a new open.
  ASSERT_TRUE(
      m_phone->WaitUntil([](const PhoneState& s) { return s.hostOpens == 1; }, milliseconds(1000)));
  std::this_thread::sleep_for(milliseconds(50));  // the phone has seen the hang-up
  // The 500 ms window measures how often the idle phone thread gives up the CPU. Looking every 2
  // ms would come to 500 / 2 = 250 switches, ten times the limit of 25.
  const long before = VoluntarySwitches();
  std::this_thread::sleep_for(milliseconds(500));
  const long woken = VoluntarySwitches() - before;
  // A wake-up or two on its timer; a look every 2 ms would be 250.
  EXPECT_LT(woken, 25) << "the phone's thread wakes while no host holds the port";
  ASSERT_TRUE(m_host->Open());
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("29 01 00 31 40 7E"))), "29 01 00 31 40 7E");
  // The reopen is counted, which shows the phone woke up on it.
  EXPECT_EQ(m_phone->Snapshot().hostOpens, 2u);
}

TEST_F(PhoneTest, TheReplugCycleBringsANewPhoneAfterTheJobsLastRequest) {
  phonesim::PhoneOptions options = Options();
  // After it is replaced, the new phone starts again at 5, so the check at the end can tell it
  // apart from a counter that was carried over.
  options.refurbishCount = 5;
  options.newPhoneMs = 100;
  StartPhone(options);
  const std::string firstLink = m_phone->LinkPath();
  // The count increase is answered whole, then the phone is taken away.
  const Bytes zan = Hex("AB 28 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F3 16 7E");
  EXPECT_EQ(m_host->Exchange(zan), zan);
  // Phone number 2 with a non-empty device means the replacement is up and has a pty. Either one
  // alone could be seen partway through the swap.
  ASSERT_TRUE(m_phone->WaitUntil(
      [](const PhoneState& s) { return s.phone == 2 && !s.device.empty(); }, milliseconds(5000)));
  const PhoneState fresh = m_phone->Snapshot();
  EXPECT_EQ(fresh.refurbishCount, 5u) << "the new phone has its own count";
  EXPECT_TRUE(fresh.requests.empty());
  EXPECT_EQ(fresh.mode, Mode::kDiag);
  // The link path stays the same but now points to the new phone's device.
  EXPECT_EQ(LinkTarget(firstLink), fresh.device);
  // The new phone is served as the first was, and is replaced in turn.
  m_host = std::make_unique<HostLine>(firstLink);
  ASSERT_TRUE(m_host->Open());
  EXPECT_EQ(m_host->Exchange(zan), zan);
  ASSERT_TRUE(
      m_phone->WaitUntil([](const PhoneState& s) { return s.phone == 3; }, milliseconds(5000)));
}

TEST_F(PhoneTest, RequestsDuringARestartGoUnanswered) {
  phonesim::PhoneOptions options = Options();
  // A minute-long restart keeps the phone in kRestarting for the whole test.
  options.engine.dloadRestartMs = 60000;
  StartPhone(options);
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("3A A1 6E 7E"))), "3A A1 6E 7E");
  // Send, not Exchange, because no answer is expected. The 300 ms of silence shows that none came.
  m_host->Send(Hex("7E 06 4E 95 7E"));
  EXPECT_TRUE(m_host->ReadFor(milliseconds(300)).empty());
  // Two requests: the one that started the restart, and the NOP that was logged but ignored.
  ASSERT_TRUE(m_phone->WaitUntil([](const PhoneState& s) { return s.requests.size() == 2; },
                                 milliseconds(5000)));
  const PhoneState state = m_phone->Snapshot();
  EXPECT_EQ(state.mode, Mode::kRestarting);
  EXPECT_EQ(state.requests[1].name, "CMD_NOP");
  EXPECT_EQ(state.requests[1].note, "ignored while restarting");
}

TEST_F(PhoneTest, AnAnswerWrittenWhileTheHostIsAwayIsLost) {
  StartPhone(Mode::kBoot);
  // The NOP's answer is held back for 300 ms, which gives the host time to close the port before
  // the answer is written.
  m_phone->SetAnswerDelay("CMD_NOP", 300);
  m_host->Send(Hex("7E 06 4E 95 7E"));
  ASSERT_TRUE(m_phone->WaitUntil([](const PhoneState& s) { return !s.requests.empty(); },
                                 milliseconds(5000)));
  m_host->Close();
  ASSERT_TRUE(m_phone->WaitUntil([](const PhoneState& s) { return s.answersDropped == 1; },
                                 milliseconds(5000)));
  // The answer dropped while the host was away must not show up after the reopen.
  ASSERT_TRUE(m_host->Open(false));
  EXPECT_TRUE(m_host->ReadFor(milliseconds(200)).empty());
  // The phone still answers new requests as usual.
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("7E 07 C7 84 7E"))), "7E 02 6A D3 7E");
}

TEST_F(PhoneTest, StopRemovesTheLink) {
  StartPhone();
  const std::string link = m_phone->LinkPath();
  EXPECT_EQ(access(link.c_str(), F_OK), 0);
  m_phone->Stop();
  // After Stop the link path no longer exists.
  EXPECT_NE(access(link.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace phonetest
