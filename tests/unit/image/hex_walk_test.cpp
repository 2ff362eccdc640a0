// The block walk's rules on small hand-made files, and its end on damaged ones.
#include <gtest/gtest.h>

#include "hex_text.h"
#include "image/hex_reader.h"
#include "support/temp_dir.h"

namespace {

using namespace hex_test;

// A case with no start address record expects segment 0x80 and offset 0, the values the walk
// reports then.
struct WalkCase {
  const char* pszName;
  std::string text;
  std::vector<Block> expected;
  uint16_t wGoSegment;
  uint16_t wGoOffset;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<WalkCase> WalkCases() {
  // 4096 bytes counting up from 0 and wrapping every 256, one full block.
  const Bytes first4k = Concat({Pattern(4096, 0)});
  // The 257th record in the first case would push the block past 4096 bytes, so a data record
  // forces the send. The record's bytes at 0x1000 restart at 0 because 4096 mod 256 is 0. Linear
  // 0x80 gives 0x800000 + 0x1000, while Segment 0x80 gives 0x80 << 4 + 0x1000 = 0x1800. The first
  // address record's type fixes the mode, so a later Segment(2) means 0x20000 and a later
  // Linear(2) means 2 << 4 = 0x20. Address and start records split even contiguous data, but type
  // 5 does not.
  return {
      {"FullBlockThenNextRecord",
       DataRun(0, 257, 16) + End(),
       {{0, first4k, HEX_RECORD_DATA}, {0x1000, Pattern(16, 0), HEX_RECORD_EOF}},
       0x80,
       0},
      {"ExactlyOneFullBlock", DataRun(0, 256, 16) + End(), {{0, first4k, HEX_RECORD_EOF}}, 0x80, 0},
      {"GapStartsBlock",
       Data(0, Pattern(16)) + Data(0x20, Pattern(16, 16)) + End(),
       {{0, Pattern(16), HEX_RECORD_DATA}, {0x20, Pattern(16, 16), HEX_RECORD_EOF}},
       0x80,
       0},
      {"BackwardsStartsBlock",
       Data(0x20, Pattern(8)) + Data(0x10, Pattern(8, 8)) + End(),
       {{0x20, Pattern(8), HEX_RECORD_DATA}, {0x10, Pattern(8, 8), HEX_RECORD_EOF}},
       0x80,
       0},
      {"LinearUpperWord",
       Linear(0x0080) + Data(0x1000, Pattern(4)) + End(),
       {{0x801000, Pattern(4), HEX_RECORD_EOF}},
       0x80,
       0},
      {"SegmentUpperWord",
       Segment(0x0080) + Data(0x1000, Pattern(4)) + End(),
       {{0x1800, Pattern(4), HEX_RECORD_EOF}},
       0x80,
       0},
      {"SegmentAfterLinearStaysLinear",
       Linear(1) + Data(0, Pattern(4)) + Segment(2) + Data(0, Pattern(4, 4)) + End(),
       {{0x10000, Pattern(4), HEX_RECORD_SEGMENT}, {0x20000, Pattern(4, 4), HEX_RECORD_EOF}},
       0x80,
       0},
      {"LinearAfterSegmentStaysSegment",
       Segment(0x1000) + Data(0, Pattern(4)) + Linear(2) + Data(0, Pattern(4, 4)) + End(),
       {{0x10000, Pattern(4), HEX_RECORD_LINEAR}, {0x20, Pattern(4, 4), HEX_RECORD_EOF}},
       0x80,
       0},
      {"ContiguousAcrossAddressRecordStillSplits",
       Data(0, Pattern(4)) + Segment(0) + Data(4, Pattern(4, 4)) + End(),
       {{0, Pattern(4), HEX_RECORD_SEGMENT}, {4, Pattern(4, 4), HEX_RECORD_EOF}},
       0x80,
       0},
      {"StartRecordSendsPendingAndSetsGo",
       Data(0, Pattern(4)) + Start(0x1234, 0x5678) + Data(4, Pattern(4, 4)) + End(),
       {{0, Pattern(4), HEX_RECORD_START_SEGMENT}, {4, Pattern(4, 4), HEX_RECORD_EOF}},
       0x1234,
       0x5678},
      {"OnlyEndRecord", End(), {}, 0x80, 0},
      {"OtherTypesPassedOver",
       Data(0, Pattern(4)) + Record(5, 0, {1, 2, 3, 4}) + Data(4, Pattern(4, 4)) + End(),
       {{0, Pattern(8), HEX_RECORD_EOF}},
       0x80,
       0},
      {"RecordsAfterEndNotRead",
       Data(0, Pattern(4)) + End() + Data(4, Pattern(4)) + End(),
       {{0, Pattern(4), HEX_RECORD_EOF}},
       0x80,
       0},
  };
}

class WalkRules : public testing::TestWithParam<WalkCase> {};

// Each file must end with WALK_DONE, give exactly the expected blocks with their forcing types,
// and leave the go address as given.
TEST_P(WalkRules, SendsTheExpectedBlocks) {
  TempDir dir;
  const std::string path = dir.file("walk.hex");
  WriteFile(path, GetParam().text);
  const WalkRun run = WalkFile(path);
  EXPECT_EQ(run.nResult, WALK_DONE);
  EXPECT_EQ(run.blocks, GetParam().expected);
  EXPECT_EQ(run.wGoSegment, GetParam().wGoSegment);
  EXPECT_EQ(run.wGoOffset, GetParam().wGoOffset);
}

INSTANTIATE_TEST_SUITE_P(Cases, WalkRules, testing::ValuesIn(WalkCases()),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Damaged files: the walk ends at the end of the file, and the block still
// pending there is not sent.
struct DamagedCase {
  const char* pszName;
  std::string text;
  std::vector<size_t> blockSizes;
};

// "CutInData" keeps the 9 header characters and 11 of the data, and 0x12C0 = 4800 continues the
// run. "CutInUpperWord" keeps a complete type-04 header and one data byte, so the pending 704
// bytes are sent before the value is missing. "CutInStartAddress" likewise keeps a complete
// type-03 header and part of its data.
std::vector<DamagedCase> DamagedCases() {
  // 4800 bytes: one full block goes out, 704 bytes are pending at the cut.
  const std::string run300 = DataRun(0, 300, 16);
  return {
      {"Empty", "", {}},
      {"NoEndRecord", run300, {4096}},
      {"CutInHeader", run300 + ":1000", {4096}},
      {"CutInData", run300 + Data(0x12C0, Pattern(16)).substr(0, 20), {4096}},
      // A complete address record ends the pending block before its value is read.
      {"CutInUpperWord", run300 + Linear(1).substr(0, 11), {4096, 704}},
      {"CutInStartAddress", run300 + Start(1, 2).substr(0, 14), {4096, 704}},
      {"OnlyText", "no records here\r\n", {}},
  };
}

class DamagedFiles : public testing::TestWithParam<DamagedCase> {};

// Every damaged file must end with WALK_TRUNCATED, give the listed block sizes and leave the read
// position at the file's end.
TEST_P(DamagedFiles, EndWithoutSendingThePendingBlock) {
  TempDir dir;
  const std::string path = dir.file("damaged.hex");
  WriteFile(path, GetParam().text);
  const WalkRun run = WalkFile(path);
  EXPECT_EQ(run.nResult, WALK_TRUNCATED);
  std::vector<size_t> sizes;
  for (const Block& block : run.blocks) sizes.push_back(block.data.size());
  EXPECT_EQ(sizes, GetParam().blockSizes);
  EXPECT_EQ(run.nEndPosition, static_cast<int64_t>(GetParam().text.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFiles, testing::ValuesIn(DamagedCases()),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST(WalkStop, ReturnsTheSendResultWithoutReadingOn) {
  TempDir dir;
  const std::string path = dir.file("stop.hex");
  // Three one-record blocks: the gap at 0x100 forces the first send.
  const std::string first = Data(0, Pattern(16));
  const std::string forcing = Data(0x100, Pattern(16));
  WriteFile(path, first + forcing + Data(0x200, Pattern(16)) + End());
  // The send action answers 7 at block 0, and the walk must return that value instead of
  // WALK_DONE.
  const WalkRun run = WalkFile(path, 0, 7);
  EXPECT_EQ(run.nResult, 7);
  EXPECT_EQ(run.blocks.size(), 1u);
  // After-record runs for the first record only, not for the one whose send stopped.
  EXPECT_EQ(run.nAfterRecords, 1);
  // The forcing record's header is read, its data is not.
  EXPECT_EQ(run.nEndPosition, static_cast<int64_t>(first.size() + 9));
}

TEST(WalkStop, AfterRecordRunsForEveryRecordIncludingTheEnd) {
  TempDir dir;
  const std::string path = dir.file("records.hex");
  // Linear, five data records, Start, type 5 and End make 9 records, each counted once by the
  // after-record action.
  WriteFile(path, Linear(0) + DataRun(0, 5, 16) + Start(0, 0) + Record(5, 0, {0, 0, 0, 0}) + End());
  EXPECT_EQ(WalkFile(path).nAfterRecords, 9);
}

}  // namespace
