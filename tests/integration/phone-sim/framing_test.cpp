// The phone's framing against the literal frames of the protocol's worked
// examples: answers it must produce byte for byte, requests it must take;
// and the phone's own CRC against the published check values.
#include <gtest/gtest.h>

#include <string>

#include "host_line.h"
#include "support/param_name.h"
#include "wire/fcs16.h"
#include "wire/framing.h"

namespace phonetest {
namespace {

using phonesim::AnswerStyle;
using phonesim::FrameAnswer;
using phonesim::RequestDeframer;
using phonesim::RequestFrame;

// The published check values of CRC-16/X.25, and the residue of a frame
// that carries its own FCS.
TEST(Fcs16, GivesThePublishedCheckValues) {
  // Each input is paired with its expected Fcs16 value. The empty input gives 0x0000.
  const std::pair<std::string, uint16_t> cases[] = {
      {"123456789", 0x906E}, {"abc", 0x9E25}, {"", 0x0000}};
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.first.data());
    EXPECT_EQ(phonesim::Fcs16(bytes, c.first.size()), c.second) << c.first;
  }
  // The check value 0x906E is appended low byte first (6E, then 90). Running Fcs16 over the data
  // and its FCS together must leave the good residue.
  const uint8_t framed[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x6E, 0x90};
  EXPECT_EQ(phonesim::Fcs16(framed, sizeof(framed)), phonesim::kFcsGoodResidue);
}

// content and wire are spaced hex, read with Hex and compared as ToHex text.
struct AnswerCase {
  const char* content;
  AnswerStyle style;
  const char* wire;
};

class FrameAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(FrameAnswerTest, MatchesTheWorkedFrame) {
  const AnswerCase& c = GetParam();
  EXPECT_EQ(ToHex(FrameAnswer(Hex(c.content), c.style)), c.wire);
}

// Diag-style answers have no leading flag, while framed ones open with 7E. Both put the FCS low
// byte first and end with 7E.
INSTANTIATE_TEST_SUITE_P(
    WorkedFrames, FrameAnswerTest,
    ::testing::Values(AnswerCase{"3A", AnswerStyle::kDiag, "3A A1 6E 7E"},
                      AnswerCase{"29 01 00", AnswerStyle::kDiag, "29 01 00 31 40 7E"},
                      AnswerCase{"02", AnswerStyle::kFramed, "7E 02 6A D3 7E"},
                      AnswerCase{"03 00 07", AnswerStyle::kFramed, "7E 03 00 07 17 5D 7E"},
                      AnswerCase{"03 00 06", AnswerStyle::kFramed, "7E 03 00 06 9E 4C 7E"},
                      AnswerCase{"22 00 05 07 06", AnswerStyle::kFramed,
                                 "7E 22 00 05 07 06 ED A8 7E"},
                      AnswerCase{"1A 01", AnswerStyle::kFramed, "7E 1A 01 2F 76 7E"},
                      AnswerCase{"1A 00", AnswerStyle::kFramed, "7E 1A 00 A6 67 7E"},
                      AnswerCase{"1C 00", AnswerStyle::kFramed, "7E 1C 00 76 33 7E"},
                      AnswerCase{"16", AnswerStyle::kFramed, "7E 16 CF 85 7E"},
                      // Flag and escape bytes in the content are stuffed.
                      AnswerCase{"08 7E 7D", AnswerStyle::kFramed, "7E 08 7D 5E 7D 5D B8 C2 7E"}),
    [](const auto& info) {
      // Each case's name joins its style label with its content text.
      return ParamName(
          {info.param.style == AnswerStyle::kDiag ? "diag" : "framed", info.param.content});
    });

TEST(FrameAnswer, BadFcsBreaksOnlyTheFcs) {
  // The extra argument changes only the FCS low byte, from 6E to 6F; the content and closing flag
  // stay as in the good frame.
  EXPECT_EQ(ToHex(FrameAnswer(Hex("3A"), AnswerStyle::kDiag, 0x01)), "3A A1 6F 7E");
}

// All pieces go through one deframer in order, so a frame cut across pieces is joined. Frames are
// appended as each one ends.
std::vector<RequestFrame> Deframe(const std::vector<Bytes>& pieces) {
  RequestDeframer deframer;
  std::vector<RequestFrame> frames;
  for (const Bytes& piece : pieces) deframer.Feed(piece.data(), piece.size(), &frames);
  return frames;
}

TEST(RequestDeframer, TakesFramesWithAndWithoutLeadingFlag) {
  // The first frame has no flag before it. Each of the next two opens with its own 7E, right after
  // the previous closing flag.
  const auto frames = Deframe({Hex("3A A1 6E 7E 7E 06 4E 95 7E 7E 17 01 57 C6 7E")});
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(ToHex(frames[0].content), "3A");
  EXPECT_FALSE(frames[0].leadingFlag);
  // wireLength counts every wire byte of the frame, flags included: 4 here, and 5 for the next
  // frame, which adds a leading flag.
  EXPECT_EQ(frames[0].wireLength, 4u);
  EXPECT_EQ(ToHex(frames[1].content), "06");
  EXPECT_EQ(frames[1].wireLength, 5u);
  EXPECT_EQ(ToHex(frames[2].content), "17 01");
  for (const auto& frame : frames) EXPECT_TRUE(frame.fcsOk);
}

TEST(RequestDeframer, JoinsPiecesAndUnstuffs) {
  const Bytes wire = HostFrame(Hex("07 7E 7D 00 00 7E"));
  // The cut after three wire bytes falls inside the frame, so its end arrives in the second piece.
  // The stuffed 7E and 7D bytes must come back unstuffed.
  const auto frames =
      Deframe({Bytes(wire.begin(), wire.begin() + 3), Bytes(wire.begin() + 3, wire.end())});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].fcsOk);
  EXPECT_EQ(ToHex(frames[0].content), "07 7E 7D 00 00 7E");
  EXPECT_EQ(frames[0].wireLength, wire.size());
}

TEST(RequestDeframer, FlagsBadFcsRuntsAndBrokenEscapes) {
  // The three inputs are a wrong FCS byte, a frame too short to hold an FCS, and an escape
  // followed directly by a flag. Each still yields exactly one frame, marked bad.
  const auto frames = Deframe({Hex("3A A1 6F 7E"), Hex("7E 06 7E"), Hex("06 7D 7E")});
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& frame : frames) EXPECT_FALSE(frame.fcsOk);
}

TEST(RequestDeframer, ResetDropsAHalfFrame) {
  RequestDeframer deframer;
  std::vector<RequestFrame> frames;
  const Bytes half = Hex("7E 06 4E");
  deframer.Feed(half.data(), half.size(), &frames);
  // The half frame is dropped, so only the whole frame fed afterwards comes out.
  deframer.Reset();
  const Bytes nop = Hex("7E 06 4E 95 7E");
  deframer.Feed(nop.data(), nop.size(), &frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].fcsOk);
}

// Long runs of plain bytes are taken in one piece; fed a byte at a time the
// same line must give the same frames: a streaming block with stuffed bytes,
// a garbage run longer than any frame, and a frame after it.
TEST(RequestDeframer, WholeOrByteByByteGivesTheSameFrames) {
  Bytes block = Hex("07 00 10 00 00");
  // The five-byte head is followed by 4096 data bytes, the host's block size.
  for (int i = 0; i < 4096; ++i) block.push_back(static_cast<uint8_t>(i * 37 + (i >> 7)));
  Bytes line = HostFrame(block);
  // 20000 bytes of 0x55 and a closing flag make the second frame, whose FCS fails.
  line.insert(line.end(), 20000, 0x55);
  line.push_back(0x7E);
  const Bytes nop = Hex("7E 06 4E 95 7E");
  line.insert(line.end(), nop.begin(), nop.end());
  std::vector<Bytes> bytes;
  // Each wire byte becomes its own piece for the byte-at-a-time run.
  for (uint8_t byte : line) bytes.push_back(Bytes{byte});
  const auto whole = Deframe({line});
  const auto single = Deframe(bytes);
  ASSERT_EQ(whole.size(), 3u);
  ASSERT_EQ(single.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(whole[i].content, single[i].content) << i;
    EXPECT_EQ(whole[i].wireLength, single[i].wireLength) << i;
    EXPECT_EQ(whole[i].fcsOk, single[i].fcsOk) << i;
    EXPECT_EQ(whole[i].leadingFlag, single[i].leadingFlag) << i;
  }
  EXPECT_TRUE(whole[0].fcsOk);
  EXPECT_EQ(whole[0].content, block);
  EXPECT_FALSE(whole[1].fcsOk);
  EXPECT_TRUE(whole[2].fcsOk);
}

}  // namespace
}  // namespace phonetest
