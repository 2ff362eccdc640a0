// The streaming write of one section over a scripted loader: the request of
// each image kind, the verdicts on the answers, and the progress shown.
#include <gtest/gtest.h>

#include "hex_text.h"
#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "image/image_transfer.h"
#include "job/job_record.h"
#include "no_sleep.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"
#include "support/scripted_port.h"
#include "support/temp_dir.h"

namespace {

using namespace hex_test;
using odm_test::Reply;
using odm_test::ScriptedPort;

const Bytes kWritten = Frame({STREAM_ANSWER_BLOCK_WRITTEN});
const Bytes kTableAccepted = Frame({STREAM_ANSWER_PARTITION_TABLE, 0x00});
const Bytes kOpened = Frame({STREAM_ANSWER_OPENED_IMAGE, 0x00});
const Bytes kTableDiffers = Frame({STREAM_ANSWER_PARTITION_TABLE, 0x01});
const Bytes kRejected = Frame({DLOAD_ANSWER_NAK, 0x00, 0x06});
const Bytes kBadStatus = Frame({STREAM_ANSWER_PARTITION_TABLE, 0x02});
const Bytes kLogMessage = Frame({STREAM_ANSWER_LOG, 'b', 'a', 'd', 0x00});

class ImageWrite : public NoSleep {
 protected:
  ImageWrite() {
    job_.pStatus = &status_;
    snprintf(job_.szLogPath, sizeof(job_.szLogPath), "%s", dir_.file("job.log").c_str());
  }
  // Writes text as the file and runs the write from its start.
  int Write(const std::string& text, int nKind) {
    WriteFile(dir_.file("image.hex"), text);
    EXPECT_TRUE(file_.Open(dir_.file("image.hex").c_str()));
    return WriteImageSection(file_, &port_, &job_, nKind);
  }
  TempDir dir_;
  CImageFile file_;
  ScriptedPort port_;
  FlashStatus status_ = {};
  FlashRequest job_ = {};
};

struct KindCase {
  int nKind;
  Bytes prefix;  // request content before the block's bytes
  Bytes answer;  // the phone's acknowledgement of such a block
};

class RequestByKind : public ImageWrite, public testing::WithParamInterface<KindCase> {};

TEST_P(RequestByKind, OneRequestForASectionThatFitsOneBlock) {
  port_.SetDefaultReply({GetParam().answer, {}, 0});
  // 100 bytes in seven records at 0x00120100.
  const Bytes header = Pattern(100, 0x70);
  std::string text = Linear(0x0012);
  for (int i = 0; i < 100; i += 16) {
    const int n = std::min(16, 100 - i);
    text +=
        Data(static_cast<uint16_t>(0x100 + i), Bytes(header.begin() + i, header.begin() + i + n));
  }
  EXPECT_EQ(Write(text + End(), GetParam().nKind), 1);
  ASSERT_EQ(port_.Sends(), 1);
  Bytes expected = GetParam().prefix;
  expected.insert(expected.end(), header.begin(), header.end());
  EXPECT_EQ(RequestContent(port_.Written()[0]), expected);
}

const Bytes kStreamWrite = {STREAM_WRITE, 0x00, 0x01, 0x12, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Kinds, RequestByKind,
    testing::Values(KindCase{IMAGE_KIND_PARTITION, {PARTITION_TABLE, 0x00}, kTableAccepted},
                    KindCase{
                        IMAGE_KIND_PARTITION_OVERRIDE, {PARTITION_TABLE, 0x01}, kTableAccepted},
                    KindCase{IMAGE_KIND_OEMSBLHD, {OPEN_IMAGE, OEMSBL_IMG}, kOpened},
                    KindCase{IMAGE_KIND_AMSSHD, {OPEN_IMAGE, AMSS_IMG}, kOpened},
                    KindCase{IMAGE_KIND_QCSBLHD, kStreamWrite, kWritten},
                    KindCase{IMAGE_KIND_QCSBL, kStreamWrite, kWritten},
                    KindCase{IMAGE_KIND_OEMSBL, kStreamWrite, kWritten},
                    KindCase{IMAGE_KIND_AMSS, kStreamWrite, kWritten},
                    KindCase{IMAGE_KIND_LANGUAGE, kStreamWrite, kWritten},
                    KindCase{IMAGE_KIND_FLEX, kStreamWrite, kWritten},
                    KindCase{IMAGE_KIND_FLEX_FS, kStreamWrite, kWritten},
                    KindCase{42, kStreamWrite, kWritten}),
    [](const auto& info) { return "Kind" + std::to_string(info.param.nKind); });

// Three one-record blocks: the second and third records' gaps and the end
// record force the three sends.
const std::string kThreeBlocks =
    Data(0, Pattern(16)) + Data(0x100, Pattern(16)) + Data(0x200, Pattern(16)) + End();

struct VerdictCase {
  const char* pszName;
  int nKind;
  std::vector<Reply> replies;  // one per send; silence after them
  int nExpected;
  int nSends;
};

class Verdicts : public ImageWrite, public testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdicts, JudgeEachAnswer) {
  for (const Reply& reply : GetParam().replies) port_.Queue(reply);
  EXPECT_EQ(Write(kThreeBlocks, GetParam().nKind), GetParam().nExpected);
  EXPECT_EQ(port_.Sends(), GetParam().nSends);
}

const Reply kOk = {kWritten, {}, 0};
const Reply kNone = {};

INSTANTIATE_TEST_SUITE_P(
    Cases, Verdicts,
    testing::Values(
        VerdictCase{"AllAccepted", IMAGE_KIND_QCSBL, {kOk, kOk, kOk}, 1, 3},
        VerdictCase{"TableDiffersStopsKind5", IMAGE_KIND_PARTITION, {{kTableDiffers, {}, 0}}, 2, 1},
        VerdictCase{"TableDiffersGoesOnForKind13",
                    IMAGE_KIND_PARTITION_OVERRIDE,
                    {{kTableDiffers, {}, 0}, {kTableDiffers, {}, 0}, {kTableDiffers, {}, 0}},
                    1,
                    3},
        VerdictCase{"LogAnswerFails", IMAGE_KIND_QCSBL, {kOk, {kLogMessage, {}, 0}}, 0, 2},
        VerdictCase{"BadStatusFails",
                    IMAGE_KIND_PARTITION,
                    {{kTableAccepted, {}, 0}, {kBadStatus, {}, 0}},
                    0,
                    2},
        // A block the phone did not acknowledge is not in its flash.
        VerdictCase{"RejectedBlockFails", IMAGE_KIND_AMSS, {kOk, {kRejected, {}, 0}}, 0, 2},
        VerdictCase{"OtherAnswerFails", IMAGE_KIND_QCSBL, {kOk, {kOpened, {}, 0}}, 0, 2},
        VerdictCase{
            "TableAnswerToHeaderFails", IMAGE_KIND_OEMSBLHD, {{kTableAccepted, {}, 0}}, 0, 1},
        // 20 attempts for the unanswered block.
        VerdictCase{"LastBlockUnanswered", IMAGE_KIND_QCSBL, {kOk, kOk}, 2, 22},
        VerdictCase{"EarlierBlockUnanswered", IMAGE_KIND_QCSBL, {kOk, kNone}, 0, 21}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ImageWrite, TableDiffersLeavesTheRestUnread) {
  port_.Answer(kTableDiffers);
  const std::string first = Data(0, Pattern(16));
  EXPECT_EQ(Write(first + Data(0x100, Pattern(16)) + End(), IMAGE_KIND_PARTITION), 2);
  // Only the header of the record that forced the send has been read.
  EXPECT_EQ(file_.Tell(), static_cast<int64_t>(first.size() + 9));
}

TEST_F(ImageWrite, DamagedSectionFailsWithoutSendingThePendingBlock) {
  port_.SetDefaultReply(kOk);
  EXPECT_EQ(Write(DataRun(0, 300, 16), IMAGE_KIND_AMSS), 0);
  EXPECT_EQ(port_.Sends(), 1);
}

TEST_F(ImageWrite, KindsWithoutProgressLeaveStatusAndLogAlone) {
  port_.SetDefaultReply(kOk);
  status_ = {55, 7, 9};
  EXPECT_EQ(Write(kThreeBlocks, IMAGE_KIND_QCSBL), 1);
  EXPECT_EQ(status_.nProgress, 55u);
  EXPECT_EQ(status_.nResult, 7);
  EXPECT_EQ(status_.nStage, 9);
  EXPECT_TRUE(LogTexts(job_.szLogPath).empty());
}

std::vector<std::string> ProgressLines(int nFirst, int nLast) {
  std::vector<std::string> lines;
  for (int p = nFirst; p <= nLast; ++p) lines.push_back("Progress : " + std::to_string(p) + " %");
  return lines;
}

TEST_F(ImageWrite, AmssProgressIsTakenOverTheWholeFile) {
  port_.SetDefaultReply(kOk);
  // A 1,000,000-byte main image file whose AMSS section's first record is at byte 300,000.
  const std::string marker = ";07\r\n";
  std::string text = "*W\r\n" + std::string(300000 - 4 - marker.size(), 'x') + marker;
  for (int i = 0; text.size() < 990000; ++i) {
    text += Data(static_cast<uint16_t>(i * 16), Pattern(16, static_cast<uint8_t>(i)));
  }
  const size_t nEndRecord = text.size();
  text += End();
  text += std::string(1000000 - text.size(), 'x');
  WriteFile(dir_.file("image.hex"), text);
  ASSERT_TRUE(file_.Open(dir_.file("image.hex").c_str()));
  ASSERT_EQ(ReadImageFormat(file_), IMAGE_FORMAT_KEY2);
  ASSERT_EQ(FindSectionMarker(file_), 7);
  status_ = {0, 7, 9};
  EXPECT_EQ(WriteImageSection(file_, &port_, &job_, IMAGE_KIND_AMSS), 1);
  // The last percentage is that of the end record's position behind its type.
  const int nLast = static_cast<int>((nEndRecord + 9) / 10000);
  std::vector<std::string> expected = {"Start AMSS Writing"};
  for (const std::string& line : ProgressLines(30, nLast)) expected.push_back(line);
  EXPECT_EQ(LogTexts(job_.szLogPath), expected);
  EXPECT_EQ(status_.nProgress, static_cast<uint32_t>(nLast));
  EXPECT_EQ(status_.nResult, 0);
  EXPECT_EQ(status_.nStage, 0);
}

struct ShortFileCase {
  int nKind;
  size_t nFileSize;
  int32_t nStage;
  std::vector<std::string> lines;
};

class ShortFileProgress : public ImageWrite, public testing::WithParamInterface<ShortFileCase> {};

// Three records at the end of the file, behind filler text; the positions
// behind them (the data read, or the end record's type) are 38, 17 and 4
// bytes before the end of the file.
TEST_P(ShortFileProgress, NeverShowsMoreThan100) {
  port_.SetDefaultReply(kOk);
  const std::string records = Data(0, Pattern(4)) + Data(4, Pattern(4, 4)) + End();
  EXPECT_EQ(
      Write(std::string(GetParam().nFileSize - records.size(), ' ') + records, GetParam().nKind),
      1);
  EXPECT_EQ(LogTexts(job_.szLogPath), GetParam().lines);
  EXPECT_LE(status_.nProgress, 100u);
  EXPECT_EQ(status_.nStage, GetParam().nStage);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ShortFileProgress,
    testing::Values(
        // Under 100 bytes the divisor is 1.
        ShortFileCase{
            IMAGE_KIND_LANGUAGE,
            60,
            1,
            {"Start LANGUAGE Writing", "Progress : 22 %", "Progress : 43 %", "Progress : 56 %"}},
        ShortFileCase{
            IMAGE_KIND_FLEX,
            99,
            2,
            {"Start FLEX Writing", "Progress : 61 %", "Progress : 82 %", "Progress : 95 %"}},
        // 112, 133, 146 and 102, 103, 103 per cent before the cap.
        ShortFileCase{IMAGE_KIND_FLEX_FS, 150, 2, {"Start FLEX_FS Writing", "Progress : 100 %"}},
        ShortFileCase{IMAGE_KIND_AMSS, 2599, 0, {"Start AMSS Writing", "Progress : 100 %"}}),
    [](const auto& info) { return "Bytes" + std::to_string(info.param.nFileSize); });

}  // namespace
