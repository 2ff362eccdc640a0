// DIAG and the boot downloader over the real pty, driven by literal frames.
#include <gtest/gtest.h>

#include "phone_fixture.h"
#include "support/param_name.h"

namespace phonetest {
namespace {

using phonesim::Mode;
using phonesim::PhoneState;

// Builds a VERSION_READ request of 29 content bytes, the command byte followed by zeros, framed by
// HostFrame.
Bytes VersionRead() {
  Bytes content(29, 0);
  content[0] = phonesim::VERSION_READ;
  return HostFrame(content);
}

TEST_F(PhoneTest, VersionReadAnswersTheSevenValuesLittleEndian) {
  phonesim::PhoneOptions options = Options();
  // The values include 0x7E, 0x7D and the largest uint32, so the test also checks they come back
  // as plain bytes in the unframed content.
  options.engine.version = {{0x7E, 0x7D, 3, 0x11223344, 5, 6, 0xFFFFFFFF}};
  StartPhone(options);
  const Bytes wire = m_host->Exchange(VersionRead());
  // The answer must start with the frame byte.
  ASSERT_EQ(wire.front(), 0x7E);
  Bytes content;
  ASSERT_TRUE(Unframe(wire, &content)) << ToHex(wire);
  // After the first byte each value takes four bytes, lowest first: 0x11223344 gives 44 33 22 11,
  // for 1 + 7 × 4 = 29 bytes.
  EXPECT_EQ(ToHex(content),
            "EB 7E 00 00 00 7D 00 00 00 03 00 00 00 44 33 22 11 05 00 00 00 06 00 00 00 FF FF FF "
            "FF");
}

TEST_F(PhoneTest, DiagRequestsAreEchoedRaw) {
  StartPhone();
  // In DIAG mode the answer is the request bytes themselves, with no leading 7E.
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("29 01 00 31 40 7E"))), "29 01 00 31 40 7E");
  const Bytes zan = Hex("AB 28 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F3 16 7E");
  EXPECT_EQ(m_host->Exchange(zan), zan);
  // Sent a second time so the count reaches 2.
  EXPECT_EQ(m_host->Exchange(zan), zan);
  const PhoneState state = m_phone->Snapshot();
  EXPECT_EQ(state.refurbishCount, 2u);
  // The first request leaves one entry, 1, in diagControlModes.
  EXPECT_EQ(state.diagControlModes, std::vector<unsigned>{1});
  EXPECT_EQ(state.mode, Mode::kDiag);
}

TEST_F(PhoneTest, DloadIsEchoedThenThePhoneRestartsIntoTheBootDownloader) {
  StartPhone();
  // The request is echoed first and the switch to boot comes afterwards, so the test waits for the
  // mode before sending boot frames.
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("3A A1 6E 7E"))), "3A A1 6E 7E");
  ASSERT_TRUE(WaitForMode(Mode::kBoot));
  // The same frame that gets an answer starting 13 06 in DIAG mode is now answered by the boot
  // downloader.
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("7E 06 4E 95 7E"))), "7E 02 6A D3 7E");
  // A DIAG request now meets the boot downloader's rejection of an unknown
  // command, which the host counts as answered.
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("3A A1 6E 7E"))), "7E 03 00 06 9E 4C 7E");
  const PhoneState state = m_phone->Snapshot();
  // One DLOAD counted, and the one restart it caused.
  EXPECT_EQ(state.dloadCount, 1u);
  EXPECT_EQ(state.restarts, 1u);
}

TEST_F(PhoneTest, UnknownDiagCommandGetsBadCommandAnswer) {
  StartPhone();
  // Five characters of hex text cover the first two answer bytes.
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("7E 06 4E 95 7E"))).substr(0, 5), "13 06");
}

struct BootCase {
  const char* request;
  const char* answer;
};

class BootAnswerTest : public PhoneTest, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootAnswerTest, AnswersAsTheBootDownloader) {
  // Each case starts a fresh phone in boot mode and sends its literal request.
  StartPhone(Mode::kBoot);
  EXPECT_EQ(ToHex(m_host->Exchange(Hex(GetParam().request))), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Literal, BootAnswerTest,
                         ::testing::Values(BootCase{"7E 06 4E 95 7E", "7E 02 6A D3 7E"},
                                           BootCase{"7E 07 C7 84 7E", "7E 02 6A D3 7E"},
                                           BootCase{"7E 20 74 0E CC 10 DF E4 7E", "7E 02 6A D3 7E"},
                                           BootCase{"7E 22 00 C4 1F 7E",
                                                    "7E 22 00 05 07 06 ED A8 7E"},
                                           BootCase{"7E 06 4E 94 7E", "7E 03 00 01 21 38 7E"},
                                           BootCase{"7E 0B AB 4E 7E", "7E 03 00 06 9E 4C 7E"}),
                         [](const auto& info) {
                           // Test names are built from the request text.
                           return ParamName({"request", info.param.request});
                         });

TEST_F(PhoneTest, ModelIdIsSettable) {
  // Both a small id and one using all four bytes are checked.
  for (uint32_t id : {0x50000u, 0x12345678u}) {
    SCOPED_TRACE(id);
    phonesim::PhoneOptions options = Options(Mode::kBoot);
    options.engine.modelId = id;
    StartPhone(options);
    Bytes content;
    // The answer holds the command byte and then the id, most significant byte first: 0x12345678
    // comes back as 12 34 56 78.
    ASSERT_TRUE(Unframe(m_host->Exchange(HostFrame(Hex("22 00"))), &content));
    ASSERT_EQ(content.size(), 5u);
    EXPECT_EQ(content[0], phonesim::CMD_READ_QFUSE_MODEL_ID_REQ);
    // The cast makes the first shift unsigned so a top byte of 0x80 or more does not overflow int.
    EXPECT_EQ(uint32_t(content[1]) << 24 | content[2] << 16 | content[3] << 8 | content[4], id);
  }
}

TEST_F(PhoneTest, WritesGoIntoRamAndGoStartsTheLoader) {
  StartPhone(Mode::kBoot);
  // CMD_WRITE to 0x123456 (the top byte of a 32-bit address is not sent).
  EXPECT_EQ(ToHex(m_host->Exchange(HostFrame(Hex("01 12 34 56 00 05 7E 7D 00 11 7E")))),
            "7E 02 6A D3 7E");
  // The first write covers 0x123456 to 0x12345A, so this one at 0x12345B extends it, which is why
  // RAM holds a single run of seven bytes.
  EXPECT_EQ(ToHex(m_host->Exchange(HostFrame(Hex("01 12 34 5B 00 02 AA BB")))), "7E 02 6A D3 7E");
  // Length field and data disagree: rejected as invalid length.
  EXPECT_EQ(ToHex(m_host->Exchange(HostFrame(Hex("01 00 00 00 00 09 01")))).substr(0, 11),
            "7E 03 00 03");
  // GO with segment 0x0080 and offset 0 switches the phone to stream mode.
  EXPECT_EQ(ToHex(m_host->Exchange(HostFrame(Hex("05 00 80 00 00")))), "7E 02 6A D3 7E");
  const PhoneState state = m_phone->Snapshot();
  // The rejected write added no run.
  ASSERT_EQ(state.ram.Runs().size(), 1u);
  EXPECT_EQ(state.ram.LowAddress(), 0x123456u);
  EXPECT_EQ(ToHex(state.ram.Flatten()), "7E 7D 00 11 7E AA BB");
  EXPECT_EQ(state.goSegment, 0x0080);
  EXPECT_EQ(state.goOffset, 0x0000);
  EXPECT_EQ(state.mode, Mode::kStream);
  Bytes hello = {phonesim::HELLO};
  // The hello carries a 32-character text followed by three more bytes.
  for (char c : std::string("QCOM fast download protocol host")) hello.push_back(uint8_t(c));
  hello.insert(hello.end(), {2, 2, 1});
  Bytes content;
  ASSERT_TRUE(Unframe(m_host->Exchange(HostFrame(hello)), &content));
  // The answer's text is also 32 characters, at bytes 1 to 32 after the ack code.
  EXPECT_EQ(std::string(content.begin() + 1, content.begin() + 33),
            "QCOM fast download protocol targ");
  EXPECT_EQ(content[0], phonesim::STREAM_HELLO_ACK);
}

}  // namespace
}  // namespace phonetest
