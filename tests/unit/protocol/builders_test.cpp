// Every request the library builds, byte for byte, as the phone must see it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"
#include "protocol/crc.h"
#include "protocol/protocol_names.h"
#include "support/test_frames.h"

namespace {

using odm_test::Bytes;
using odm_test::Framed;
using odm_test::Hex;
using odm_test::ToHex;
using odm_test::Unframed;

// The first nLength bytes of the transmit buffer, the frame exactly as the last build left it.
Bytes Sent(const DownloadProtocol& protocol, int nLength) {
  return Bytes(protocol.TransmitBuffer(), protocol.TransmitBuffer() + nLength);
}

// Each zero has a leading space so the result can be appended to a hex string, as in "AB 28" +
// Zeros(14).
std::string Zeros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " 00";
  return s;
}

struct FrameCase {
  const char* pszName;
  bool bDiag;  // no leading flag, no stuffing
  // Returns the frame length that Sent then copies.
  std::function<int(DownloadProtocol&)> build;
  Bytes expected;
};

std::vector<FrameCase> WorkedFrames() {
  const std::string kHello =
      "7E 01 51 43 4F 4D 20 66 61 73 74 20 64 6F 77 6E 6C 6F 61 64 20 70 72"
      " 6F 74 6F 63 6F 6C 20 68 6F 73 74 02 02 01 8A FD 7E";
  // Frames given as full Hex pin the flags and FCS bytes too; those built with Framed pin only the
  // content and let the helper add FCS, stuffing and flags.
  return {
      {"DIAG_DLOAD_F", true, [](auto& p) { return p.BuildDiagRequest(DIAG_DLOAD_F); },
       Hex("3A A1 6E 7E")},
      {"DIAG_CONTROL_F", true, [](auto& p) { return p.BuildDiagRequest(DIAG_CONTROL_F); },
       Hex("29 01 00 31 40 7E")},
      {"DIAG_ZAN_CMD_F", true, [](auto& p) { return p.BuildDiagZanRequest(DIAG_ZAN_CMD_F); },
       Hex("AB 28" + Zeros(14) + " F3 16 7E")},
      {"CMD_NOP", false, [](auto& p) { return p.BuildDloadRequest(CMD_NOP, 0); },
       Hex("7E 06 4E 95 7E")},
      {"CMD_PREQ", false, [](auto& p) { return p.BuildDloadRequest(CMD_PREQ, 0); },
       Hex("7E 07 C7 84 7E")},
      {"CMD_BATCHECK", false, [](auto& p) { return p.BuildDloadRequest(CMD_BATCHECK, 0); },
       Hex("7E 20 74 0E CC 10 DF E4 7E")},
      {"CMD_GO_Fresh", false, [](auto& p) { return p.BuildDloadRequest(CMD_GO, 0); },
       Hex("7E 05 00 80 00 00 CF E5 7E")},
      {"CMD_GO_Set", false,
       [](auto& p) {
         // Both values go out most significant byte first after code 05: "12 34 AB CD".
         p.SetGoAddress(0x1234, 0xABCD);
         return p.BuildDloadRequest(CMD_GO, 0);
       },
       Framed(Hex("05 12 34 AB CD"))},
      {"HELLO", false, [](auto& p) { return p.BuildStreamRequest(HELLO, 0, 0, 0); }, Hex(kHello)},
      {"CLOSE", false, [](auto& p) { return p.BuildStreamRequest(CLOSE, 0, 0, 0); },
       Hex("7E 15 54 B7 7E")},
      {"RESET", false, [](auto& p) { return p.BuildStreamRequest(RESET, 0, 0, 0); },
       Hex("7E 0B AB 4E 7E")},
      {"SECURITY_MODE", false, [](auto& p) { return p.BuildStreamRequest(SECURITY_MODE, 0, 0, 0); },
       Hex("7E 17 01 57 C6 7E")},
      // The payload length means nothing to the opens without a header.
      {"OPEN_IMAGE_Mode3", false,
       [](auto& p) { return p.BuildStreamRequest(OPEN_IMAGE, 50, QCSBL_IMG, 0); },
       Hex("7E 1B 03 E5 4C 7E")},
      {"OPEN_IMAGE_Mode4WithHeader", false,
       [](auto& p) {
         // With a header the payload bytes follow the mode byte 04 directly.
         memcpy(p.Payload(), "\x11\x22\x33", 3);
         return p.BuildStreamRequest(OPEN_IMAGE, 3, OEMSBL_IMG, 0);
       },
       Framed(Hex("1B 04 11 22 33"))},
      {"ERASE_BLOCK_189", false,
       [](auto& p) { return p.BuildStreamRequest(ERASE_BLOCK, 0, 0, 189); },
       Hex("7E 21 BD 00 00 00 B1 4E 7E")},
      {"PARTITION_TABLE", false,
       [](auto& p) {
         // PARTITION_TABLE and PARTITION_TABLE_OVERRIDE differ only in the byte after code 19: 00
         // against 01.
         memcpy(p.Payload(), "\xAA\xBB", 2);
         return p.BuildStreamRequest(PARTITION_TABLE, 2, 0, 0);
       },
       Framed(Hex("19 00 AA BB"))},
      {"PARTITION_TABLE_Forced", false,
       [](auto& p) {
         memcpy(p.Payload(), "\xAA\xBB", 2);
         return p.BuildStreamRequest(PARTITION_TABLE_OVERRIDE, 2, 0, 0);
       },
       Framed(Hex("19 01 AA BB"))},
      {"STREAM_WRITE_LittleEndian", false,
       [](auto& p) {
         // The stream write puts the address least significant byte first: 0x12345678 goes out as
         // "78 56 34 12".
         p.SetWriteAddress(0x12345678);
         p.Payload()[0] = 0x5A;
         return p.BuildStreamRequest(STREAM_WRITE, 1, 0, 0);
       },
       Framed(Hex("07 78 56 34 12 5A"))},
      {"CMD_WRITE_TopByteDropped", false,
       [](auto& p) {
         // CMD_WRITE keeps three address bytes, most significant first, so 0xAB123456 loses AB;
         // the length 1 follows as "00 01".
         p.SetWriteAddress(0xAB123456);
         p.Payload()[0] = 0x5A;
         return p.BuildDloadRequest(CMD_WRITE, 1);
       },
       Framed(Hex("01 12 34 56 00 01 5A"))},
      {"VERSION_READ", false, [](auto& p) { return p.BuildExtendedRequest(VERSION_READ); },
       Framed(Hex("EB" + Zeros(28)))},
      {"CMD_READ_QFUSE_MODEL_ID_REQ", false,
       [](auto& p) { return p.BuildExtendedRequest(CMD_READ_QFUSE_MODEL_ID_REQ); },
       Framed(Hex("22 00"))},
  };
}

class WorkedFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(WorkedFrame, IsBuiltByteForByte) {
  const FrameCase& c = GetParam();
  auto protocol = std::make_unique<DownloadProtocol>();
  int n = c.build(*protocol);
  // Compared as hex text so a failure prints both frames readably.
  EXPECT_EQ(ToHex(Sent(*protocol, n)), ToHex(c.expected));
}

// Running the CRC over content and its own FCS must give the fixed good residue, a check that
// holds without the expected bytes.
TEST_P(WorkedFrame, LeavesTheGoodResidue) {
  const FrameCase& c = GetParam();
  auto protocol = std::make_unique<DownloadProtocol>();
  Bytes frame = Sent(*protocol, c.build(*protocol));
  // Four bytes is the shortest frame here, the DIAG_DLOAD_F answer of code, two FCS bytes and
  // flag.
  ASSERT_GE(frame.size(), 4u);
  // DIAG frames have no leading flag: the CRC runs over all but the closing flag.
  Bytes content = c.bDiag ? Bytes(frame.begin(), frame.end() - 1) : Unframed(frame);
  EXPECT_EQ(ComputeCrc(content.data(), content.size()), CRC_GOOD_RESIDUE) << ToHex(frame);
}

INSTANTIATE_TEST_SUITE_P(Requests, WorkedFrame, ::testing::ValuesIn(WorkedFrames()),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                           // Case names double as gtest names, so they stay plain identifiers.
                           return info.param.pszName;
                         });

TEST(Builders, LengthsBeforeStuffingMatchTheLayouts) {
  auto p = std::make_unique<DownloadProtocol>();
  // Unframed keeps the two FCS bytes; adding 2 for the flags gives the unstuffed frame length, for
  // instance VERSION_READ: 1 code + 28 zeros + 2 FCS + 2 flags = 33.
  EXPECT_EQ(Unframed(Sent(*p, p->BuildStreamRequest(HELLO, 0, 0, 0))).size() + 2, 40u);
  EXPECT_EQ(Unframed(Sent(*p, p->BuildExtendedRequest(VERSION_READ))).size() + 2, 33u);
  EXPECT_EQ(Unframed(Sent(*p, p->BuildExtendedRequest(CMD_READ_QFUSE_MODEL_ID_REQ))).size() + 2,
            6u);
}

TEST(Builders, FullLoaderBlockStartsWithAddressAndLength) {
  auto p = std::make_unique<DownloadProtocol>();
  p->SetWriteAddress(0xAB123456);
  memset(p->Payload(), 0x11, 4096);
  Bytes frame = Sent(*p, p->BuildDloadRequest(CMD_WRITE, 4096));
  // Flag, code 01, address 12 34 56 with AB dropped, and length 10 00, that is 4096 most
  // significant byte first.
  EXPECT_EQ(ToHex(Bytes(frame.begin(), frame.begin() + 7)), "7E 01 12 34 56 10 00");
  // 1 code + 3 address + 2 length + 4096 data + 2 FCS = 4104 unstuffed, plus two flags.
  EXPECT_EQ(Unframed(frame).size() + 2, 4106u);
}

TEST(Builders, PayloadOfFlagsIsStuffedAndStillFitsAtFullBlockSize) {
  auto p = std::make_unique<DownloadProtocol>();
  p->SetWriteAddress(0);
  memset(p->Payload(), 0x7E, 4096);
  int n = p->BuildDloadRequest(CMD_WRITE, 4096);
  Bytes frame = Sent(*p, n);
  // Every payload byte travels as a pair: almost twice the unstuffed 4106.
  EXPECT_GE(n, 4106 + 4096);
  // The ceiling is every one of the 4104 content bytes stuffed to a pair, 8208, plus the two
  // unstuffed flags.
  EXPECT_LE(n, 8210);
  Bytes content = Unframed(frame);
  EXPECT_EQ(content.size(), 4104u);
  EXPECT_EQ(ComputeCrc(content.data(), content.size()), CRC_GOOD_RESIDUE);
  // Between the opening and closing flags no raw flag byte may remain.
  EXPECT_EQ(std::count(frame.begin() + 1, frame.end() - 1, 0x7E), 0);
}

TEST(Builders, RefusesAPayloadThatCannotFitTheTransmitBuffer) {
  auto p = std::make_unique<DownloadProtocol>();
  memset(p->Payload(), 0x7E, PROTOCOL_BUFFER_SIZE);
  // A return of 0 means no frame was built: here for a length of 5000, a negative length and one
  // byte over the buffer size.
  EXPECT_EQ(p->BuildStreamRequest(STREAM_WRITE, 5000, 0, 0), 0);
  EXPECT_EQ(p->BuildStreamRequest(STREAM_WRITE, -1, 0, 0), 0);
  EXPECT_EQ(p->BuildDloadRequest(CMD_WRITE, PROTOCOL_BUFFER_SIZE + 1), 0);
}

TEST(Builders, ANewRequestReplacesThePreviousOne) {
  auto p = std::make_unique<DownloadProtocol>();
  memset(p->Payload(), 0x7E, 100);
  p->BuildStreamRequest(STREAM_WRITE, 100, 0, 0);
  int n = p->BuildStreamRequest(CLOSE, 0, 0, 0);
  // A full CLOSE frame after a long write shows the new build starts from scratch and its length
  // is its own.
  EXPECT_EQ(ToHex(Sent(*p, n)), "7E 15 54 B7 7E");
}

TEST(Names, EveryRequestCodeHasItsName) {
  EXPECT_STREQ(RequestCodeName(PROTOCOL_DIAG, DIAG_DLOAD_F), "DIAG_DLOAD_F");
  EXPECT_STREQ(RequestCodeName(PROTOCOL_DLOAD, CMD_WRITE), "CMD_WRITE");
  EXPECT_STREQ(RequestCodeName(PROTOCOL_STREAM, HELLO), "HELLO");
  EXPECT_STREQ(AnswerCodeName(PROTOCOL_STREAM, STREAM_ANSWER_OPENED_IMAGE), "OPENED_IMAGE");
  constexpr uint8_t kInNoTable = 0x55;
  // A code in no table is named "UNKNOWN" rather than failing.
  EXPECT_STREQ(AnswerCodeName(PROTOCOL_DLOAD, kInNoTable), "UNKNOWN");
}

}  // namespace
