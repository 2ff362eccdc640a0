// The exchange loops against the scripted port: retries, give-ups, answers
// in pieces, leftovers before a resend, a vanished device, late and ignored
// answers, read profiles and buffer bounds.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "exchange_fixture.h"
#include "job/job_record.h"
#include "protocol/answer_tables.h"
#include "support/temp_dir.h"

namespace {

using odm_test::Bytes;
using odm_test::ExchangeTest;
using odm_test::Framed;
using odm_test::Hex;
using odm_test::kUntouched;
using odm_test::ScriptedPort;
using odm_test::WithCode;

const Bytes kAck = Hex("7E 02 6A D3 7E");
const Bytes kClosed = Hex("7E 16 CF 85 7E");
const Bytes kBlockWritten = Framed({STREAM_ANSWER_BLOCK_WRITTEN});

Bytes Rejection(uint8_t byReason) { return Framed({DLOAD_ANSWER_NAK, 0x00, byReason}); }

TEST_F(ExchangeTest, NopAnsweredAtOnceIsAccepted) {
  for (const Bytes& answer : {kAck, Hex("02 6A D3 7E")}) {
    ScriptedPort fresh;
    fresh.Answer(answer);
    int n = protocol->BuildDloadRequest(CMD_NOP, 0);
    EXPECT_EQ(protocol->ExchangeDload(&fresh, n, &result, READ_PROFILE_FAST, nullptr, nullptr), 1);
    EXPECT_EQ(result.byResult, RESULT_ACCEPTED);
    EXPECT_EQ(fresh.Sends(), 1);
    EXPECT_EQ(odm_test::ToHex(fresh.Written()[0]), "7E 06 4E 95 7E");
  }
}

TEST_F(ExchangeTest, RejectionSpelledOutInTheWorkedFrameIsReason7) {
  EXPECT_EQ(Rejection(7), Hex("7E 03 00 07 17 5D 7E"));
  EXPECT_EQ(Rejection(6), Hex("7E 03 00 06 9E 4C 7E"));
}

class PassingRejection : public ExchangeTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(PassingRejection, GoesAgainUntilFourAttemptsAreCounted) {
  uint8_t byReason = GetParam();
  for (int i = 0; i < 4; ++i) port.Answer(Rejection(byReason));
  port.Answer(kAck);
  int n = protocol->BuildDloadRequest(CMD_PREQ, 0);
  EXPECT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_FAST, nullptr, nullptr), 1);
  EXPECT_EQ(result.byResult, RESULT_ACCEPTED);
  EXPECT_EQ(port.Sends(), 5);
}

TEST_P(PassingRejection, FifthRejectionInARowEndsWithItsReason) {
  uint8_t byReason = GetParam();
  for (int i = 0; i < 6; ++i) port.Answer(Rejection(byReason));
  int n = protocol->BuildDloadRequest(CMD_PREQ, 0);
  EXPECT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_FAST, nullptr, nullptr), 1);
  EXPECT_EQ(result.byResult, RESULT_REJECTED);
  EXPECT_EQ(result.byDetail, byReason);
  EXPECT_EQ(port.Sends(), 5);
}

INSTANTIATE_TEST_SUITE_P(Reasons, PassingRejection, ::testing::Values(1, 7),
                         [](const auto& info) { return "reason_" + std::to_string(info.param); });

TEST_F(ExchangeTest, OtherRejectionEndsAtOnce) {
  port.Answer(Rejection(6)).Answer(kAck);
  int n = protocol->BuildDloadRequest(CMD_NOP, 0);
  EXPECT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_FAST, nullptr, nullptr), 1);
  EXPECT_EQ(result.byResult, RESULT_REJECTED);
  EXPECT_EQ(result.byDetail, 6);
  EXPECT_EQ(port.Sends(), 1);
}

TEST_F(ExchangeTest, FailedAttemptsCountTowardsTheRejectionLimit) {
  port.Silence().Silence().Silence().Silence().Answer(Rejection(7)).Answer(kAck);
  int n = protocol->BuildDloadRequest(CMD_NOP, 0);
  EXPECT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_FAST, nullptr, nullptr), 1);
  EXPECT_EQ(result.byResult, RESULT_REJECTED);
  EXPECT_EQ(result.byDetail, 7);
  EXPECT_EQ(port.Sends(), 5);
}

// Twenty sends, each waited for one second on the clock, and not a
// millisecond more: a silent line has nothing to drain before a resend.
TEST_F(ExchangeTest, SilentPhoneGivesUpAfterTwentyOneSecondWaits) {
  int n = protocol->BuildDloadRequest(CMD_NOP, 0);
  EXPECT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_FAST, nullptr, nullptr), 0);
  EXPECT_EQ(port.Sends(), 20);
  EXPECT_EQ(SleptMs(), 20u * 1000u);
  EXPECT_EQ(result.byResult, kUntouched) << "no answer classified, nothing written";
  EXPECT_EQ(result.byDetail, kUntouched);
}

TEST_F(ExchangeTest, EveryExchangeGivesUpOnBrokenFrames) {
  port.SetDefaultReply({Hex("7E 16 CF 86 7E"), {}, 0});
  int n = protocol->BuildStreamRequest(CLOSE, 0, 0, 0);
  EXPECT_EQ(protocol->ExchangeStream(&port, n, &result, READ_PROFILE_SLOW), 0);
  EXPECT_EQ(protocol->ExchangeStreamImage(&port, n, &result, READ_PROFILE_SLOW, CLOSE), 0);
  EXPECT_EQ(protocol->ExchangeDloadQuery(&port, n, &result, READ_PROFILE_SLOW, nullptr), 0);
  EXPECT_EQ(port.Sends(), 60);
  EXPECT_EQ(result.byResult, kUntouched);
}

TEST_F(ExchangeTest, AnswerTooShortForItsFieldsIsAFailedAttempt) {
  // A partition-table answer without its status byte, then a complete one.
  port.Answer(Framed({STREAM_ANSWER_PARTITION_TABLE}))
      .Answer(Framed({STREAM_ANSWER_PARTITION_TABLE, 0x00}));
  int n = protocol->BuildStreamRequest(PARTITION_TABLE, 0, 0, 0);
  EXPECT_EQ(protocol->ExchangeStream(&port, n, &result, READ_PROFILE_FAST), 1);
  EXPECT_EQ(result.byResult, RESULT_STREAM_PARTITION_TABLE);
  EXPECT_EQ(port.Sends(), 2);
}

TEST_F(ExchangeTest, AnswerSplitBeforeFiveBytesIsWaitedFor) {
  port.AnswerSplit(Rejection(6), {2, 2, 3});
  EXPECT_EQ(protocol->BuildDloadRequest(CMD_NOP, 0), 5);
  protocol->SendRequest(&port, 5);
  EXPECT_EQ(protocol->ReceiveFrame(&port, READ_PROFILE_FAST), 1);
  EXPECT_EQ(port.Reads(), 3);
  EXPECT_EQ(protocol->ReceiveBuffer()[0], DLOAD_ANSWER_NAK);
}

// A real line brings a longer answer in pieces: the read that passes five
// bytes is not the whole answer. The rest is read up to the closing flag.
TEST_F(ExchangeTest, AnswerInPiecesIsReadToItsClosingFlag) {
  const Bytes kVersion =
      Framed(WithCode(DLOAD_ANSWER_VERSION,
                      "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 "
                      "06 00 00 00 07 00 00 00"));
  struct Case {
    const char* pszName;
    Bytes answer;
    std::vector<size_t> pieces;
    int nReads;
  } cases[] = {{"five then two", Rejection(6), {5, 2}, 2},
               {"three at a time", kVersion, std::vector<size_t>(kVersion.size() / 3 + 1, 3),
                static_cast<int>((kVersion.size() + 2) / 3)},
               {"one at a time", kAck, {1, 1, 1, 1, 1}, 5}};
  for (const Case& c : cases) {
    ScriptedPort fresh;
    fresh.AnswerSplit(c.answer, c.pieces);
    protocol->SendRequest(&fresh, protocol->BuildExtendedRequest(VERSION_READ));
    EXPECT_EQ(protocol->ReceiveFrame(&fresh, READ_PROFILE_SLOW), 1) << c.pszName;
    EXPECT_EQ(fresh.Reads(), c.nReads) << c.pszName;
    EXPECT_EQ(fresh.BytesNotRead(), 0u) << c.pszName;
  }
}

// An answer that does not end in a flag is taken once the line has been
// quiet for 100 ms on the clock, whatever the profile, not at the first
// bytes.
TEST_F(ExchangeTest, AnswerWithoutClosingFlagIsTakenAfterAQuietPause) {
  for (int nProfile : {READ_PROFILE_FAST, READ_PROFILE_SLOW}) {
    ScriptedPort fresh;
    odm_test::g_sleptMs = 0;
    fresh.AnswerSplit(Hex("7E 03 00 06 9E 4C"), {2, 4});
    protocol->SendRequest(&fresh, protocol->BuildDloadRequest(CMD_NOP, 0));
    EXPECT_EQ(protocol->ReceiveFrame(&fresh, nProfile), 1);
    EXPECT_EQ(SleptMs(), 1u + 100u) << nProfile;
  }
}

// What is left of an answer given up on is discarded before the request goes
// again, so the resend's answer is read clean; the first send discards
// nothing. Once the resend is answered the line is cleared again (see
// AnswerToTheResendIsNotTakenForTheNextRequests).
TEST_F(ExchangeTest, LeftoverOfAnAnswerGivenUpOnIsDiscardedBeforeTheResend) {
  Bytes broken = Hex("7E 02 6A D4 7E");  // bad FCS, then more of the old answer behind it
  broken.resize(600, 0x41);
  port.Answer(broken).Answer(kAck);
  int n = protocol->BuildDloadRequest(CMD_NOP, 0);
  EXPECT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_FAST, nullptr, nullptr), 1);
  EXPECT_EQ(result.byResult, RESULT_ACCEPTED);
  EXPECT_EQ(port.Sends(), 2);
  EXPECT_EQ(port.Discards(), 2);
  EXPECT_EQ(port.BytesNotRead(), 0u);
}

// A write that times out half-way (on Windows the driver's STATUS_TIMEOUT,
// a success with a short count) is a failed send: logged, and the exchange
// ends at once as on a broken line, with no answer wait and no resend of a
// frame that never left whole.
TEST_F(ExchangeTest, ShortWriteEndsTheExchangeWithoutAnAnswerWait) {
  using Run = std::function<int(DownloadProtocol&, ScriptedPort&, ExchangeResult&)>;
  const Run runs[] = {
      [](DownloadProtocol& p, ScriptedPort& c, ExchangeResult& r) {
        return p.ExchangeDload(&c, p.BuildDloadRequest(CMD_NOP, 0), &r, READ_PROFILE_FAST, nullptr,
                               nullptr);
      },
      [](DownloadProtocol& p, ScriptedPort& c, ExchangeResult& r) {
        return p.ExchangeStream(&c, p.BuildStreamRequest(HELLO, 0, 0, 0), &r, READ_PROFILE_HELLO);
      },
      [](DownloadProtocol& p, ScriptedPort& c, ExchangeResult& r) {
        return p.ExchangeStreamImage(&c, p.BuildStreamRequest(CLOSE, 0, 0, 0), &r,
                                     READ_PROFILE_SLOW, CLOSE);
      },
      [](DownloadProtocol& p, ScriptedPort& c, ExchangeResult&) {
        return p.ExchangeDiag(&c, p.BuildDiagRequest(DIAG_CONTROL_F), DIAG_CONTROL_F, 21);
      },
  };
  TempDir dir;
  FlashRequest job{};
  snprintf(job.szLogPath, sizeof(job.szLogPath), "%s", dir.file("job.log").c_str());
  g_pCurrentJob = &job;
  for (const Run& run : runs) {
    ScriptedPort fresh;
    fresh.ShortWriteAtSend(1);
    fresh.SetDefaultReply({kAck, {}, 0});
    odm_test::g_sleptMs = 0;
    EXPECT_EQ(run(*protocol, fresh, result), 0);
    EXPECT_EQ(fresh.Sends(), 1);
    EXPECT_EQ(fresh.Reads(), 0);
    EXPECT_EQ(SleptMs(), 0u);
  }
  g_pCurrentJob = nullptr;
  std::ifstream log(dir.file("job.log"));
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("Send failed: 2 of 5 bytes written (error 110)"), std::string::npos)
      << text.str();
}

// A USB adapter holds received bytes up to its latency timer, beyond the
// purge's reach: the tail of the broken answer lands after the discard. It
// is read and dropped until the line has been quiet for 30 ms, so the
// resend's answer is read clean at the first try.
TEST_F(ExchangeTest, StaleTailAfterThePurgeIsDrainedBeforeTheResend) {
  port.Answer(Hex("7E 02 6A D4 7E"));  // bad FCS
  port.TailAfterDiscard(Hex("41 41 41 7E"), 10);
  port.AnswerDelayed(kAck, 20);
  int n = protocol->BuildDloadRequest(CMD_NOP, 0);
  EXPECT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_FAST, nullptr, nullptr), 1);
  EXPECT_EQ(result.byResult, RESULT_ACCEPTED);
  EXPECT_EQ(port.Sends(), 2);
  EXPECT_EQ(port.BytesNotRead(), 0u);
  EXPECT_EQ(SleptMs(), 10u + 30u + 20u + 30u)
      << "the resend went when the tail had been quiet 30 ms, and its answer was followed by "
         "30 quiet ms";
}

// A late answer to the first send is taken as the answer to the resend; the
// resend's own answer, which follows it, is dropped with the exchange, not
// read as the next request's answer (a shift that runs through the rest of
// the job until two answers differ).
TEST_F(ExchangeTest, AnswerToTheResendIsNotTakenForTheNextRequests) {
  // The late ACK, then the resend's own answer (a rejection) on a later read.
  Bytes both = kAck;
  const Bytes reject = Hex("7E 03 00 06 9E 4C 7E");
  both.insert(both.end(), reject.begin(), reject.end());
  port.Silence().AnswerSplit(both, {kAck.size()});
  int n = protocol->BuildDloadRequest(CMD_NOP, 0);
  EXPECT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_FAST, nullptr, nullptr), 1);
  EXPECT_EQ(result.byResult, RESULT_ACCEPTED);
  EXPECT_EQ(port.Sends(), 2);
  EXPECT_EQ(port.BytesNotRead(), 0u) << "the resend's answer was left for the next request";
}

// A device that is gone ends an exchange at once: no retries, no polls of a
// port that cannot answer. A silent phone (a time-out) keeps its retries.
TEST_F(ExchangeTest, DeviceGoneEndsTheExchangeWithoutRetries) {
  port.VanishAtSend(1);
  int n = protocol->BuildDloadRequest(CMD_NOP, 0);
  EXPECT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_FAST, nullptr, nullptr), 0);
  EXPECT_EQ(port.Sends(), 1);
  EXPECT_EQ(port.Reads(), 0);

  ScriptedPort diag;
  diag.VanishAtSend(2);
  EXPECT_EQ(
      protocol->ExchangeDiag(&diag, protocol->BuildDiagRequest(DIAG_CONTROL_F), DIAG_CONTROL_F, 21),
      0);
  EXPECT_EQ(diag.Sends(), 2);
  EXPECT_EQ(SleptMs(), 500u) << "one DIAG window for the first send, none after the pull";
}

// An answer landing at the very end of the second still counts: the last
// read comes at the deadline itself.
TEST_F(ExchangeTest, LateAnswerWithinTheSecondCountsForTheFirstAttempt) {
  port.AnswerDelayed(kAck, 1000);
  int n = protocol->BuildDloadRequest(CMD_NOP, 0);
  EXPECT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_FAST, nullptr, nullptr), 1);
  EXPECT_EQ(port.Sends(), 1);
  EXPECT_EQ(SleptMs(), 1000u);
}

TEST_F(ExchangeTest, AnswerLaterThanTheSecondIsTakenAfterTheResend) {
  port.AnswerDelayed(kAck, 1001);
  int n = protocol->BuildDloadRequest(CMD_NOP, 0);
  EXPECT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_FAST, nullptr, nullptr), 1);
  EXPECT_EQ(result.byResult, RESULT_ACCEPTED);
  EXPECT_EQ(port.Sends(), 2);
  EXPECT_EQ(port.Written()[1], port.Written()[0]) << "a retry sends the same bytes";
}

struct ProfileCase {
  int nProfile;
  uint64_t nAnswerWaitMs;
  int32_t nAsk;
};

class ReadProfileTest : public ExchangeTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ReadProfileTest, WaitsItsTimeAndAsksItsSize) {
  const ProfileCase& c = GetParam();
  EXPECT_EQ(protocol->ReceiveFrame(&port, c.nProfile), 0);
  EXPECT_EQ(SleptMs(), c.nAnswerWaitMs);
  EXPECT_EQ(port.LargestReadAsked(), c.nAsk);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ReadProfileTest,
                         ::testing::Values(ProfileCase{READ_PROFILE_FAST, 1000, 256},
                                           ProfileCase{READ_PROFILE_SLOW, 10000, 256},
                                           ProfileCase{READ_PROFILE_HELLO, 1000, 1024}),
                         [](const auto& info) {
                           return std::string(info.param.nProfile == READ_PROFILE_FAST   ? "fast"
                                              : info.param.nProfile == READ_PROFILE_SLOW ? "slow"
                                                                                         : "hello");
                         });

TEST_F(ExchangeTest, CloseIgnoresALateBlockWrittenAnswer) {
  port.Answer(kBlockWritten).Answer(kClosed);
  int n = protocol->BuildStreamRequest(CLOSE, 0, 0, 0);
  EXPECT_EQ(protocol->ExchangeStreamImage(&port, n, &result, READ_PROFILE_SLOW, CLOSE), 1);
  EXPECT_EQ(result.byResult, RESULT_STREAM_CLOSED);
  EXPECT_EQ(port.Sends(), 2);
}

TEST_F(ExchangeTest, IgnoredAnswerForgetsTheFailedAttemptsBeforeIt) {
  // 19 failures, an ignored answer (count back to 1), 18 more failures: the
  // exchange is still alive for the 39th send.
  for (int i = 0; i < 19; ++i) port.Silence();
  port.Answer(kBlockWritten);
  for (int i = 0; i < 18; ++i) port.Silence();
  port.Answer(kClosed);
  int n = protocol->BuildStreamRequest(CLOSE, 0, 0, 0);
  EXPECT_EQ(protocol->ExchangeStreamImage(&port, n, &result, READ_PROFILE_FAST, CLOSE), 1);
  EXPECT_EQ(result.byResult, RESULT_STREAM_CLOSED);
  EXPECT_EQ(port.Sends(), 39);
}

TEST_F(ExchangeTest, IgnoredAnswerLeavesNineteenMoreAttempts) {
  for (int i = 0; i < 19; ++i) port.Silence();
  port.Answer(kBlockWritten);
  int n = protocol->BuildStreamRequest(CLOSE, 0, 0, 0);
  EXPECT_EQ(protocol->ExchangeStreamImage(&port, n, &result, READ_PROFILE_FAST, CLOSE), 0);
  EXPECT_EQ(port.Sends(), 20 + 19);
  EXPECT_EQ(result.byResult, kUntouched);
}

TEST_F(ExchangeTest, PhoneThatOnlySendsIgnoredAnswersIsGivenUpAfterTwenty) {
  port.SetDefaultReply({Framed({STREAM_ANSWER_CLOSED}), {}, 0});
  int n = protocol->BuildStreamRequest(OPEN_IMAGE, 0, OPEN_MODE_FLEX_IMG, 0);
  EXPECT_EQ(protocol->ExchangeStreamImage(&port, n, &result, READ_PROFILE_SLOW, OPEN_IMAGE), 0);
  EXPECT_EQ(port.Sends(), 20);
  EXPECT_EQ(result.byResult, kUntouched);
}

TEST_F(ExchangeTest, IgnoredAnswersMixedWithBrokenFramesStillEnd) {
  port.SetDefaultReply({Framed({STREAM_ANSWER_CLOSED}), {}, 0});
  for (int i = 0; i < 200; ++i) {
    port.Answer(i % 2 == 0 ? Framed({STREAM_ANSWER_PARTITION_TABLE, 0x00})
                           : Hex("7E 1A 00 00 00 7E"));
  }
  int n = protocol->BuildStreamRequest(OPEN_IMAGE, 0, OPEN_MODE_LANGUAGE_IMG, 0);
  EXPECT_EQ(protocol->ExchangeStreamImage(&port, n, &result, READ_PROFILE_FAST, OPEN_IMAGE), 0);
  EXPECT_LE(port.Sends(), 40);
}

TEST_F(ExchangeTest, LogTextIsCutToFitItsHundredBytes) {
  Bytes content = {STREAM_ANSWER_LOG};
  content.insert(content.end(), 300, 'x');  // no terminator at all
  port.Answer(Framed(content));
  int n = protocol->BuildStreamRequest(HELLO, 0, 0, 0);
  EXPECT_EQ(protocol->ExchangeStream(&port, n, &result, READ_PROFILE_HELLO), 1);
  EXPECT_EQ(result.byResult, RESULT_STREAM_LOG);
  EXPECT_EQ(std::string(result.szText, strnlen(result.szText, sizeof(result.szText))),
            std::string(99, 'x'));
}

TEST_F(ExchangeTest, LogTextEndsAtItsTerminator) {
  port.Answer(Framed({STREAM_ANSWER_LOG, 'b', 'a', 'd', 0, 'z', 'z'}));
  int n = protocol->BuildStreamRequest(HELLO, 0, 0, 0);
  EXPECT_EQ(protocol->ExchangeStream(&port, n, &result, READ_PROFILE_HELLO), 1);
  EXPECT_STREQ(result.szText, "bad");
}

TEST_F(ExchangeTest, FloodingPhoneNeverMakesAReadPastTheReceiveBuffer) {
  port.SetDefaultReply({Bytes(3 * PROTOCOL_BUFFER_SIZE, 0x7D), {}, 0});
  int n = protocol->BuildStreamRequest(HELLO, 0, 0, 0);
  EXPECT_EQ(protocol->ExchangeStream(&port, n, &result, READ_PROFILE_HELLO), 0);
  EXPECT_LE(port.LargestReadAsked(), 1024);
  port.ResetCounters();
  EXPECT_EQ(protocol->ReceiveDiagResponse(&port, DIAG_DLOAD_F), 0);
  EXPECT_LE(port.TotalReadAsked(), PROTOCOL_BUFFER_SIZE);
}

}  // namespace
