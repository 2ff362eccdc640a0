// Every row of the four answer tables, each answer sent by the scripted port
// as a framed frame and classified by the real exchange.
#include <gtest/gtest.h>

#include <string>

#include "exchange_fixture.h"
#include "protocol/answer_tables.h"
#include "protocol/protocol_names.h"

namespace {

using odm_test::Bytes;
using odm_test::ExchangeTest;
using odm_test::Framed;
using odm_test::Hex;
using odm_test::ScriptedPort;

enum Exchange { DLOAD, QUERY, STREAM, IMAGE_OPEN, IMAGE_CLOSE };

struct Row {
  Exchange exchange;
  const char* pszAnswer;  // content before the FCS
  int nResult;
  int nDetail;  // -1: not looked at
};

EProtocolFamily FamilyOf(Exchange e) { return e <= QUERY ? PROTOCOL_DLOAD : PROTOCOL_STREAM; }

std::string Describe(const Row& row) {
  static const char* const kNames[] = {"ExchangeDload", "ExchangeDloadQuery", "ExchangeStream",
                                       "ExchangeStreamImage(OPEN_IMAGE)",
                                       "ExchangeStreamImage(CLOSE)"};
  uint8_t byCode = Hex(row.pszAnswer)[0];
  return std::string(kNames[row.exchange]) + " answered " +
         AnswerCodeName(FamilyOf(row.exchange), byCode) + " [" + row.pszAnswer + "]";
}

// Runs one exchange of the kind the row names; returns its return value.
int RunExchangeOf(DownloadProtocol& protocol, ScriptedPort& port, Exchange e,
                  ExchangeResult* pResult) {
  int n = protocol.BuildStreamRequest(e == IMAGE_CLOSE ? CLOSE : OPEN_IMAGE, 0, 10, 0);
  switch (e) {
    case DLOAD:
      return protocol.ExchangeDload(&port, n, pResult, READ_PROFILE_FAST, nullptr, nullptr);
    case QUERY:
      return protocol.ExchangeDloadQuery(&port, n, pResult, READ_PROFILE_SLOW, nullptr);
    case STREAM:
      return protocol.ExchangeStream(&port, n, pResult, READ_PROFILE_FAST);
    case IMAGE_OPEN:
      return protocol.ExchangeStreamImage(&port, n, pResult, READ_PROFILE_SLOW, OPEN_IMAGE);
    default:
      return protocol.ExchangeStreamImage(&port, n, pResult, READ_PROFILE_SLOW, CLOSE);
  }
}

std::vector<Row> AllRows() {
  return {
      // ExchangeDload
      {DLOAD, "02", 2, -1},
      {DLOAD, "08", 2, -1},
      {DLOAD, "29", 2, -1},
      {DLOAD, "03 00 06", 9, 6},
      {DLOAD, "09", 9, -1},
      {DLOAD, "A8 00 00", 2, -1},
      {DLOAD, "A8 00 01", 3, -1},
      {DLOAD,
       "EB 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00", 2,
       -1},
      {DLOAD, "EC 5A", 2, -1},
      {DLOAD, "22 00 05 07 06", 3, -1},
      {DLOAD, "55", 3, -1},  // outside the table: never a stale success
      // ExchangeDloadQuery
      {QUERY, "02", 2, -1},
      {QUERY, "08", 2, -1},
      {QUERY, "29", 2, -1},
      {QUERY, "03 00 02", 9, 2},
      {QUERY, "09", 9, -1},
      {QUERY, "A8 00 00", 2, -1},
      {QUERY, "A8 00 05", 3, -1},
      {QUERY, "22 00 05 07 06", 2, -1},
      {QUERY, "EC 5A", 3, -1},
      {QUERY, "55", 3, -1},
      // ExchangeStream
      {STREAM, "02", 2, -1},
      {STREAM, "04", 4, -1},
      {STREAM, "06", 6, -1},
      {STREAM, "08", 8, -1},
      {STREAM, "0A", 10, -1},
      {STREAM, "0C", 12, -1},
      {STREAM, "0D", 13, -1},
      {STREAM, "0E 6F 6B 00", 14, -1},
      {STREAM, "10", 16, -1},
      {STREAM, "12", 18, -1},
      {STREAM, "14", 20, -1},
      {STREAM, "16", 22, -1},
      {STREAM, "18", 24, -1},
      {STREAM, "1A 00", 26, -1},
      {STREAM, "1A 01", 50, -1},
      {STREAM, "1A 02", 49, -1},
      {STREAM, "1C 00", 28, -1},
      {STREAM, "1C 01", 49, -1},
      {STREAM, "1E", 30, -1},
      {STREAM, "22", 34, -1},
      {STREAM, "03 00 07", 48, -1},
      {STREAM, "7D", 48, -1},
      // ExchangeStreamImage: the stream table, but an erase answer is not expected
      {IMAGE_OPEN, "22", 48, -1},
      {IMAGE_OPEN, "1C 00", 28, -1},
      {IMAGE_OPEN, "1C 03", 49, -1},
      {IMAGE_OPEN, "08", 8, -1},
      {IMAGE_OPEN, "0E 6F 6B 00", 14, -1},
      {IMAGE_CLOSE, "16", 22, -1},
      {IMAGE_CLOSE, "1A 01", 50, -1},
      {IMAGE_CLOSE, "1E", 30, -1},
      {IMAGE_CLOSE, "22", 48, -1},
  };
}

class AnswerRow : public ExchangeTest, public ::testing::WithParamInterface<Row> {};

TEST_P(AnswerRow, GivesItsResult) {
  const Row& row = GetParam();
  port.Answer(Framed(Hex(row.pszAnswer)));
  ASSERT_EQ(RunExchangeOf(*protocol, port, row.exchange, &result), 1) << Describe(row);
  EXPECT_EQ(result.byResult, row.nResult) << Describe(row);
  if (row.nDetail >= 0) {
    EXPECT_EQ(result.byDetail, row.nDetail) << Describe(row);
  } else {
    EXPECT_EQ(result.byDetail, 0xEE) << Describe(row) << ": detail written";
  }
  EXPECT_EQ(port.Sends(), 1) << Describe(row);
}

INSTANTIATE_TEST_SUITE_P(Tables, AnswerRow, ::testing::ValuesIn(AllRows()));

struct IgnoredCase {
  Exchange exchange;
  const char* pszAnswer;
};

class IgnoredAnswer : public ExchangeTest, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredAnswer, SendsTheRequestAgainWithoutWritingTheResult) {
  const IgnoredCase& c = GetParam();
  port.Answer(Framed(Hex(c.pszAnswer))).Answer(Framed(Hex("0D")));
  ASSERT_EQ(RunExchangeOf(*protocol, port, c.exchange, &result), 1);
  EXPECT_EQ(result.byResult, 13) << c.pszAnswer;
  EXPECT_EQ(port.Sends(), 2) << c.pszAnswer;
}

INSTANTIATE_TEST_SUITE_P(LateAnswers, IgnoredAnswer,
                         ::testing::Values(IgnoredCase{IMAGE_CLOSE, "08"},
                                           IgnoredCase{IMAGE_OPEN, "16"},
                                           IgnoredCase{IMAGE_OPEN, "1A 00"},
                                           IgnoredCase{IMAGE_OPEN, "1E"}));

TEST_F(ExchangeTest, VersionAnswerFillsTheSevenValues) {
  port.Answer(
      Framed(Hex("EB 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 "
                 "06 00 00 00 78 56 34 12")));
  VersionInfo version = {};
  int n = protocol->BuildExtendedRequest(VERSION_READ);
  ASSERT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_SLOW, nullptr, &version), 1);
  EXPECT_EQ(result.byResult, 2);
  const uint32_t expected[7] = {1, 2, 3, 4, 5, 6, 0x12345678};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(version.adwValue[i], expected[i]) << i;
}

TEST_F(ExchangeTest, ByteAnswerFillsTheByte) {
  port.Answer(Framed(Hex("EC 5A")));
  uint8_t by = 0;
  int n = protocol->BuildExtendedRequest(VERSION_READ);
  ASSERT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_SLOW, &by, nullptr), 1);
  EXPECT_EQ(by, 0x5A);
}

TEST_F(ExchangeTest, ModelIdIsReadMostSignificantByteFirst) {
  port.Answer(Hex("7E 22 00 05 07 06 ED A8 7E"));
  uint32_t dwModel = 0;
  int n = protocol->BuildExtendedRequest(CMD_READ_QFUSE_MODEL_ID_REQ);
  ASSERT_EQ(protocol->ExchangeDloadQuery(&port, n, &result, READ_PROFILE_SLOW, &dwModel), 1);
  EXPECT_EQ(result.byResult, 2);
  EXPECT_EQ(dwModel, 0x50706u);
}

TEST_F(ExchangeTest, ShortVersionAnswerIsNotReadBeyondItsBytes) {
  port.Answer(Framed(Hex("EB 01 02"))).Answer(Framed(Hex("EC 01")));
  VersionInfo version = {{7, 7, 7, 7, 7, 7, 7}};
  int n = protocol->BuildExtendedRequest(VERSION_READ);
  ASSERT_EQ(protocol->ExchangeDload(&port, n, &result, READ_PROFILE_SLOW, nullptr, &version), 1);
  EXPECT_EQ(port.Sends(), 2);
  EXPECT_EQ(version.adwValue[0], 7u);
}

}  // namespace
