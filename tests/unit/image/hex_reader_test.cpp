// The record syntax as the readers accept it, and where they leave the file.
#include <gtest/gtest.h>

#include "hex_text.h"
#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "protocol/DownloadProtocol.h"
#include "support/temp_dir.h"

namespace {

using namespace hex_test;

// One named file text; the name becomes the suffix of the generated test's name.
struct SyntaxCase {
  const char* pszName;
  std::string text;
};

// Each text holds the bytes AB CD EF 0A at 0xBEEF and nothing else.
std::vector<SyntaxCase> SyntaxCases() {
  // The texts vary letter case, blanks inside and between fields (space, tab, CR, LF, vertical
  // tab), text outside records and missing line ends. "ChecksumsIgnored" has a wrong data checksum
  // and an end record with no checksum at all, and it must still give the same block.
  return {
      {"Plain", ":04BEEF00ABCDEF0ADE\r\n:00000001FF\r\n"},
      {"LowerCase", ":04beef00abcdef0ade\n:00000001ff\n"},
      {"MixedCaseDigits", ":04bEeF00AbCdEf0aDe\n:00000001Ff\n"},
      {"BlanksBeforeFields", ": 04\tBEEF 00 AB  cd\r\nEF\v0A DE\n: 00 0000 01 FF\n"},
      {"TextBetweenRecords", "comment line\r\n;05\r\n:04BEEF00ABCDEF0ADE junk\r\nxx:00000001FF"},
      {"ColonInTextIsNoRecord", "note: here\r\n:04BEEF00ABCDEF0ADE\r\n:00000001FF\r\n"},
      {"ChecksumsIgnored", ":04BEEF00ABCDEF0A00\r\n:00000001\r\n"},
      {"NoLineEnds", ":04BEEF00ABCDEF0ADE:00000001FF"},
  };
}

class RecordSyntax : public testing::TestWithParam<SyntaxCase> {};

TEST_P(RecordSyntax, ReadsTheSameBlock) {
  TempDir dir;
  const std::string path = dir.file("syntax.hex");
  WriteFile(path, GetParam().text);
  const WalkRun run = WalkFile(path);
  EXPECT_EQ(run.nResult, WALK_DONE);
  // The third field is the type of the record that forced the send; here the end record closes the
  // only block.
  const std::vector<Block> expected = {{0xBEEF, {0xAB, 0xCD, 0xEF, 0x0A}, HEX_RECORD_EOF}};
  EXPECT_EQ(run.blocks, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordSyntax, testing::ValuesIn(SyntaxCases()),
                         [](const auto& info) { return std::string(info.param.pszName); });

class ReaderFile : public testing::Test {
 protected:
  // Writes the text to f.hex in the fixture's directory and opens it in the fixture's CImageFile,
  // which stays open for the rest of the test. EXPECT rather than ASSERT lets a failed open still
  // reach the test's own checks.
  CImageFile& Open(const std::string& text) {
    WriteFile(dir_.file("f.hex"), text);
    EXPECT_TRUE(file_.Open(dir_.file("f.hex").c_str()));
    return file_;
  }
  TempDir dir_;
  CImageFile file_;
};

// ":10ABCD05" gives count 0x10, address 0xABCD and type 5, and the call returns 1. The second call
// finds no further ':' before the end and returns 0, and the fields must still hold the values of
// the previous header.
TEST_F(ReaderFile, HeaderAtEndOfFileKeepsTheFields) {
  CImageFile& file = Open(":10ABCD05 tail without colon");
  DownloadProtocol protocol;
  ASSERT_EQ(protocol.ReadHexRecordHeader(file), 1);
  EXPECT_EQ(protocol.RecordByteCount(), 0x10);
  EXPECT_EQ(protocol.RecordAddress(), 0xABCD);
  EXPECT_EQ(protocol.RecordType(), 5);
  EXPECT_EQ(protocol.ReadHexRecordHeader(file), 0);
  EXPECT_EQ(protocol.RecordByteCount(), 0x10);
  EXPECT_EQ(protocol.RecordAddress(), 0xABCD);
  EXPECT_EQ(protocol.RecordType(), 5);
}

// The text is 7 + 2 + 3 + 11 = 23 bytes. After two GetChar calls the position is 2, and
// GetFileLength must put it back there, so the next character is 'A'.
TEST_F(ReaderFile, FileLengthLeavesThePosition) {
  CImageFile& file = Open("#MARKER\r\n;01:00000001FF");
  ASSERT_EQ(file.GetChar(), '#');
  ASSERT_EQ(file.GetChar(), 'M');
  EXPECT_EQ(GetFileLength(file), 23);
  EXPECT_EQ(file.Tell(), 2);
  EXPECT_EQ(file.GetChar(), 'A');
}

struct FormatCase {
  const char* pszName;
  std::string text;
  int nFormat;
};

class ImageFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(ImageFormat, ByTheFirstCharacter) {
  TempDir dir;
  WriteFile(dir.file("image.hex"), GetParam().text);
  CImageFile file;
  ASSERT_TRUE(file.Open(dir.file("image.hex").c_str()));
  EXPECT_EQ(ReadImageFormat(file), GetParam().nFormat);
}

// The format comes from the first character: '#' gives 2 and '*' gives 3, while an empty file and
// one that opens with ';' give 0.
INSTANTIATE_TEST_SUITE_P(Cases, ImageFormat,
                         testing::Values(FormatCase{"Empty", "", 0},
                                         FormatCase{"Hash", "#HX519_V1\r\n;01", 2},
                                         FormatCase{"Star", "*  HX519_V2\r\n;01", 3},
                                         FormatCase{"OlderFormat", ";01:00000001FF", 0},
                                         FormatCase{"HashAlone", "#", 2}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ReaderFile, SectionsFollowOneAnother) {
  // The marker word is read and ignored; each walk stops behind its end
  // record, so the next marker search starts there.
  CImageFile& file = Open("*WORD_OF_THE_MARKER\r\n;01\r\n" + Data(0, {0xAA}) + End() + "; 0a\r\n" +
                          Data(0x10, {0xBB, 0xCC}) + End() + ";07" + End());
  // ReadImageFormat consumes the '*' and the marker word. FindSectionMarker then returns the hex
  // number after ';', so "; 0a" with its blank gives 10.
  ASSERT_EQ(ReadImageFormat(file), 3);
  const std::vector<std::pair<int, Block>> sections = {{1, {0, {0xAA}, HEX_RECORD_EOF}},
                                                       {10, {0x10, {0xBB, 0xCC}, HEX_RECORD_EOF}}};
  for (const auto& [nCode, block] : sections) {
    ASSERT_EQ(FindSectionMarker(file), nCode);
    // A fresh protocol for each section, so no address state carries over from the previous walk.
    DownloadProtocol protocol;
    std::vector<Block> blocks;
    EXPECT_EQ(WalkHexBlocks(
                  file, protocol,
                  [&](DownloadProtocol& p, int n, uint8_t t) {
                    blocks.push_back({p.WriteAddress(), Bytes(p.Payload(), p.Payload() + n), t});
                    return WALK_CONTINUE;
                  },
                  nullptr),
              WALK_DONE);
    EXPECT_EQ(blocks, std::vector<Block>{block});
  }
  // The third section is not walked: its marker 7 is found, and the search after it passes the end
  // record without meeting another ';', so it returns 0.
  EXPECT_EQ(FindSectionMarker(file), 7);
  EXPECT_EQ(FindSectionMarker(file), 0);
}

TEST_F(ReaderFile, LongMarkerWordIsPassedOver) {
  // A 300-character marker word is skipped whole, so the ";02" behind it is still found as section
  // 2.
  CImageFile& file = Open("#" + std::string(300, 'W') + ";02");
  ASSERT_EQ(ReadImageFormat(file), 2);
  EXPECT_EQ(FindSectionMarker(file), 2);
}

}  // namespace
