// The command wrappers over a scripted port: what they send, how they read
// the answer, and what they report.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "hex_text.h"
#include "image/command_wrappers.h"
#include "platform/test_hooks.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"
#include "protocol/framing.h"
#include "support/scripted_port.h"

namespace {

using namespace hex_test;
using odm_test::ScriptedPort;

// Every sleep the code under test asks for, in milliseconds and in order. The hook records it
// instead of sleeping. SetUp clears it, so each test sees only its own waits.
std::vector<uint32_t> g_sleeps;

class Wrappers : public testing::Test {
 protected:
  void SetUp() override {
    g_sleeps.clear();
    // The clock always reads 0 and sleeps only record, so a test takes no real time and can check
    // each wait exactly.
    PlatformSetClockHook([] { return uint64_t{0}; });
    PlatformSetSleepHook([](uint32_t ms) { g_sleeps.push_back(ms); });
  }
  // The hooks are reset so that later tests run with real time again.
  void TearDown() override {
    PlatformSetSleepHook(nullptr);
    PlatformSetClockHook(nullptr);
  }
  ScriptedPort port_;
  ExchangeResult result_ = {};
};

// A DIAG answer: content, FCS, closing flag, no leading flag.
Bytes DiagAnswer(Bytes content) {
  // Two bytes are added after the content, and AppendFcs is given the content's length (size minus
  // those two).
  content.resize(content.size() + 2);
  AppendFcs(content.data(), 0, content.size() - 2);
  content.push_back(HDLC_FLAG);
  return content;
}

struct DiagCase {
  const char* pszName;
  bool bZan;
  uint8_t byCode;
  // nExpected is the wrapper's return value; nSends is the number of sends the port counts.
  int nSilentSends;  // sends that get no answer before the good one
  int nExpected;
  int nSends;
};

class DiagAttempts : public Wrappers, public testing::WithParamInterface<DiagCase> {};

// Each silent send uses up one attempt. For example, ControlAtTheLastAttempt has 20 silences, so
// the answer arrives on send 21 and the wrapper returns 1. DloadNever has 21 silences, so the
// queued answer is never reached and the wrapper returns 0 after 21 sends.
TEST_P(DiagAttempts, TwentyOneAttemptsInAll) {
  const DiagCase& c = GetParam();
  for (int i = 0; i < c.nSilentSends; ++i) port_.Silence();
  port_.Answer(DiagAnswer({c.byCode}));
  const int nResult =
      c.bZan ? SendDiagZanCommand(&port_, c.byCode) : SendDiagCommand(&port_, c.byCode);
  EXPECT_EQ(nResult, c.nExpected);
  EXPECT_EQ(port_.Sends(), c.nSends);
  // Every attempt sends the same request.
  EXPECT_EQ(std::set<Bytes>(port_.Written().begin(), port_.Written().end()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiagAttempts,
    testing::Values(DiagCase{"DloadFirstTime", false, DIAG_DLOAD_F, 0, 1, 1},
                    DiagCase{"ControlAtTheLastAttempt", false, DIAG_CONTROL_F, 20, 1, 21},
                    DiagCase{"DloadNever", false, DIAG_DLOAD_F, 21, 0, 21},
                    DiagCase{"ZanAtTheLastAttempt", true, DIAG_ZAN_CMD_F, 20, 1, 21},
                    DiagCase{"ZanNever", true, DIAG_ZAN_CMD_F, 21, 0, 21}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A boot downloader rejection (reason 6) where a DIAG answer belongs: the
// download switch takes it as done, the refurbish-count requests as refused,
// without asking a phone again that would refuse again.
TEST_F(Wrappers, DiagRejectionIsAcceptedOnlyForTheDownloadSwitch) {
  // A complete frame with both flags. It is the default reply, so every send would get it, and one
  // send per case shows that no attempt is repeated.
  const Bytes kRejection = {0x7E, 0x03, 0x00, 0x06, 0x9E, 0x4C, 0x7E};
  struct Case {
    bool bZan;
    uint8_t byCode;
    int nExpected;
  } cases[] = {{false, DIAG_DLOAD_F, 1}, {false, DIAG_CONTROL_F, 0}, {true, DIAG_ZAN_CMD_F, 0}};
  for (const Case& c : cases) {
    ScriptedPort port;
    port.SetDefaultReply({kRejection, {}, 0});
    const int nResult =
        c.bZan ? SendDiagZanCommand(&port, c.byCode) : SendDiagCommand(&port, c.byCode);
    EXPECT_EQ(nResult, c.nExpected) << int(c.byCode);
    EXPECT_EQ(port.Sends(), 1) << int(c.byCode);
  }
}

TEST_F(Wrappers, DiagRequestsAreTheFixedFrames) {
  port_.Answer(DiagAnswer({DIAG_DLOAD_F}));
  ASSERT_EQ(SendDiagCommand(&port_, DIAG_DLOAD_F), 1);
  // The first write must equal these four bytes exactly, so any change in how the DIAG request is
  // built shows here.
  EXPECT_EQ(port_.Written()[0], (Bytes{0x3A, 0xA1, 0x6E, 0x7E}));
}

using Call = std::function<ExchangeResult*(ExchangeResult*, CSerialComm*)>;

struct ProfileCase {
  const char* pszName;
  Call call;
  Bytes request;       // content of the request sent
  uint32_t dwWaitMs;   // wait for the start of the answer
  int32_t nReadAsked;  // bytes asked per read
};

class ReadProfiles : public Wrappers, public testing::WithParamInterface<ProfileCase> {};

TEST_P(ReadProfiles, ByRequestCode) {
  // The first send gets no answer, so its wait shows; the resend's answer is
  // taken at once, and the line is then left quiet for 30 ms, for an answer
  // to the first send that came late. Its code is the boot downloader's ACK
  // and the loader's HELLO answer alike.
  port_.Silence().Answer(Frame({DLOAD_ANSWER_ACK}));
  // Every wrapper returns the result record it was given, not a copy.
  ExchangeResult* pResult = GetParam().call(&result_, &port_);
  EXPECT_EQ(pResult, &result_);
  ASSERT_EQ(port_.Sends(), 2);
  EXPECT_EQ(RequestContent(port_.Written()[0]), GetParam().request);
  // Hello, for example, must record {1000, 30}: the wait for the silent first send, then the quiet
  // time after the answer.
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{GetParam().dwWaitMs, 30}));
  // Hello reads up to 1024 bytes at a time; every other profile here asks for 256.
  EXPECT_EQ(port_.LargestReadAsked(), GetParam().nReadAsked);
}

// Every stream case passes 189 as the last argument. EraseBlock's expected request shows it as the
// byte after the code, followed by three zeros.
ProfileCase Stream(const char* pszName, uint8_t byCode, uint8_t byMode, Bytes request,
                   uint32_t dwWait, int32_t nAsk) {
  return {pszName,
          [=](ExchangeResult* r, CSerialComm* c) {
            return SendStreamCommand(r, c, byCode, byMode, 189);
          },
          request, dwWait, nAsk};
}

// Thirty-six bytes in all: the HELLO code, the 32 characters of the text and then 2, 2, 1.
Bytes HelloRequest() {
  const std::string text = "QCOM fast download protocol host";
  Bytes request = {HELLO};
  request.reserve(1 + text.size() + 3);  // GCC 12 at -O3 misreads a regrowing insert
  request.insert(request.end(), text.begin(), text.end());
  request.insert(request.end(), {2, 2, 1});
  return request;
}

// The VERSION_READ code followed by 28 zero bytes. The version answer in AnswersPassThrough also
// carries 28 bytes after its code.
Bytes VersionReadRequest() {
  Bytes request(29, 0);
  request[0] = VERSION_READ;
  return request;
}

// Open, close, version read and model ID wait 10000 ms for the start of an answer; the other
// requests wait 1000 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadProfiles,
    testing::Values(Stream("Hello", HELLO, 0, HelloRequest(), 1000, 1024),
                    Stream("OpenImage", OPEN_IMAGE, QCSBL_IMG, {OPEN_IMAGE, QCSBL_IMG}, 10000, 256),
                    Stream("Close", CLOSE, 0, {CLOSE}, 10000, 256),
                    Stream("Reset", RESET, 0, {RESET}, 1000, 256),
                    Stream("SecurityMode", SECURITY_MODE, 0, {SECURITY_MODE, 0x01}, 1000, 256),
                    Stream("EraseBlock", ERASE_BLOCK, 0, {ERASE_BLOCK, 189, 0, 0, 0}, 1000, 256),
                    ProfileCase{"StreamImageOpen",
                                [](ExchangeResult* r, CSerialComm* c) {
                                  return SendStreamImageCommand(r, c, OPEN_IMAGE,
                                                                OPEN_MODE_FLEX_IMG);
                                },
                                {OPEN_IMAGE, OPEN_MODE_FLEX_IMG},
                                10000,
                                256},
                    ProfileCase{"StreamImageClose",
                                [](ExchangeResult* r, CSerialComm* c) {
                                  return SendStreamImageCommand(r, c, CLOSE, 0);
                                },
                                {CLOSE},
                                10000,
                                256},
                    ProfileCase{"DloadNop",
                                [](ExchangeResult* r, CSerialComm* c) {
                                  return SendDloadCommand(r, c, CMD_NOP);
                                },
                                {CMD_NOP},
                                1000,
                                256},
                    ProfileCase{"VersionRead",
                                [](ExchangeResult* r, CSerialComm* c) {
                                  return SendExtendedCommand(r, c, VERSION_READ, nullptr, nullptr);
                                },
                                VersionReadRequest(), 10000, 256},
                    ProfileCase{"ModelId",
                                [](ExchangeResult* r, CSerialComm* c) {
                                  uint32_t dwValue = 0;
                                  return QueryExtendedValue(r, c, CMD_READ_QFUSE_MODEL_ID_REQ,
                                                            &dwValue);
                                },
                                {CMD_READ_QFUSE_MODEL_ID_REQ, 0x00},
                                10000,
                                256}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Nothing is scripted, so every send goes unanswered.
class NoAnswer : public Wrappers, public testing::WithParamInterface<ProfileCase> {};

TEST_P(NoAnswer, ReportsFailedWithTheNoAnswerDetail) {
  // Stale values are set first, so the test shows the wrapper overwrites both byResult and
  // byDetail.
  result_ = {0x55, 0x66, "stale"};
  EXPECT_EQ(GetParam().call(&result_, &port_), &result_);
  EXPECT_EQ(result_.byResult, RESULT_FAILED);
  EXPECT_EQ(result_.byDetail, RESULT_NO_ANSWER_DETAIL);
  // These wrappers give up after 20 sends, one fewer than the DIAG wrappers' 21 attempts.
  EXPECT_EQ(port_.Sends(), 20);
}

// Only the name and call are used here; the request, wait and read fields stay empty or zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoAnswer,
    testing::ValuesIn(std::vector<ProfileCase>{
        Stream("Reset", RESET, 0, {}, 0, 0),
        Stream("OpenImage", OPEN_IMAGE, QCSBL_HD_IMG, {}, 0, 0),
        {"StreamImage",
         [](ExchangeResult* r, CSerialComm* c) { return SendStreamImageCommand(r, c, CLOSE, 0); },
         {},
         0,
         0},
        {"Dload",
         [](ExchangeResult* r, CSerialComm* c) { return SendDloadCommand(r, c, CMD_PREQ); },
         {},
         0,
         0},
        {"Extended",
         [](ExchangeResult* r, CSerialComm* c) {
           return SendExtendedCommand(r, c, VERSION_READ, nullptr, nullptr);
         },
         {},
         0,
         0},
        {"Query",
         [](ExchangeResult* r, CSerialComm* c) {
           uint32_t dwValue = 0;
           return QueryExtendedValue(r, c, CMD_READ_QFUSE_MODEL_ID_REQ, &dwValue);
         },
         {},
         0,
         0}}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(Wrappers, AnswersPassThrough) {
  port_.Answer(Frame({STREAM_ANSWER_LOG, 'e', 'r', 'r', 0}));
  // The log answer's text up to its zero byte is copied into szText.
  EXPECT_EQ(SendStreamCommand(&result_, &port_, SECURITY_MODE, 0, 0)->byResult, RESULT_STREAM_LOG);
  EXPECT_STREQ(result_.szText, "err");

  // A NAK whose two detail bytes are 0x00 0x06 is reported as rejected with detail 6.
  port_.Answer(Frame({DLOAD_ANSWER_NAK, 0x00, 0x06}));
  EXPECT_EQ(SendDloadCommand(&result_, &port_, CMD_BATCHECK)->byResult, RESULT_REJECTED);
  EXPECT_EQ(result_.byDetail, 6);

  uint32_t dwModel = 0;
  // The four bytes 00 05 07 06 must give 0x50706, read with the first byte as the most
  // significant.
  port_.Answer(Frame({DLOAD_ANSWER_MODEL_ID, 0x00, 0x05, 0x07, 0x06}));
  EXPECT_EQ(QueryExtendedValue(&result_, &port_, CMD_READ_QFUSE_MODEL_ID_REQ, &dwModel)->byResult,
            RESULT_ACCEPTED);
  EXPECT_EQ(dwModel, 0x50706u);

  Bytes version = {DLOAD_ANSWER_VERSION};
  // Twenty-eight bytes follow the code. The first is 7 and the rest are 0, which must show up as
  // adwValue[0] == 7.
  for (uint8_t i = 1; i <= 28; ++i) version.push_back(i == 1 ? 7 : 0);
  VersionInfo info = {};
  uint8_t byOut = 0;
  port_.Answer(Frame(version));
  EXPECT_EQ(SendExtendedCommand(&result_, &port_, VERSION_READ, &byOut, &info)->byResult,
            RESULT_ACCEPTED);
  EXPECT_EQ(info.adwValue[0], 7u);
}

}  // namespace
