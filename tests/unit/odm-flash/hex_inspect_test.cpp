// The Intel HEX check of odm-flash against independent converters (objcopy,
// srec_cat): bytes by address, damaged records, and the blocks the library
// would send.
#include "image_set/hex_inspect.h"

#include <gtest/gtest.h>

#include <random>

#include "hex_records.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace odmtool {
namespace {

// The fixed seed gives every run and every converter the same bytes. Positions 7 and 8 are forced
// to the two escaped values, so the escaped-byte count checked below is never zero.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  out[7] = 0x7E;  // bytes the framing escapes
  out[8] = 0x7D;
  return out;
}

// Records a failure when there is not exactly one section, but still returns an empty section, so
// later checks fail instead of indexing past the end.
HexSection Only(const HexFile& f) {
  EXPECT_EQ(f.sections.size(), 1u);
  return f.sections.empty() ? HexSection{} : f.sections[0];
}

struct ConverterCase {
  const char* name;
  const char* command;  // %s input binary, %s output HEX
  // Expected first address; it must equal the offset passed in the converter's command.
  uint32_t address;
};

class ConverterTest : public testing::TestWithParam<ConverterCase> {};

// Files written by independent converters read back to the same bytes at the
// same addresses: objcopy uses segment records (type 02) below 1 MB, srec_cat
// linear ones (type 04).
TEST_P(ConverterTest, ReadsBackTheConvertedBytes) {
  TempDir dir;
  std::string binary = RandomBytes(70000, 7);
  WriteFile(dir.file("in.bin"), binary);
  char command[512];
  // The template takes the input path first, then the output path; the 512-byte buffer bounds the
  // expanded command.
  std::snprintf(command, sizeof(command), GetParam().command, dir.file("in.bin").c_str(),
                dir.file("out.hex").c_str());
  ASSERT_EQ(RunCommand(command).status, 0) << command;

  HexSection s = Only(InspectHexText(ReadFile(dir.file("out.hex")), {false, true}));
  EXPECT_TRUE(s.endRecord);
  EXPECT_TRUE(s.checksumErrorLines.empty());
  EXPECT_TRUE(s.syntaxErrorLines.empty());
  EXPECT_EQ(s.dataBytes, binary.size());
  // 70000 bytes cross a 65536-byte boundary, yet they must form one contiguous range, so the
  // converter's address records have to be joined without a gap.
  ASSERT_EQ(s.ranges.size(), 1u);
  EXPECT_EQ(s.ranges[0].first, GetParam().address);
  EXPECT_EQ(s.ranges[0].last, GetParam().address + binary.size() - 1);
  ASSERT_EQ(s.data.size(), 1u);
  EXPECT_EQ(std::string(s.data[0].bytes.begin(), s.data[0].bytes.end()), binary);
  size_t escaped = 0;
  // 0x7E and 0x7D both fit in char, so these comparisons hold whether char is signed or not.
  for (char c : binary) escaped += (c == 0x7E || c == 0x7D);
  EXPECT_EQ(s.escapedBytes, escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Converters, ConverterTest,
    testing::Values(ConverterCase{"objcopy_segment",
                                  "objcopy -I binary -O ihex --change-addresses 0x21000 %s %s",
                                  0x21000},
                    ConverterCase{"srec_cat_linear",
                                  "srec_cat %s -binary -offset 0x801000 -o %s -intel", 0x801000}),
    [](const testing::TestParamInfo<ConverterCase>& info) { return info.param.name; });

TEST(HexInspectTest, FindsTheDamagedRecordThatObjcopyRejects) {
  TempDir dir;
  WriteFile(dir.file("in.bin"), RandomBytes(512, 3));
  ASSERT_EQ(
      RunCommand("objcopy -I binary -O ihex " + dir.file("in.bin") + " " + dir.file("good.hex"))
          .status,
      0);
  std::string text = ReadFile(dir.file("good.hex"));
  size_t line5 = 0;
  for (int i = 1; i < 5; ++i) line5 = text.find('\n', line5) + 1;
  // Offset 12 lies past the colon at 0, the count at 1-2, the address at 3-6 and the type at 7-8,
  // so it is a data digit; changing it breaks only that record's checksum.
  text[line5 + 12] = text[line5 + 12] == '0' ? '1' : '0';  // one data digit
  WriteFile(dir.file("bad.hex"), text);

  // objcopy confirms the file is really broken before InspectHexText is asked to name the line.
  EXPECT_NE(RunCommand("objcopy -I ihex -O binary " + dir.file("bad.hex") + " " +
                       dir.file("out.bin") + " 2>/dev/null")
                .status,
            0);
  HexSection s = Only(InspectHexText(text, {}));
  // Line numbers are 1-based, matching the count used to find line5.
  EXPECT_EQ(s.checksumErrorLines, std::vector<int>{5});
}

TEST(HexInspectTest, NoticesAMissingEndRecordAndRecordsAfterIt) {
  // Data with no end record at all leaves endRecord false.
  EXPECT_FALSE(Only(InspectHexText(DataRun(0, 64), {})).endRecord);
  HexSection s = Only(InspectHexText(DataRun(0, 32) + EndRecord() + DataRun(0x40, 32), {}));
  EXPECT_TRUE(s.endRecord);
  // The 32 bytes after the end record form two 16-byte records; they are counted as records after
  // the end but not added to dataBytes.
  EXPECT_EQ(s.recordsAfterEnd, 2u);
  EXPECT_EQ(s.dataBytes, 32u);
}

TEST(HexInspectTest, MalformedRecordsAreSyntaxErrors) {
  std::string text = DataRecord(0, 4) + ":10000000ZZ\n" + ":0200000400\n" + EndRecord();
  HexSection s = Only(InspectHexText(text, {}));
  EXPECT_EQ(s.syntaxErrorLines, (std::vector<int>{2, 3}));
  EXPECT_TRUE(s.endRecord);
}

struct WalkCase {
  const char* name;
  std::string text;
  size_t blocks;
  uint32_t firstAddress;
};

class BlockWalkTest : public testing::TestWithParam<WalkCase> {};

// Blocks as the library cuts them: at most 4096 bytes, a new block at every
// gap in the offsets and at every address record.
TEST_P(BlockWalkTest, CountsTheLibrarysBlocks) {
  // EndRecord is appended so that every case is a complete file.
  HexSection s = Only(InspectHexText(GetParam().text + EndRecord(), {}));
  EXPECT_EQ(s.blocks, GetParam().blocks);
  ASSERT_FALSE(s.ranges.empty());
  EXPECT_EQ(s.ranges[0].first, GetParam().firstAddress);
}

// 256 records of 16 bytes fill exactly one 4096-byte block, and one more record opens a second. A
// jump from 64 to 0x100 is a gap. 0x0080 as a linear word gives 0x800000 + 0x1000 = 0x801000. As a
// segment it gives 0x0080 * 16 + 0x1000 = 0x1800. An address record splits a run even when it
// leaves the upper word at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockWalkTest,
    testing::Values(
        WalkCase{"exactly_4096", DataRun(0, 4096), 1, 0},
        WalkCase{"one_more_record", DataRun(0, 4096 + 16), 2, 0},
        WalkCase{"gap", DataRun(0, 64) + DataRun(0x100, 64), 2, 0},
        WalkCase{"linear_upper", UpperRecord(4, 0x0080) + DataRecord(0x1000, 16), 1, 0x801000},
        WalkCase{"segment_upper", UpperRecord(2, 0x0080) + DataRecord(0x1000, 16), 1, 0x1800},
        WalkCase{
            "linear_stays_after_segment_record",
            UpperRecord(4, 0x0001) + DataRecord(0, 16) + UpperRecord(2, 0x0002) + DataRecord(0, 16),
            2, 0x10000},
        WalkCase{"address_record_splits_a_run",
                 DataRun(0, 64) + UpperRecord(4, 0) + DataRun(64, 64), 2, 0}),
    [](const testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

// After a linear record, the later type 2 record's word is used as the upper linear word, not
// shifted by four, so 0x0002 gives 0x20000 rather than 0x20.
TEST(HexInspectTest, LaterSegmentRecordReplacesOnlyTheUpperWord) {
  std::string text = UpperRecord(4, 0x0001) + DataRecord(0, 16) + UpperRecord(2, 0x0002) +
                     DataRecord(0, 16) + EndRecord();
  HexSection s = Only(InspectHexText(text, {}));
  ASSERT_EQ(s.ranges.size(), 2u);
  EXPECT_EQ(s.ranges[1].first, 0x20000u);  // linear: 0x0002 << 16
}

TEST(HexInspectTest, StartRecordGivesTheGoAddress) {
  // A type 3 record's four bytes are read big-endian: 0x1234 as the segment, then 0x5678 as the
  // offset.
  HexSection s = Only(InspectHexText(HexRecord(3, 0, {0x12, 0x34, 0x56, 0x78}) + EndRecord(), {}));
  EXPECT_TRUE(s.hasStartAddress);
  EXPECT_EQ(s.startSegment, 0x1234);
  EXPECT_EQ(s.startOffset, 0x5678);
}

TEST(HexInspectTest, SplitsSectionsAtMarkersAndReadsTheKeyWord) {
  std::string text = "*HX519_KEY2_IMAGE\r\n;01\r\n" + DataRun(0, 32) + EndRecord() + ";07\n" +
                     DataRun(0, 16) + EndRecord();
  HexFile f = InspectHexText(text, {true, false});
  EXPECT_EQ(f.marker, '*');
  EXPECT_EQ(f.markerWord, "HX519_KEY2_IMAGE");
  ASSERT_EQ(f.sections.size(), 2u);
  EXPECT_EQ(f.sections[0].code, 1);
  EXPECT_EQ(f.sections[0].dataBytes, 32u);
  EXPECT_EQ(f.sections[1].code, 7);
  EXPECT_EQ(f.sections[1].line, 6);
}

TEST(HexInspectTest, AFileWithoutKeyMarkerHasNone) {
  HexFile f = InspectHexText(";01\n" + EndRecord(), {true, false});
  // With no key marker line, marker stays 0 but the ;01 section is still found.
  EXPECT_EQ(f.marker, 0);
  EXPECT_EQ(f.sections.size(), 1u);
}

}  // namespace
}  // namespace odmtool
