// Each fault kind does what it says, on the occurrences it names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "phone_fixture.h"
#include "support/param_name.h"

namespace phonetest {
namespace {

using phonesim::FaultRule;
using phonesim::Mode;
using phonesim::PhoneState;

// A CMD_NOP request; kAck is the plain answer the boot downloader gives it.
const Bytes kNop = Hex("7E 06 4E 95 7E");
const std::string kAck = "7E 02 6A D3 7E";

class FaultTest : public PhoneTest {
 protected:
  // Fails the test if the spec does not parse, then starts a phone in the given mode with that one
  // rule.
  void StartWithFault(Mode mode, const std::string& spec) {
    phonesim::PhoneOptions options = Options(mode);
    FaultRule rule;
    std::string error;
    ASSERT_TRUE(FaultRule::Parse(spec, &rule, &error)) << error;
    options.faults.push_back(rule);
    StartPhone(options);
  }
};

TEST_F(FaultTest, NoAnswerDropsTheRequest) {
  StartWithFault(Mode::kStream, "SECURITY_MODE=none");
  m_host->Send(Hex("7E 17 01 57 C6 7E"));
  // 300 ms of silence counts as no answer.
  EXPECT_TRUE(m_host->ReadFor(milliseconds(300)).empty());
  const PhoneState state = m_phone->Snapshot();
  // The security mode stays at -1: the dropped request changed nothing.
  EXPECT_EQ(state.securityMode, -1);
  ASSERT_EQ(state.requests.size(), 1u);
  // The log still records the request together with the rule that hit it.
  EXPECT_EQ(state.requests[0].fault, "SECURITY_MODE=none");
}

TEST_F(FaultTest, BadFcsBreaksTheAnswerButTheRequestIsCarriedOut) {
  StartWithFault(Mode::kDiag, "DIAG_ZAN_CMD_F=badfcs");
  const Bytes wire =
      m_host->Exchange(Hex("AB 28 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F3 16 7E"));
  // Identical to the echo except the last byte before the closing 7E.
  EXPECT_EQ(ToHex(wire), "AB 28 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F3 17 7E");
  EXPECT_EQ(m_phone->Snapshot().refurbishCount, 1u);
}

TEST_F(FaultTest, SplitWritesTheAnswerInTwoPiecesWithAPause) {
  StartWithFault(Mode::kBoot, "CMD_NOP=split:2:400");
  // Sent, then polled below in 20 ms steps until the first piece arrives.
  m_host->Send(kNop);
  // The first piece arrives alone; the rest follows the pause.
  Bytes first;
  while (first.empty()) first = m_host->ReadFor(milliseconds(20));
  EXPECT_EQ(ToHex(first), "7E 02");
  Bytes whole = first;
  // ReadAnswer waits past the 400 ms pause for the rest.
  const Bytes rest = m_host->ReadAnswer();
  whole.insert(whole.end(), rest.begin(), rest.end());
  EXPECT_EQ(ToHex(whole), kAck);
}

TEST_F(FaultTest, LateAnswerComesAfterLaterRequestsWereAnswered) {
  StartWithFault(Mode::kStream, "CLOSE@1=late:500");
  m_host->Send(Hex("7E 15 54 B7 7E"));
  // The host gives up and sends the next request, which is answered first.
  Bytes content;
  // Exchange returns the first complete frame, which is the SECURITY_MODE ack.
  ASSERT_TRUE(Unframe(m_host->Exchange(Hex("7E 17 01 57 C6 7E")), &content));
  EXPECT_EQ(content, Bytes{phonesim::STREAM_SECURITY_MODE_ACK});
  // The held CLOSE answer arrives later on its own.
  EXPECT_EQ(ToHex(m_host->ReadAnswer()), "7E 16 CF 85 7E");
}

// A slow phone is busy until its late answer is out, as a downloader that
// does one thing at a time: what the host sent meanwhile is answered after
// it, in order, never before it.
TEST_F(FaultTest, SlowAnswerComesFirstAndLaterRequestsAreAnsweredAfterItInOrder) {
  StartWithFault(Mode::kStream, "CLOSE@1=slow:500");
  m_host->Send(Hex("7E 15 54 B7 7E"));
  // The pause lets the phone take up the CLOSE before the second request arrives.
  usleep(100000);
  m_host->Send(Hex("7E 17 01 57 C6 7E"));
  // From 100 to 350 ms after the CLOSE nothing may arrive, since its 500 ms delay has not ended.
  EXPECT_TRUE(m_host->ReadFor(milliseconds(250)).empty()) << "the phone is busy";
  // The CLOSE answer, then SECURITY_MODE's (0x18).
  EXPECT_EQ(ToHex(m_host->ReadFor(milliseconds(700))), "7E 16 CF 85 7E 7E 18 B1 6C 7E");
  const PhoneState state = m_phone->Snapshot();
  ASSERT_EQ(state.requests.size(), 2u);
  // The first logged request is the CLOSE, marked with the rule that slowed it.
  EXPECT_EQ(state.requests[0].fault, "CLOSE@1=slow:500");
}

// A restart ends the program that held a late answer back: the answer is
// never sent, so it cannot be taken for the answer to a request of the next
// program (the host's refurbish requests after a reset, say).
TEST_F(FaultTest, ARestartLosesTheLateAnswerItHeldBack) {
  StartWithFault(Mode::kDiag, "DIAG_ZAN_CMD_F=late:400");
  m_host->Send(Hex("AB 28 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F3 16 7E"));
  // The download switch is answered at once; the phone restarts 100 ms later.
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("3A A1 6E 7E"))), "3A A1 6E 7E");
  // 700 ms is longer than the 400 ms delay, so the held answer would have arrived had it been
  // sent.
  EXPECT_TRUE(m_host->ReadFor(milliseconds(700)).empty());
  const PhoneState state = m_phone->Snapshot();
  EXPECT_EQ(state.refurbishCount, 1u) << "the request was carried out";
  EXPECT_EQ(state.mode, Mode::kBoot);
}

struct ReplacementCase {
  Mode mode;
  const char* fault;
  const char* request;
  const char* answer;
};

class ReplacementTest : public FaultTest, public ::testing::WithParamInterface<ReplacementCase> {};

// Only what is sent changes: mode, open mode and refurbish count are the same before and after.
TEST_P(ReplacementTest, ReplacesTheAnswerAndLeavesTheStateAlone) {
  const ReplacementCase& c = GetParam();
  StartWithFault(c.mode, c.fault);
  const PhoneState before = m_phone->Snapshot();
  EXPECT_EQ(ToHex(m_host->Exchange(Hex(c.request))), c.answer);
  const PhoneState after = m_phone->Snapshot();
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.openMode, before.openMode);
  EXPECT_EQ(after.refurbishCount, before.refurbishCount);
}

// Each case pairs a mode, a fault and a request with the exact replacement answer; test names are
// the fault specs.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReplacementTest,
    ::testing::Values(ReplacementCase{Mode::kBoot, "CMD_NOP=reject:7", "7E 06 4E 95 7E",
                                      "7E 03 00 07 17 5D 7E"},
                      ReplacementCase{Mode::kDiag, "DIAG_DLOAD_F=reject:6", "3A A1 6E 7E",
                                      "7E 03 00 06 9E 4C 7E"},
                      ReplacementCase{Mode::kStream, "OPEN_IMAGE=status:1", "7E 1B 03 E5 4C 7E",
                                      "7E 1C 01 FF 22 7E"},
                      ReplacementCase{Mode::kStream, "OPEN_IMAGE=log:no flash", "7E 1B 03 E5 4C 7E",
                                      "7E 0E 6E 6F 20 66 6C 61 73 68 00 82 21 7E"},
                      ReplacementCase{Mode::kDiag, "DIAG_ZAN_CMD_F=status:5",
                                      "AB 28 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F3 16 7E",
                                      "AB 05 BD 13 7E"}),
    [](const auto& info) { return ParamName({info.param.fault}); });

TEST_F(FaultTest, WrongCodeKeepsTheFieldsAndAValidFcs) {
  // code: replaces only the answer's first byte.
  StartWithFault(Mode::kStream, "PARTITION_TABLE=code:0x1C");
  Bytes content;
  ASSERT_TRUE(Unframe(m_host->Exchange(HostFrame(Hex("19 00 01 02"))), &content));
  // The 00 after the code is kept, inside a frame Unframe accepts.
  EXPECT_EQ(ToHex(content), "1C 00");
  // The table write is still counted.
  EXPECT_EQ(m_phone->Snapshot().partitionWrites, 1u);
}

TEST_F(FaultTest, GarbageIsNoFrame) {
  StartWithFault(Mode::kBoot, "CMD_PREQ=garbage:24");
  m_host->Send(Hex("7E 07 C7 84 7E"));
  const Bytes noise = m_host->ReadFor(milliseconds(300));
  // Exactly the 24 bytes the rule asks for, which Unframe refuses.
  EXPECT_EQ(noise.size(), 24u);
  Bytes content;
  EXPECT_FALSE(Unframe(noise, &content));
}

TEST_F(FaultTest, OccurrencesPickWhichRequestsGoWrong) {
  // @2-3 is inclusive: the second and third CMD_NOP are rejected, the first and fourth are not.
  StartWithFault(Mode::kBoot, "CMD_NOP@2-3=reject:1");
  EXPECT_EQ(ToHex(m_host->Exchange(kNop)), kAck);
  EXPECT_EQ(ToHex(m_host->Exchange(kNop)), "7E 03 00 01 21 38 7E");
  EXPECT_EQ(ToHex(m_host->Exchange(kNop)), "7E 03 00 01 21 38 7E");
  EXPECT_EQ(ToHex(m_host->Exchange(kNop)), kAck);
  // Other requests are not counted with it.
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("7E 07 C7 84 7E"))), kAck);
}

TEST_F(FaultTest, FaultsAddedWhileServingApply) {
  StartPhone(Mode::kBoot);
  EXPECT_EQ(ToHex(m_host->Exchange(kNop)), kAck);
  FaultRule rule;
  std::string error;
  // * matches any request and 2+ each occurrence from the second on; the rule is added while the
  // phone serves.
  ASSERT_TRUE(FaultRule::Parse("*@2+=reject:9", &rule, &error)) << error;
  m_phone->AddFault(rule);
  // Only the first four bytes are compared.
  EXPECT_EQ(ToHex(m_host->Exchange(kNop)).substr(0, 11), "7E 03 00 09");
  // After ClearFaults the next CMD_NOP gets kAck again.
  m_phone->ClearFaults();
  EXPECT_EQ(ToHex(m_host->Exchange(kNop)), kAck);
}

TEST_F(FaultTest, HangupUnplugsThePhoneAndItComesBackBehindTheSameLink) {
  // Following hangup[:BYTES[:MS]], the first CMD_PREQ sends two answer bytes and the phone then
  // unplugs, with 300 as the MS value.
  StartWithFault(Mode::kBoot, "CMD_PREQ@1=hangup:2:300");
  m_host->Send(Hex("7E 07 C7 84 7E"));
  Bytes part;
  // Reads in 5 ms steps until two bytes arrive or the line reports an error.
  while (part.size() < 2 && m_host->LastError() == 0) {
    const Bytes more = m_host->ReadFor(milliseconds(5));
    part.insert(part.end(), more.begin(), more.end());
  }
  EXPECT_EQ(ToHex(part), "7E 02");
  // Unplugged: what the host sends now is heard by nobody.
  m_host->Send(kNop);
  // Waits up to 5 s: the CMD_NOP sent while unplugged is never answered.
  EXPECT_TRUE(m_host->ReadFor(milliseconds(5000)).empty());
  EXPECT_EQ(m_host->LastError(), EIO);  // the device went away under the host
  // The phone is back once a snapshot shows a device again.
  ASSERT_TRUE(m_phone->WaitUntil([](const PhoneState& s) { return !s.device.empty(); },
                                 milliseconds(5000)));
  // The open descriptor belongs to the vanished device, so the host reopens the same link path.
  m_host->Close();
  ASSERT_TRUE(m_host->Open());
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("7E 07 C7 84 7E"))), kAck);
  const PhoneState state = m_phone->Snapshot();
  EXPECT_EQ(state.mode, Mode::kBoot);
  EXPECT_EQ(state.hangups, 1u);
  // Two requests: the first CMD_PREQ and this one; the CMD_NOP sent while unplugged was not
  // logged.
  EXPECT_EQ(state.requests.size(), 2u);
}

class FaultParseTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FaultParseTest, RefusesMalformedRules) {
  FaultRule rule;
  std::string error;
  EXPECT_FALSE(FaultRule::Parse(GetParam(), &rule, &error));
  EXPECT_FALSE(error.empty());
}

// In order: no =, an unknown request, an unknown kind, occurrence 0, a reversed range, a
// non-number code, an argument for none, a non-number delay, and a second argument for slow.
INSTANTIATE_TEST_SUITE_P(Malformed, FaultParseTest,
                         ::testing::Values("CMD_NOP", "CMD_NOPE=none", "CMD_NOP=explode",
                                           "CMD_NOP@0=none", "CMD_NOP@3-2=none", "CMD_NOP=reject:x",
                                           "CMD_NOP=none:1", "CMD_NOP=slow:x", "CMD_NOP=slow:1:2"),
                         [](const auto& info) { return ParamName({info.param}); });

TEST(FaultRule, ParsesOccurrencesAndArguments) {
  FaultRule rule;
  std::string error;
  ASSERT_TRUE(FaultRule::Parse("STREAM_WRITE@3+=split:4:20", &rule, &error)) << error;
  EXPECT_EQ(rule.request, "STREAM_WRITE");
  EXPECT_EQ(rule.first, 3u);
  // 3+ has no end, stored as UINT_MAX.
  EXPECT_EQ(rule.last, UINT_MAX);
  EXPECT_EQ(rule.kind, phonesim::FaultKind::kSplit);
  EXPECT_EQ(rule.value, 4u);
  EXPECT_EQ(rule.ms, 20u);
  // ToString gives back the spec text.
  EXPECT_EQ(rule.ToString(), "STREAM_WRITE@3+=split:4:20");
  ASSERT_TRUE(FaultRule::Parse("CMD_NOP@1=slow:300", &rule, &error)) << error;
  EXPECT_EQ(rule.kind, phonesim::FaultKind::kSlow);
  EXPECT_EQ(rule.ms, 300u);
  EXPECT_EQ(rule.ToString(), "CMD_NOP@1=slow:300");
  ASSERT_TRUE(FaultRule::Parse("HELLO=log:a:b", &rule, &error));
  // log keeps everything after its first colon, later colons included.
  EXPECT_EQ(rule.text, "a:b");
}

}  // namespace
}  // namespace phonetest
