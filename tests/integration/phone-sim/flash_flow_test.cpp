// A whole flash of a generated image set, from a host written here with
// literal frames and its own block cutting, through both restarts; the
// phone's state must then hold exactly what the files say.
#include <gtest/gtest.h>

#include "image_gen/flash_check.h"
#include "phone_fixture.h"

namespace phonetest {
namespace {

using phonesim::FlashedFiles;
using phonesim::ImageSet;
using phonesim::Mode;
using phonesim::SparseMemory;

// The whole answer frames the phone must send back, flags and FCS included: kAck carries the
// content 02, kOpened 1C 00 and kClosed 16.
const std::string kAck = "7E 02 6A D3 7E";
const std::string kOpened = "7E 1C 00 76 33 7E";
const std::string kClosed = "7E 16 CF 85 7E";

// Gives the unstuffed content without flags and FCS, or an empty vector when Unframe rejects the
// frame, so the callers' empty or first-byte checks catch a broken answer.
Bytes Content(const Bytes& wire) {
  Bytes content;
  return Unframe(wire, &content) ? content : Bytes{};
}

// A request's fixed fields followed by its data. Room for both is made first:
// GCC 12 at -O3 misjudges the bounds of a range insert that regrows a short
// vector.
Bytes Join(Bytes head, const Bytes& tail) {
  head.reserve(head.size() + tail.size());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class FlashFlowTest : public PhoneTest {
 protected:
  // Every run of memory in blocks of at most 4096 bytes, as the host cuts.
  template <typename Build>
  void SendBlocks(const SparseMemory& memory, Build build, uint8_t answerCode) {
    // Each run is a start address (first) and its bytes (second). Gaps between runs are never
    // sent, and a block's address is the run's start plus its offset. For example, a run of 70000
    // bytes gives 17 blocks of 4096 and a last one of 368.
    for (const auto& run : memory.Runs()) {
      for (size_t at = 0; at < run.second.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, run.second.size() - at);
        const Bytes block(run.second.begin() + at, run.second.begin() + at + n);
        // Exchange sends this block and waits for its answer, so the next block goes out only
        // after this one's answer carries answerCode as its first content byte.
        const Bytes answer = Content(m_host->Exchange(HostFrame(build(run.first + at, block))));
        ASSERT_FALSE(answer.empty());
        ASSERT_EQ(answer[0], answerCode);
      }
    }
  }

  static Bytes StreamWrite(uint64_t address, const Bytes& block) {
    Bytes content = {phonesim::STREAM_WRITE};
    // The address goes out as four bytes, low byte first, and bits above 32 are dropped:
    // 0x12345678 is sent as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) content.push_back(uint8_t(address >> shift));
    content.insert(content.end(), block.begin(), block.end());
    return content;
  }

  // The host closes the line, waits up to 5000 ms for the phone to report the new mode, and opens
  // again; that open flushes whatever the old link held.
  void Reopen(Mode mode) {
    m_host->Close();
    ASSERT_TRUE(WaitForMode(mode));
    ASSERT_TRUE(m_host->Open());
  }

  void BootAndLoader(const phonesim::GeneratedFile& loader) {
    // This request has no leading flag and must come back unchanged. Only after that is the host
    // reopened for boot mode.
    ASSERT_EQ(ToHex(m_host->Exchange(Hex("3A A1 6E 7E"))), "3A A1 6E 7E");
    Reopen(Mode::kBoot);
    for (const char* request : {"7E 06 4E 95 7E", "7E 07 C7 84 7E", "7E 20 74 0E CC 10 DF E4 7E"}) {
      ASSERT_EQ(ToHex(m_host->Exchange(Hex(request))), kAck);
    }
    ASSERT_EQ(ToHex(m_host->Exchange(Hex("7E 22 00 C4 1F 7E"))), "7E 22 00 05 07 06 ED A8 7E");
    SendBlocks(
        loader.sections[0].memory,
        [](uint64_t address, const Bytes& block) {
          // The address is sent big-endian in three bytes, so bits above 24 are dropped. The
          // length follows big-endian in two bytes.
          return Join({phonesim::CMD_WRITE, uint8_t(address >> 16), uint8_t(address >> 8),
                       uint8_t(address), uint8_t(block.size() >> 8), uint8_t(block.size())},
                      block);
        },
        phonesim::BOOT_ACK);
    // The start segment and the start offset are each sent big-endian in two bytes.
    const Bytes go = {phonesim::CMD_GO, uint8_t(loader.startSegment >> 8),
                      uint8_t(loader.startSegment), uint8_t(loader.startOffset >> 8),
                      uint8_t(loader.startOffset)};
    ASSERT_EQ(ToHex(m_host->Exchange(HostFrame(go))), kAck);
  }

  void PartitionTable(const Bytes& table) {
    Bytes request = Join({phonesim::PARTITION_TABLE, 0x00}, table);
    // The byte after the code is 0x00 on the first try. If the answer's content is 1A 00, the
    // table was taken and nothing more is sent.
    if (ToHex(m_host->Exchange(HostFrame(request))) == "7E 1A 00 A6 67 7E") return;
    // Otherwise the blocks from 189 to 194, six in all, are erased one at a time. Then the same
    // table is sent again with that byte set to 0x01, and it must be taken.
    for (uint8_t block = 189; block < 195; ++block) {
      ASSERT_EQ(Content(m_host->Exchange(HostFrame({phonesim::ERASE_BLOCK, block, 0, 0, 0}))),
                Bytes{phonesim::STREAM_BLOCK_ERASED});
    }
    request[1] = 0x01;
    ASSERT_EQ(ToHex(m_host->Exchange(HostFrame(request))), "7E 1A 00 A6 67 7E");
  }

  void Image(int mode, const SparseMemory* header, const SparseMemory& data) {
    // A header, when one is given, is flattened into the open request. A null header sends only
    // the code and the mode.
    const Bytes open = Join({phonesim::OPEN_IMAGE, uint8_t(mode)},
                            header != nullptr ? header->Flatten() : Bytes{});
    ASSERT_EQ(ToHex(m_host->Exchange(HostFrame(open))), kOpened);
    // An empty memory has no runs, so only the open and the close are exchanged, as for the CEFS
    // image below.
    SendBlocks(data, StreamWrite, phonesim::STREAM_WRITTEN);
    ASSERT_EQ(ToHex(m_host->Exchange(Hex("7E 15 54 B7 7E"))), kClosed);
  }

  void Flash(const ImageSet& set, const FlashedFiles& files) {
    // Each step asserts its answer before the next request is sent, so the order here is the order
    // the phone must accept.
    BootAndLoader(*set.File(files.loader));
    Bytes hello = {phonesim::HELLO};
    for (char c : std::string("QCOM fast download protocol host")) hello.push_back(uint8_t(c));
    hello.insert(hello.end(), {2, 2, 1});
    ASSERT_EQ(Content(m_host->Exchange(HostFrame(hello))).at(0), phonesim::STREAM_HELLO_ACK);
    ASSERT_EQ(Content(m_host->Exchange(Hex("7E 17 01 57 C6 7E"))),
              Bytes{phonesim::STREAM_SECURITY_MODE_ACK});
    const auto& main = *set.File(files.mainImage);
    // The main file's sections are used by number: 1 is the table, 2 and 3 are data-only images,
    // and 4/5 and 6/7 are header and data pairs.
    PartitionTable(main.Section(1)->memory.Flatten());
    Image(phonesim::QCSBL_HD_IMG, nullptr, main.Section(2)->memory);
    Image(phonesim::QCSBL_IMG, nullptr, main.Section(3)->memory);
    Image(phonesim::OEMSBL_IMG, &main.Section(4)->memory, main.Section(5)->memory);
    Image(phonesim::AMSS_IMG, &main.Section(6)->memory, main.Section(7)->memory);
    Image(phonesim::OPEN_MODE_LANGUAGE_IMG, nullptr, set.File("language.hex")->sections[0].memory);
    Image(phonesim::OPEN_MODE_FLEX_IMG, nullptr, set.File("flex.hex")->sections[0].memory);
    Image(phonesim::OPEN_MODE_FLEX_FS_IMG, nullptr, set.File("flex.hex")->sections[1].memory);
    Image(phonesim::OPEN_MODE_CEFS_APP_IMG, nullptr, SparseMemory{});
    // After the reset answer the phone restarts into diag, and both of the last requests must be
    // echoed back unchanged.
    ASSERT_EQ(Content(m_host->Exchange(Hex("7E 0B AB 4E 7E"))), Bytes{phonesim::STREAM_RESET_ACK});
    Reopen(Mode::kDiag);
    ASSERT_EQ(ToHex(m_host->Exchange(Hex("29 01 00 31 40 7E"))), "29 01 00 31 40 7E");
    const Bytes zan = Hex("AB 28 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F3 16 7E");
    ASSERT_EQ(m_host->Exchange(zan), zan);
  }
};

TEST_F(FlashFlowTest, PhoneHoldsWhatTheFilesSayAfterAWholeFlash) {
  phonesim::ImageSetSizes sizes;
  sizes.amss = 70000;
  const ImageSet set = phonesim::MakeImageSet(11, sizes);
  phonesim::PhoneOptions options = Options();
  options.partitionTable = {1, 2, 3};  // differs: the host erases and forces it
  StartPhone(options);
  const FlashedFiles files;
  // A failed assertion inside Flash returns only from the helper it is in. This stops the test
  // instead of judging a half-flashed phone.
  ASSERT_NO_FATAL_FAILURE(Flash(set, files));
  const phonesim::PhoneState state = m_phone->Snapshot();
  EXPECT_EQ(phonesim::CheckFlashedState(set, files, state), std::vector<std::string>{});
  EXPECT_EQ(state.partitionOverrides, 1u);
  // PartitionTable erased six blocks, and the two restarts match the two Reopen calls.
  EXPECT_EQ(state.erasedBlocks.size(), 6u);
  EXPECT_EQ(state.efsFormats, 1u);
  EXPECT_EQ(state.refurbishCount, 1u);
  EXPECT_EQ(state.restarts, 2u);
  EXPECT_EQ(state.mode, Mode::kDiag);
  // The same state judged against another image or loader shows it.
  FlashedFiles other = files;
  // Judged against another main image and loader, the same state must show a fixed number of
  // differences for this seed and these sizes. If the count changes, the differences are printed.
  other.mainImage = "key2_K1.hex";
  other.loader = "PELLAN.vdh";
  const auto diffs = phonesim::CheckFlashedState(set, other, state);
  EXPECT_EQ(diffs.size(), 9u) << ::testing::PrintToString(diffs);
}

}  // namespace
}  // namespace phonetest
