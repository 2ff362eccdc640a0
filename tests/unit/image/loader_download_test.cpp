// The loader download over a scripted boot downloader.
#include <gtest/gtest.h>

#include "hex_text.h"
#include "image/CImageFile.h"
#include "image/image_transfer.h"
#include "no_sleep.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"
#include "support/scripted_port.h"
#include "support/temp_dir.h"

namespace {

using namespace hex_test;
using odm_test::ScriptedPort;

// Framed answers the scripted port hands back: a lone ACK, and a NAK followed by the two bytes
// 0x00 0x06.
const Bytes kAck = Frame({DLOAD_ANSWER_ACK});
const Bytes kRejectReason6 = Frame({DLOAD_ANSWER_NAK, 0x00, 0x06});

// Each test writes its hex text to a temporary loader.hex, opens it with CImageFile and hands it
// with the scripted port to DownloadLoader; the port records every frame written, and NoSleep
// makes unanswered waits take no time.
class LoaderDownload : public NoSleep {
 protected:
  // An open failure is only recorded as a test failure; the download still runs and its result is
  // returned.
  int Download(const std::string& text) {
    WriteFile(dir_.file("loader.hex"), text);
    CImageFile file;
    EXPECT_TRUE(file.Open(dir_.file("loader.hex").c_str()));
    return DownloadLoader(file, &port_);
  }
  // Strips the framing from each written frame with RequestContent, so tests compare bare requests
  // in the order they were sent.
  std::vector<Bytes> Requests() const {
    std::vector<Bytes> requests;
    for (const Bytes& written : port_.Written()) requests.push_back(RequestContent(written));
    return requests;
  }
  TempDir dir_;
  ScriptedPort port_;
};

// Expected write request: CMD_WRITE, a 24-bit big-endian address, a 16-bit big-endian length, then
// the data; Write(0x234567, 16 bytes) starts CMD_WRITE 23 45 67 00 10, and address bits above 24
// are dropped by the casts.
Bytes Write(uint32_t dwAddress, const Bytes& data) {
  Bytes content(6 + data.size());
  const uint8_t abyHead[6] = {
      CMD_WRITE,          uint8_t(dwAddress >> 16),  uint8_t(dwAddress >> 8),
      uint8_t(dwAddress), uint8_t(data.size() >> 8), uint8_t(data.size())};
  std::copy(abyHead, abyHead + 6, content.begin());
  std::copy(data.begin(), data.end(), content.begin() + 6);
  return content;
}

// Expected go request: CMD_GO, then segment and offset, each big-endian; Go(0x0080, 0) is CMD_GO
// 00 80 00 00.
Bytes Go(uint16_t wSegment, uint16_t wOffset) {
  return {CMD_GO, uint8_t(wSegment >> 8), uint8_t(wSegment), uint8_t(wOffset >> 8),
          uint8_t(wOffset)};
}

TEST_F(LoaderDownload, OnlyAnEndRecordSendsGoToTheDefaultAddress) {
  port_.SetDefaultReply({kAck, {}, 0});
  EXPECT_EQ(Download(End()), 1);
  EXPECT_EQ(port_.Written(), std::vector<Bytes>{Frame(Go(0x0080, 0x0000))});
}

TEST_F(LoaderDownload, BlocksThenGoFromTheStartAddressRecord) {
  port_.SetDefaultReply({kAck, {}, 0});
  // Linear data at 16 MiB and above go with the low 24 bits of their address.
  const std::string text = Linear(0x0123) + Data(0x4567, Bytes(16, 0x7E)) + Start(0x1234, 0x5678) +
                           Data(0x4577, Bytes(8, 0x7D)) + End();
  EXPECT_EQ(Download(text), 1);
  // The Go uses the start record's segment and offset although that record sits between the two
  // data records, and it comes after both writes.
  const std::vector<Bytes> expected = {Write(0x234567, Bytes(16, 0x7E)),
                                       Write(0x234577, Bytes(8, 0x7D)), Go(0x1234, 0x5678)};
  EXPECT_EQ(Requests(), expected);
}

TEST_F(LoaderDownload, RefusedBlockEndsWithoutGo) {
  port_.Answer(kAck).Answer(kRejectReason6);
  port_.SetDefaultReply({kAck, {}, 0});
  // 768 records of 16 bytes fill three 4096-byte blocks; the first is acknowledged and the second
  // refused, so the third block and the Go are never sent.
  EXPECT_EQ(Download(DataRun(0, 256 * 3, 16) + End()), 0);
  EXPECT_EQ(port_.Sends(), 2);
}

TEST_F(LoaderDownload, DamagedFileSendsNoGo) {
  port_.SetDefaultReply({kAck, {}, 0});
  // No end record: 300 sixteen-byte records are 4800 bytes, one 4096-byte block plus the rest.
  EXPECT_EQ(Download(DataRun(0, 300, 16)), 0);
  // The full first block went; the 704 bytes pending at the end did not.
  ASSERT_EQ(port_.Sends(), 1);
  EXPECT_EQ(Requests()[0], Write(0, Pattern(4096)));
}

struct GoAnswerCase {
  const char* pszName;
  bool bAnswered;
  Bytes answer;
  int nExpected;
};

class LoaderGoAnswer : public LoaderDownload, public testing::WithParamInterface<GoAnswerCase> {};

TEST_P(LoaderGoAnswer, OnlyAValidAnswerCounts) {
  port_.Answer(kAck);
  if (GetParam().bAnswered) {
    port_.Answer(GetParam().answer);
  }
  // Four data bytes make one write, answered by the ACK; the Go then gets the case's answer, or
  // nothing since no default reply is set. A NAK still counts as 1, and only silence gives 0.
  EXPECT_EQ(Download(Data(0, Pattern(4)) + End()), GetParam().nExpected);
  EXPECT_EQ(RequestContent(port_.Written().back()), Go(0x80, 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderGoAnswer,
                         testing::Values(GoAnswerCase{"Ack", true, kAck, 1},
                                         GoAnswerCase{"Rejected", true, kRejectReason6, 1},
                                         GoAnswerCase{"NoAnswer", false, {}, 0}),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
