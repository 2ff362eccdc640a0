// Frame check sequence, stuffing and deframing: published check values and
// the worked answers of the protocol, no port involved.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "protocol/crc.h"
#include "protocol/framing.h"
#include "support/param_name.h"
#include "support/test_frames.h"

namespace {

using odm_test::Bytes;
using odm_test::Hex;
using odm_test::ToHex;

struct CrcCase {
  std::string input;
  uint16_t wExpected;
};

class CrcCheckValue : public ::testing::TestWithParam<CrcCase> {};

// Both CRC entry points must agree on the same input. ComputeCrcBits takes a bit count, so the
// byte length is multiplied by 8 and narrowed to uint16_t, which the short inputs here fit.
TEST_P(CrcCheckValue, MatchesThePublishedValue) {
  const CrcCase& c = GetParam();
  const auto* p = reinterpret_cast<const uint8_t*>(c.input.data());
  EXPECT_EQ(ComputeCrc(p, c.input.size()), c.wExpected) << '"' << c.input << '"';
  EXPECT_EQ(ComputeCrcBits(p, static_cast<uint16_t>(c.input.size() * 8)), c.wExpected);
}

// ParamName builds each instance's test name from its input, the empty input included.
INSTANTIATE_TEST_SUITE_P(X25, CrcCheckValue,
                         ::testing::Values(CrcCase{"123456789", 0x906E}, CrcCase{"abc", 0x9E25},
                                           CrcCase{"", 0x0000}),
                         [](const auto& info) {
                           return ParamName({"of", info.param.input});
                         });

// The check runs before each push, so every length from 0 to 599 is compared, the empty buffer
// first. The filler byte wraps to eight bits: n = 7 gives 7*37+11 = 270, stored as 14.
TEST(Crc, AgreesWithABitwiseReferenceOnEveryLength) {
  Bytes data;
  for (int n = 0; n < 600; ++n) {
    ASSERT_EQ(ComputeCrc(data.data(), data.size()), odm_test::ReferenceFcs(data)) << n;
    data.push_back(static_cast<uint8_t>(n * 37 + 11));
  }
}

// Eight content bytes, among them a flag and an escape, fill the start of a 16-byte buffer.
// AppendFcs writes two bytes behind them and returns 10, and a CRC over all ten must land on the
// fixed good residue.
TEST(Crc, ContentPlusItsFcsLeavesTheGoodResidue) {
  Bytes content = Hex("01 12 34 56 7E 7D 00 FF");
  uint8_t ab[16];
  memcpy(ab, content.data(), content.size());
  size_t n = AppendFcs(ab, 0, content.size());
  EXPECT_EQ(n, content.size() + 2);
  EXPECT_EQ(ComputeCrc(ab, n), CRC_GOOD_RESIDUE);
}

// Only the first and last bytes stay flags. The inner 7E becomes 7D 5E and the inner 7D becomes 7D
// 5D, so 7 bytes grow to 9.
TEST(Stuffing, EscapesInnerFlagsAndEscapesButNeverTheOuterBytes) {
  Bytes frame = Hex("7E 01 7E 02 7D 03 7E");
  uint8_t out[32];
  size_t n = StuffFrame(frame.data(), frame.size(), out, sizeof(out));
  EXPECT_EQ(ToHex(out, n), "7E 01 7D 5E 02 7D 5D 03 7E");
}

// Two outer flags plus 8 doubled inner ones need exactly 18 bytes. So a 17-byte limit must report
// 0 for no fit, and 18 must return the full length.
TEST(Stuffing, ReportsAFrameThatDoesNotFit) {
  Bytes frame(10, 0x7E);  // 8 inner flags need 16 bytes
  uint8_t out[32];
  EXPECT_EQ(StuffFrame(frame.data(), frame.size(), out, 17), 0u);
  EXPECT_EQ(StuffFrame(frame.data(), frame.size(), out, 18), 18u);
}

// A fixed seed makes every run produce the same content, so a failing length can be reproduced.
TEST(Stuffing, RoundTripsAgainstTheReferenceFramingAtEveryLength) {
  std::mt19937 rng(7);
  for (size_t n = 1; n < 300; ++n) {
    Bytes content(n);
    // Half the bytes are flags or escapes, so both the word and byte paths run.
    for (uint8_t& by : content) by = rng() % 2 ? static_cast<uint8_t>(0x7D + rng() % 2) : rng();
    Bytes frame = {0x7E};
    frame.insert(frame.end(), content.begin(), content.end());
    frame.push_back(0x7E);
    Bytes expected = Hex("7E");
    for (uint8_t by : content) {
      // This builds the expected output by hand: a flag or escape goes out as 7D followed by the
      // byte XOR 0x20.
      if (by == 0x7E || by == 0x7D) expected.push_back(0x7D), by ^= 0x20;
      expected.push_back(by);
    }
    expected.push_back(0x7E);
    Bytes out(expected.size());
    ASSERT_EQ(StuffFrame(frame.data(), frame.size(), out.data(), out.size()), expected.size()) << n;
    ASSERT_EQ(out, expected) << n;
    // An output buffer one byte short of the stuffed size must be refused, not filled partway.
    ASSERT_EQ(StuffFrame(frame.data(), frame.size(), out.data(), out.size() - 1), 0u) << n;
    // Below FRAME_MIN_CONTENT the content is too short to deframe. From there up, the stuffed
    // bytes are deframed in place and must give back the original content and its length.
    if (n >= FRAME_MIN_CONTENT) {
      ASSERT_EQ(DeframeAnswer(out.data(), out.size()), n);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)), content) << n;
    }
  }
}

// Both strings are hex. The expected content keeps the trailing two FCS bytes, as 06 4E 95 out of
// 7E 06 4E 95 7E shows.
struct DeframeCase {
  const char* pszName;
  const char* pszReceived;
  const char* pszContent;  // nullptr: the frame must fail the test
};

class Deframe : public ::testing::TestWithParam<DeframeCase> {};

// DeframeAnswer rewrites the received bytes in place and returns a length that must not exceed
// what was received. IsIntactFrame then decides, and rejected cases check only that verdict.
TEST_P(Deframe, YieldsTheContentOrRejects) {
  const DeframeCase& c = GetParam();
  Bytes buffer = Hex(c.pszReceived);
  size_t n = DeframeAnswer(buffer.data(), buffer.size());
  ASSERT_LE(n, buffer.size());
  bool bIntact = IsIntactFrame(buffer.data(), n);
  if (c.pszContent == nullptr) {
    EXPECT_FALSE(bIntact) << ToHex(buffer.data(), n);
  } else {
    EXPECT_TRUE(bIntact);
    EXPECT_EQ(ToHex(buffer.data(), n), c.pszContent);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Deframe,
    ::testing::Values(DeframeCase{"LeadingFlag", "7E 06 4E 95 7E", "06 4E 95"},
                      DeframeCase{"NoLeadingFlag", "06 4E 95 7E", "06 4E 95"},
                      DeframeCase{"TwoLeadingFlags", "7E 7E 02 6A D3 7E", "02 6A D3"},
                      DeframeCase{"NoClosingFlag", "7E 02 6A D3", "02 6A D3"},
                      DeframeCase{"TrailingBytesAfterTheEnd", "7E 02 6A D3 7E 55 66", "02 6A D3"},
                      // 7D 5E is one content byte 0x7E and does not end the frame.
                      DeframeCase{"StuffedFlagInside", "7E 03 7D 5E 07 C3 37 7E", "03 7E 07 C3 37"},
                      DeframeCase{"OnlyFlags", "7E 7E 7E 7E 7E", nullptr},
                      DeframeCase{"Nothing", "", nullptr},
                      DeframeCase{"BadFcs", "7E 06 4E 96 7E", nullptr},
                      // Two bytes that happen to be the FCS of nothing have no code.
                      DeframeCase{"FcsWithoutCode", "7E 00 00", nullptr},
                      DeframeCase{"CutShort", "7E 03 00 07 17", nullptr},
                      DeframeCase{"EscapeAtTheEnd", "7E 02 6A D3 7D", nullptr}),
    [](const ::testing::TestParamInfo<DeframeCase>& info) { return info.param.pszName; });

// Each 7D escapes the byte after it, so the last of the eight points at the first guard byte. Only
// 8 bytes are passed in.
TEST(Deframe, NeverReadsOrWritesPastTheBytesReceived) {
  // Guard bytes behind the received run must stay as they are.
  Bytes buffer = Hex("7D 7D 7D 7D 7D 7D 7D 7D AA BB");
  size_t n = DeframeAnswer(buffer.data(), 8);
  EXPECT_LE(n, 8u);
  EXPECT_EQ(buffer[8], 0xAA);
  EXPECT_EQ(buffer[9], 0xBB);
}

}  // namespace
