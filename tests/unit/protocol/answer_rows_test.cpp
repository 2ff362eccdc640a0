// Every row of the four answer tables, each answer sent by the scripted port
// as a framed frame and classified by the real exchange.
#include <gtest/gtest.h>

#include <string>

#include "exchange_fixture.h"
#include "protocol/answer_tables.h"
#include "protocol/framing.h"
#include "protocol/protocol_names.h"
#include "support/param_name.h"

namespace {

using odm_test::Bytes;
using odm_test::ExchangeTest;
using odm_test::Framed;
using odm_test::Hex;
using odm_test::kUntouched;
using odm_test::ScriptedPort;
using odm_test::ToHex;
using odm_test::WithCode;

// Codes in none of the tables: a plain one, and one that travels escaped.
constexpr uint8_t kUnknownCode = 0x55;
// As an answer's first byte the escape byte must be stuffed in the frame, so this row shows the
// exchange unstuffs before looking up the code.
constexpr uint8_t kEscapedUnknownCode = HDLC_ESCAPE;

// Order matters: FamilyOf tests e <= QUERY and Describe indexes kNames by the value.
enum Exchange { DLOAD, QUERY, STREAM, IMAGE_OPEN, IMAGE_CLOSE };

// One table row: what the scripted port answers and what the exchange must write into the result.
struct Row {
  Exchange exchange;
  Bytes answer;  // content before the FCS
  // Expected byResult after the exchange.
  int nResult;
  int nDetail;  // -1: not looked at
};

// The first two kinds use the download family, the rest the stream family; it only picks which
// table names the answer code.
EProtocolFamily FamilyOf(Exchange e) { return e <= QUERY ? PROTOCOL_DLOAD : PROTOCOL_STREAM; }

// Plain words only: the text also names the test in ctest, whose label
// script takes brackets in a test name for list syntax.
std::string Describe(const Row& row) {
  // Indexed by Exchange, so entries follow the enum order.
  static const char* const kNames[] = {"ExchangeDload", "ExchangeDloadQuery", "ExchangeStream",
                                       "ExchangeStreamImage for OPEN_IMAGE",
                                       "ExchangeStreamImage for CLOSE"};
  // Exchange name, the answer's code name and the whole answer in hex; answer[0] needs each row to
  // carry at least the code byte.
  return std::string(kNames[row.exchange]) + " answered " +
         AnswerCodeName(FamilyOf(row.exchange), row.answer[0]) + " " + ToHex(row.answer);
}

// Names each case by its exchange and answer, in test names and messages.
void PrintTo(const Row& row, std::ostream* pOut) { *pOut << Describe(row); }

// Runs one exchange of the kind the row names; returns its return value.
int RunExchangeOf(DownloadProtocol& protocol, ScriptedPort& port, Exchange e,
                  ExchangeResult* pResult) {
  // Every kind sends the same built frame of length n; only the reading exchange differs, so the
  // rows test classification of the answer, not request content.
  int n = protocol.BuildStreamRequest(e == IMAGE_CLOSE ? CLOSE : OPEN_IMAGE, 0,
                                      OPEN_MODE_LANGUAGE_IMG, 0);
  // Null out-pointers: the row tests look only at result, not at any byte, version or model value.
  switch (e) {
    case DLOAD:
      return protocol.ExchangeDload(&port, n, pResult, READ_PROFILE_FAST, nullptr, nullptr);
    case QUERY:
      return protocol.ExchangeDloadQuery(&port, n, pResult, READ_PROFILE_SLOW, nullptr);
    case STREAM:
      return protocol.ExchangeStream(&port, n, pResult, READ_PROFILE_FAST);
    case IMAGE_OPEN:
      return protocol.ExchangeStreamImage(&port, n, pResult, READ_PROFILE_SLOW, OPEN_IMAGE);
    // IMAGE_CLOSE.
    default:
      return protocol.ExchangeStreamImage(&port, n, pResult, READ_PROFILE_SLOW, CLOSE);
  }
}

std::vector<Row> AllRows() {
  // Seven 32-bit values, 1 to 7, each least significant byte first, matching the 28 bytes a
  // version answer carries.
  const char* const kVersionValues =
      "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00";
  // The same code can classify differently per exchange: MODEL_ID is accepted by the query but
  // failed by ExchangeDload, BYTE the other way round, and a NAK's two bytes "00 06" become detail
  // 6.
  return {
      // ExchangeDload
      {DLOAD, {DLOAD_ANSWER_ACK}, RESULT_ACCEPTED, -1},
      {DLOAD, {DLOAD_ANSWER_PARAMS}, RESULT_ACCEPTED, -1},
      {DLOAD, {DLOAD_ANSWER_CONTROL}, RESULT_ACCEPTED, -1},
      {DLOAD, WithCode(DLOAD_ANSWER_NAK, "00 06"), RESULT_REJECTED, 6},
      {DLOAD, {DLOAD_ANSWER_REJECT}, RESULT_REJECTED, -1},
      {DLOAD, WithCode(DLOAD_ANSWER_STATUS, "00 00"), RESULT_ACCEPTED, -1},
      {DLOAD, WithCode(DLOAD_ANSWER_STATUS, "00 01"), RESULT_FAILED, -1},
      {DLOAD, WithCode(DLOAD_ANSWER_VERSION, kVersionValues), RESULT_ACCEPTED, -1},
      {DLOAD, WithCode(DLOAD_ANSWER_BYTE, "5A"), RESULT_ACCEPTED, -1},
      {DLOAD, WithCode(DLOAD_ANSWER_MODEL_ID, "00 05 07 06"), RESULT_FAILED, -1},
      {DLOAD, {kUnknownCode}, RESULT_FAILED, -1},  // outside the table: never a stale success
      // ExchangeDloadQuery
      {QUERY, {DLOAD_ANSWER_ACK}, RESULT_ACCEPTED, -1},
      {QUERY, {DLOAD_ANSWER_PARAMS}, RESULT_ACCEPTED, -1},
      {QUERY, {DLOAD_ANSWER_CONTROL}, RESULT_ACCEPTED, -1},
      {QUERY, WithCode(DLOAD_ANSWER_NAK, "00 02"), RESULT_REJECTED, 2},
      {QUERY, {DLOAD_ANSWER_REJECT}, RESULT_REJECTED, -1},
      {QUERY, WithCode(DLOAD_ANSWER_STATUS, "00 00"), RESULT_ACCEPTED, -1},
      {QUERY, WithCode(DLOAD_ANSWER_STATUS, "00 05"), RESULT_FAILED, -1},
      {QUERY, WithCode(DLOAD_ANSWER_MODEL_ID, "00 05 07 06"), RESULT_ACCEPTED, -1},
      {QUERY, WithCode(DLOAD_ANSWER_BYTE, "5A"), RESULT_FAILED, -1},
      {QUERY, {kUnknownCode}, RESULT_FAILED, -1},
      // ExchangeStream
      {STREAM, {STREAM_ANSWER_HELLO}, RESULT_STREAM_HELLO, -1},
      {STREAM, {STREAM_ANSWER_READ_DATA}, RESULT_STREAM_READ_DATA, -1},
      {STREAM, {STREAM_ANSWER_WRITTEN}, RESULT_STREAM_WRITTEN, -1},
      {STREAM, {STREAM_ANSWER_BLOCK_WRITTEN}, RESULT_STREAM_BLOCK_WRITTEN, -1},
      {STREAM, {STREAM_ANSWER_NOP}, RESULT_STREAM_NOP, -1},
      {STREAM, {STREAM_ANSWER_RESET}, RESULT_STREAM_RESET, -1},
      {STREAM, {STREAM_ANSWER_ERROR}, RESULT_STREAM_ERROR, -1},
      {STREAM, WithCode(STREAM_ANSWER_LOG, "6F 6B 00"), RESULT_STREAM_LOG, -1},
      {STREAM, {STREAM_ANSWER_UNLOCKED}, RESULT_STREAM_UNLOCKED, -1},
      {STREAM, {STREAM_ANSWER_POWER_DOWN}, RESULT_STREAM_POWER_DOWN, -1},
      {STREAM, {STREAM_ANSWER_OPENED}, RESULT_STREAM_OPENED, -1},
      {STREAM, {STREAM_ANSWER_CLOSED}, RESULT_STREAM_CLOSED, -1},
      {STREAM, {STREAM_ANSWER_SECURITY_MODE}, RESULT_STREAM_SECURITY_MODE, -1},
      {STREAM, {STREAM_ANSWER_PARTITION_TABLE, 0x00}, RESULT_STREAM_PARTITION_TABLE, -1},
      {STREAM, {STREAM_ANSWER_PARTITION_TABLE, 0x01}, RESULT_STREAM_PARTITION_DIFFERS, -1},
      {STREAM, {STREAM_ANSWER_PARTITION_TABLE, 0x02}, RESULT_STREAM_STATUS_FAILED, -1},
      {STREAM, {STREAM_ANSWER_OPENED_IMAGE, 0x00}, RESULT_STREAM_OPENED_IMAGE, -1},
      {STREAM, {STREAM_ANSWER_OPENED_IMAGE, 0x01}, RESULT_STREAM_STATUS_FAILED, -1},
      {STREAM, {STREAM_ANSWER_FLASH_ERASED}, RESULT_STREAM_FLASH_ERASED, -1},
      {STREAM, {STREAM_ANSWER_BLOCK_ERASED}, RESULT_STREAM_BLOCK_ERASED, -1},
      {STREAM, WithCode(DLOAD_ANSWER_NAK, "00 07"), RESULT_STREAM_UNKNOWN, -1},
      {STREAM, {kEscapedUnknownCode}, RESULT_STREAM_UNKNOWN, -1},
      // ExchangeStreamImage: the stream table, but an erase answer is not expected
      {IMAGE_OPEN, {STREAM_ANSWER_BLOCK_ERASED}, RESULT_STREAM_UNKNOWN, -1},
      {IMAGE_OPEN, {STREAM_ANSWER_OPENED_IMAGE, 0x00}, RESULT_STREAM_OPENED_IMAGE, -1},
      {IMAGE_OPEN, {STREAM_ANSWER_OPENED_IMAGE, 0x03}, RESULT_STREAM_STATUS_FAILED, -1},
      {IMAGE_OPEN, {STREAM_ANSWER_BLOCK_WRITTEN}, RESULT_STREAM_BLOCK_WRITTEN, -1},
      {IMAGE_OPEN, WithCode(STREAM_ANSWER_LOG, "6F 6B 00"), RESULT_STREAM_LOG, -1},
      {IMAGE_CLOSE, {STREAM_ANSWER_CLOSED}, RESULT_STREAM_CLOSED, -1},
      {IMAGE_CLOSE, {STREAM_ANSWER_PARTITION_TABLE, 0x01}, RESULT_STREAM_PARTITION_DIFFERS, -1},
      {IMAGE_CLOSE, {STREAM_ANSWER_FLASH_ERASED}, RESULT_STREAM_FLASH_ERASED, -1},
      {IMAGE_CLOSE, {STREAM_ANSWER_BLOCK_ERASED}, RESULT_STREAM_UNKNOWN, -1},
  };
}

// ExchangeTest supplies port, protocol and result; detail starts at kUntouched.
class AnswerRow : public ExchangeTest, public ::testing::WithParamInterface<Row> {};

// Each row must be classified from the first answer with exactly one send, and detail written only
// where the row expects one.
TEST_P(AnswerRow, GivesItsResult) {
  const Row& row = GetParam();
  port.Answer(Framed(row.answer));
  // Return 1 even for rejected and failed rows: the verdict lives in result, not in the return.
  ASSERT_EQ(RunExchangeOf(*protocol, port, row.exchange, &result), 1) << Describe(row);
  EXPECT_EQ(result.byResult, row.nResult) << Describe(row);
  if (row.nDetail >= 0) {
    EXPECT_EQ(result.byDetail, row.nDetail) << Describe(row);
  } else {
    // For rows with -1 the exchange must leave byDetail as it found it.
    EXPECT_EQ(result.byDetail, kUntouched) << Describe(row) << ": detail written";
  }
  // One send means the answer was not ignored and the request was not repeated.
  EXPECT_EQ(port.Sends(), 1) << Describe(row);
}

// Test names come from Describe through ParamName.
INSTANTIATE_TEST_SUITE_P(Tables, AnswerRow, ::testing::ValuesIn(AllRows()),
                         [](const auto& info) { return ParamName({Describe(info.param)}); });

struct IgnoredCase {
  Exchange exchange;
  Bytes answer;
};

// Describe reads only exchange and answer, so result and detail here are placeholders.
void PrintTo(const IgnoredCase& c, std::ostream* pOut) {
  *pOut << Describe({c.exchange, c.answer, 0, -1});
}

class IgnoredAnswer : public ExchangeTest, public ::testing::WithParamInterface<IgnoredCase> {};

// An answer that does not belong to this kind of exchange is skipped: the request goes out again,
// and the following ERROR answer is what ends up in result.
TEST_P(IgnoredAnswer, SendsTheRequestAgainWithoutWritingTheResult) {
  const IgnoredCase& c = GetParam();
  port.Answer(Framed(c.answer)).Answer(Framed({STREAM_ANSWER_ERROR}));
  ASSERT_EQ(RunExchangeOf(*protocol, port, c.exchange, &result), 1);
  EXPECT_EQ(result.byResult, RESULT_STREAM_ERROR) << ToHex(c.answer);
  // Two sends: one for the ignored answer, one that drew the ERROR.
  EXPECT_EQ(port.Sends(), 2) << ToHex(c.answer);
}

// The image close ignores a written-block answer; the image open ignores closed, partition-table
// and flash-erased answers, although the close accepts a flash-erased one.
INSTANTIATE_TEST_SUITE_P(
    LateAnswers, IgnoredAnswer,
    ::testing::Values(IgnoredCase{IMAGE_CLOSE, {STREAM_ANSWER_BLOCK_WRITTEN}},
                      IgnoredCase{IMAGE_OPEN, {STREAM_ANSWER_CLOSED}},
                      IgnoredCase{IMAGE_OPEN, {STREAM_ANSWER_PARTITION_TABLE, 0x00}},
                      IgnoredCase{IMAGE_OPEN, {STREAM_ANSWER_FLASH_ERASED}}),
    [](const auto& info) {
      return ParamName({Describe({info.param.exchange, info.param.answer, 0, -1})});
    });

TEST_F(ExchangeTest, VersionAnswerFillsTheSevenValues) {
  port.Answer(Framed(WithCode(DLOAD_ANSWER_VERSION,
                              "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 "
                              "06 00 00 00 78 56 34 12")));
  // Zeroed so any value not written shows as 0 rather than stale memory.
  VersionInfo version = {};
  int n = protocol->BuildExtendedRequest(VERSION_READ);
  ASSERT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_SLOW, nullptr, &version), 1);
  EXPECT_EQ(result.byResult, RESULT_ACCEPTED);
  const uint32_t expected[7] = {1, 2, 3, 4, 5, 6, 0x12345678};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(version.adwValue[i], expected[i]) << i;
}

TEST_F(ExchangeTest, ByteAnswerFillsTheByte) {
  port.Answer(Framed({DLOAD_ANSWER_BYTE, 0x5A}));
  uint8_t by = 0;
  int n = protocol->BuildExtendedRequest(VERSION_READ);
  ASSERT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_SLOW, &by, nullptr), 1);
  EXPECT_EQ(by, 0x5A);
}

// The raw frame pins the exact bytes including FCS; after code 22 the four bytes "00 05 07 06"
// read most significant first give 0x00050706, that is 0x50706.
TEST_F(ExchangeTest, ModelIdIsReadMostSignificantByteFirst) {
  port.Answer(Hex("7E 22 00 05 07 06 ED A8 7E"));
  uint32_t dwModel = 0;
  int n = protocol->BuildExtendedRequest(CMD_READ_QFUSE_MODEL_ID_REQ);
  ASSERT_EQ(protocol->ExchangeDloadQuery(&port, n, &result, READ_PROFILE_SLOW, &dwModel), 1);
  EXPECT_EQ(result.byResult, RESULT_ACCEPTED);
  EXPECT_EQ(dwModel, 0x50706u);
}

// A version answer with 2 of its 28 value bytes is treated as no answer: the request is sent again
// and the BYTE answer ends the exchange.
TEST_F(ExchangeTest, ShortVersionAnswerIsNotReadBeyondItsBytes) {
  port.Answer(Framed({DLOAD_ANSWER_VERSION, 0x01, 0x02})).Answer(Framed({DLOAD_ANSWER_BYTE, 0x01}));
  // Prefilled with 7 so a partial copy of the short answer would show in the first value.
  VersionInfo version = {{7, 7, 7, 7, 7, 7, 7}};
  int n = protocol->BuildExtendedRequest(VERSION_READ);
  ASSERT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_SLOW, nullptr, &version), 1);
  EXPECT_EQ(port.Sends(), 2);
  EXPECT_EQ(version.adwValue[0], 7u);
}

}  // namespace
