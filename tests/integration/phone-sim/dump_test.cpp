// The state dump: JSON plus the written bytes per memory as files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "phone_fixture.h"

namespace phonetest {
namespace {

using phonesim::Mode;
using phonesim::PhoneState;

// Reads the whole file in binary mode.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same bytes as a string, for searching the JSON.
std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

class DumpTest : public PhoneTest {
 protected:
  // A short flash: loader block, GO, table, one image with a gap, erase.
  void Flash() {
    const Bytes ack = Hex("7E 02 6A D3 7E");
    // Three bytes into RAM, which reappear as ram.bin.
    ASSERT_EQ(m_host->Exchange(HostFrame(Hex("01 00 80 00 00 03 7E 7D 01"))), ack);
    // GO with segment 0x0800 and offset 0x0010, which the JSON shows as 2048 and 16.
    ASSERT_EQ(m_host->Exchange(HostFrame(Hex("05 08 00 00 10"))), ack);
    ASSERT_FALSE(m_host->Exchange(HostFrame(Hex("19 00 AA BB"))).empty());
    ASSERT_FALSE(m_host->Exchange(Hex("7E 21 BD 00 00 00 B1 4E 7E")).empty());
    ASSERT_FALSE(m_host->Exchange(Hex("7E 1B 03 E5 4C 7E")).empty());
    // Two bytes at 0x100 and, next, one at 0x104, leaving a two-byte gap at 0x102.
    ASSERT_FALSE(m_host->Exchange(HostFrame(Hex("07 00 01 00 00 11 22"))).empty());
    ASSERT_FALSE(m_host->Exchange(HostFrame(Hex("07 04 01 00 00 33"))).empty());
    ASSERT_FALSE(m_host->Exchange(Hex("7E 15 54 B7 7E")).empty());
  }
};

TEST_F(DumpTest, WritesJsonAndTheBytesOfEveryMemory) {
  StartPhone(Mode::kBoot);
  Flash();
  std::string error;
  // Dump writes into the given folder and reports a failure through error.
  ASSERT_TRUE(m_phone->Dump(m_dir + "/dump", &error)) << error;
  EXPECT_EQ(ToHex(ReadFile(m_dir + "/dump/ram.bin")), "7E 7D 01");
  EXPECT_EQ(ToHex(ReadFile(m_dir + "/dump/partition_table.bin")), "AA BB");
  // From the lowest address, the gap filled with zeros as objcopy fills it.
  EXPECT_EQ(ToHex(ReadFile(m_dir + "/dump/image_3_QCSBL_IMG.bin")), "11 22 00 00 33");
  const std::string json = ReadText(m_dir + "/dump/state.json");
  // Only fragments are searched, so key order and other fields do not matter.
  for (const char* part :
       {"\"mode\":\"stream\"", "\"go_segment\":2048", "\"go_offset\":16",
        "\"erased_blocks\":[[189,189]]", "\"name\":\"QCSBL_IMG\"", "\"low_address\":256",
        "\"file\":\"image_3_QCSBL_IMG.bin\"", "\"name\":\"CMD_WRITE\"", "\"name\":\"CLOSE\""}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  }
}

TEST_F(DumpTest, RequestLogKeepsEveryRequestInOrderWithItsTime) {
  StartPhone(Mode::kBoot);
  Flash();
  const PhoneState state = m_phone->Snapshot();
  const std::vector<std::string> expected = {"CMD_WRITE",    "CMD_GO",     "PARTITION_TABLE",
                                             "ERASE_BLOCK",  "OPEN_IMAGE", "STREAM_WRITE",
                                             "STREAM_WRITE", "CLOSE"};
  // One entry per request, the loader write included.
  ASSERT_EQ(state.requests.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(state.requests[i].name, expected[i]);
    if (i > 0) {
      EXPECT_GE(state.requests[i].seconds, state.requests[i - 1].seconds);
    }
  }
  // Each entry keeps the mode the phone was in when the request came: boot before GO, stream after
  // it.
  EXPECT_EQ(state.requests[0].mode, "boot");
  EXPECT_EQ(state.requests[2].mode, "stream");
}

TEST_F(DumpTest, ErasedBlocksAreDumpedAsRanges) {
  StartPhone(Mode::kStream);
  // Four erases, three of them adjacent.
  for (uint8_t block : {189, 190, 191, 200}) {
    ASSERT_FALSE(m_host->Exchange(HostFrame({phonesim::ERASE_BLOCK, block, 0, 0, 0})).empty());
  }
  // 189 to 191 merge into one range and 200 stands alone.
  EXPECT_NE(m_phone->StateJson().find("\"erased_blocks\":[[189,191],[200,200]]"),
            std::string::npos);
}

}  // namespace
}  // namespace phonetest
