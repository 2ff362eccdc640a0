// The flash loader's streaming protocol over the real pty.
#include <gtest/gtest.h>

#include "phone_fixture.h"
#include "support/param_name.h"

namespace phonetest {
namespace {

using phonesim::Mode;
using phonesim::PhoneState;

// Answer frames, compared as hex text: the partition table matching or differing, an image opened,
// and a close.
constexpr const char* kTableSame = "7E 1A 00 A6 67 7E";
constexpr const char* kTableDiffers = "7E 1A 01 2F 76 7E";
constexpr const char* kOpened = "7E 1C 00 76 33 7E";
constexpr const char* kClosed = "7E 16 CF 85 7E";

// A run's bytes as the tests' own byte vector.
Bytes RunBytes(const phonesim::SparseMemory& memory, uint64_t address) {
  // The run is looked up by its exact start address; an address that starts no run throws
  // out_of_range.
  const auto& run = memory.Runs().at(address);
  return Bytes(run.begin(), run.end());
}

TEST_F(PhoneTest, SecurityModeEraseAndCloseGetTheirAnswers) {
  StartPhone(Mode::kStream);
  Bytes content;
  ASSERT_TRUE(Unframe(m_host->Exchange(Hex("7E 17 01 57 C6 7E")), &content));
  EXPECT_EQ(content, Bytes{phonesim::STREAM_SECURITY_MODE_ACK});
  ASSERT_TRUE(Unframe(m_host->Exchange(Hex("7E 21 BD 00 00 00 B1 4E 7E")), &content));
  EXPECT_EQ(content, Bytes{phonesim::STREAM_BLOCK_ERASED});
  // A close is answered with kClosed even though no image was opened.
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("7E 15 54 B7 7E"))), kClosed);
  const PhoneState state = m_phone->Snapshot();
  EXPECT_EQ(state.securityMode, 1);
  // The erase request's block number is recorded in the set as 189.
  EXPECT_EQ(state.erasedBlocks, std::set<uint32_t>{189});
}

struct TableCase {
  // An empty string means the phone holds no table at start.
  const char* stored;  // the phone's table at start
  const char* sent;    // override byte and table
  const char* answer;
  const char* storedAfter;
};

class PartitionTableTest : public PhoneTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(PartitionTableTest, ComparesWithTheStoredTable) {
  phonesim::PhoneOptions options = Options(Mode::kStream);
  options.partitionTable = Hex(GetParam().stored);
  StartPhone(options);
  // The request code 19 goes in front of the case's override byte and table.
  EXPECT_EQ(ToHex(m_host->Exchange(HostFrame(Hex(std::string("19 ") + GetParam().sent)))),
            GetParam().answer);
  EXPECT_EQ(ToHex(m_phone->Snapshot().partitionTable), GetParam().storedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartitionTableTest,
    ::testing::Values(TableCase{"AA 7E 01", "00 AA 7E 01", kTableSame, "AA 7E 01"},
                      TableCase{"AA 7E 01", "00 AA 7E 02", kTableDiffers, "AA 7E 01"},
                      TableCase{"AA 7E 01", "01 AA 7E 02", kTableSame, "AA 7E 02"},
                      TableCase{"", "00 55 66", kTableSame, "55 66"}),
    [](const auto& info) {
      // The empty stored table gets "none" in place of an empty name part.
      const char* stored = info.param.stored[0] != '\0' ? info.param.stored : "none";
      return ParamName({"stored", stored, "sent", info.param.sent});
    });

TEST_F(PhoneTest, StreamWritesLandInTheOpenImageByAddress) {
  StartPhone(Mode::kStream);
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("7E 1B 03 E5 4C 7E"))), kOpened);
  Bytes content;
  // The answer carries the write's address bytes after its own code. The data contain 7E and 7D,
  // and the run holds them unchanged.
  ASSERT_TRUE(Unframe(m_host->Exchange(HostFrame(Hex("07 78 56 34 12 7E 7D 01"))), &content));
  EXPECT_EQ(ToHex(content), "08 78 56 34 12");
  // Address 0x12345700 does not touch the first run, which ends at 0x12345678 + 3 = 0x1234567B, so
  // it starts a second run.
  ASSERT_TRUE(Unframe(m_host->Exchange(HostFrame(Hex("07 00 57 34 12 02"))), &content));
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("7E 15 54 B7 7E"))), kClosed);
  // Nothing open: a write is refused with the loader's error answer.
  ASSERT_TRUE(Unframe(m_host->Exchange(HostFrame(Hex("07 00 00 00 00 01"))), &content));
  EXPECT_EQ(content[0], phonesim::STREAM_ERROR);
  const PhoneState state = m_phone->Snapshot();
  const phonesim::ImageRecord& image = state.images.at(phonesim::QCSBL_IMG);
  // The refused write opened nothing: one open and one close.
  EXPECT_EQ(image.opens, 1u);
  EXPECT_EQ(image.closes, 1u);
  ASSERT_EQ(image.data.Runs().size(), 2u);
  EXPECT_EQ(ToHex(RunBytes(image.data, 0x12345678)), "7E 7D 01");
  EXPECT_EQ(ToHex(RunBytes(image.data, 0x12345700)), "02");
}

TEST_F(PhoneTest, HeaderModesCarryTheHeaderInTheirOpens) {
  StartPhone(Mode::kStream);
  EXPECT_EQ(ToHex(m_host->Exchange(HostFrame(Hex("1B 04 01 02 7E")))), kOpened);
  // A second open in the same mode adds 03 to the header instead of starting a new one, which
  // gives "01 02 7E 03".
  EXPECT_EQ(ToHex(m_host->Exchange(HostFrame(Hex("1B 04 03")))), kOpened);
  Bytes content;
  ASSERT_TRUE(Unframe(m_host->Exchange(HostFrame(Hex("07 00 10 00 00 AA"))), &content));
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("7E 15 54 B7 7E"))), kClosed);
  // The next image's header: a fresh open of mode 5.
  EXPECT_EQ(ToHex(m_host->Exchange(HostFrame(Hex("1B 05 09")))), kOpened);
  const PhoneState state = m_phone->Snapshot();
  EXPECT_EQ(ToHex(state.images.at(phonesim::OEMSBL_IMG).header), "01 02 7E 03");
  EXPECT_EQ(ToHex(state.images.at(phonesim::OEMSBL_IMG).data.Flatten()), "AA");
  EXPECT_EQ(ToHex(state.images.at(phonesim::AMSS_IMG).header), "09");
  EXPECT_EQ(state.openMode, phonesim::AMSS_IMG);
}

TEST_F(PhoneTest, EmptyCefsImageIsAnEfsFormat) {
  StartPhone(Mode::kStream);
  // Opening this mode and closing it with no writes is counted as one EFS format.
  EXPECT_EQ(ToHex(m_host->Exchange(HostFrame(Hex("1B 0E")))), kOpened);
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("7E 15 54 B7 7E"))), kClosed);
  EXPECT_EQ(m_phone->Snapshot().efsFormats, 1u);
}

TEST_F(PhoneTest, ResetAnswersThenComesBackInDiag) {
  StartPhone(Mode::kStream);
  Bytes content;
  // The reset is acknowledged before the restart, and the restart then brings the phone back in
  // diag.
  ASSERT_TRUE(Unframe(m_host->Exchange(Hex("7E 0B AB 4E 7E")), &content));
  EXPECT_EQ(content, Bytes{phonesim::STREAM_RESET_ACK});
  ASSERT_TRUE(WaitForMode(Mode::kDiag));
  EXPECT_EQ(ToHex(m_host->Exchange(Hex("29 01 00 31 40 7E"))), "29 01 00 31 40 7E");
  EXPECT_EQ(m_phone->Snapshot().resetCount, 1u);
}

TEST_F(PhoneTest, UnknownStreamRequestGetsAnError) {
  StartPhone(Mode::kStream);
  Bytes content;
  // 06 is not a request the stream loader knows.
  ASSERT_TRUE(Unframe(m_host->Exchange(HostFrame(Hex("06"))), &content));
  EXPECT_EQ(content[0], phonesim::STREAM_ERROR);
}

}  // namespace
}  // namespace phonetest
