// DIAG answers: read raw (no deframing), accepted by code and FCS, or as the
// boot downloader's rejection frame that a phone already in download mode
// sends instead.
#include <gtest/gtest.h>

#include "exchange_fixture.h"

namespace {

using odm_test::Bytes;
using odm_test::ExchangeTest;
using odm_test::Hex;

struct DiagCase {
  const char* pszName;
  uint8_t byCode;
  std::vector<std::string> pieces;  // arriving at successive reads
  int nVerdict;                     // DIAG_NOT_ANSWERED, DIAG_ACCEPTED or DIAG_REFUSED
  uint64_t nWaitedMs;               // until the answer was judged
  int nGapMs = 1;                   // between pieces
};

class DiagAnswer : public ExchangeTest, public ::testing::WithParamInterface<DiagCase> {};

TEST_P(DiagAnswer, IsJudgedByCodeFcsAndClosingFlag) {
  const DiagCase& c = GetParam();
  Bytes all;
  std::vector<size_t> sizes;
  for (const std::string& piece : c.pieces) {
    Bytes b = Hex(piece);
    all.insert(all.end(), b.begin(), b.end());
    sizes.push_back(b.size());
  }
  port.Queue({all, sizes, 0, c.nGapMs});
  protocol->SendRequest(&port, protocol->BuildDiagRequest(c.byCode));
  EXPECT_EQ(protocol->ReceiveDiagResponse(&port, c.byCode), c.nVerdict);
  EXPECT_EQ(SleptMs(), c.nWaitedMs);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DiagAnswer,
    ::testing::Values(
        DiagCase{"DloadAccepted", DIAG_DLOAD_F, {"3A A1 6E 7E"}, 1, 0},
        DiagCase{"ControlAccepted", DIAG_CONTROL_F, {"29 01 00 31 40 7E"}, 1, 0},
        DiagCase{"BootDownloaderRejection", DIAG_DLOAD_F, {"7E 03 00 06 9E 4C 7E"}, 1, 0},
        DiagCase{"RejectionRefusesControl", DIAG_CONTROL_F, {"7E 03 00 06 9E 4C 7E"}, 2, 0},
        DiagCase{"RejectionRefusesZan", DIAG_ZAN_CMD_F, {"7E 03 00 07 17 5D 7E"}, 2, 0},
        DiagCase{"BadFcs", DIAG_DLOAD_F, {"3A A1 6F 7E"}, 0, 0},
        DiagCase{"OtherCode", DIAG_CONTROL_F, {"3A A1 6E 7E"}, 0, 0},
        DiagCase{"SplitUntilTheClosingFlag", DIAG_DLOAD_F, {"3A", "A1", "6E 7E"}, 1, 2},
        // A flag that opens the frame ends nothing: the rest is waited for.
        DiagCase{"OpeningFlagAlone", DIAG_DLOAD_F, {"7E", "03 00 06 9E 4C 7E"}, 1, 10, 10},
        DiagCase{"TwoBytesOnly", DIAG_DLOAD_F, {"A1 7E"}, 0, 0},
        DiagCase{"NoClosingFlagWithinTheWindow",
                 DIAG_DLOAD_F,
                 {"3A", "A1", "6E", "00", "00", "7E"},
                 0,
                 500,
                 200},
        DiagCase{"Nothing", DIAG_DLOAD_F, {}, 0, 500}),
    [](const ::testing::TestParamInfo<DiagCase>& info) { return info.param.pszName; });

TEST_F(ExchangeTest, DiagReadsAskAtMostEightyBytes) {
  port.Preload(Bytes(500, 0x41));
  EXPECT_EQ(protocol->ReceiveDiagResponse(&port, DIAG_DLOAD_F), 0);
  EXPECT_EQ(port.Reads(), 5);
  EXPECT_EQ(port.LargestReadAsked(), 80);
}

}  // namespace
