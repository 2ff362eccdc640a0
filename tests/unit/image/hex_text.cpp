// Intel HEX text with correct checksums, the walk over a file with a
// recording send action, and readers of what the scripted port and the log
// recorded: the shared helpers of the image tests.
#include "hex_text.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "protocol/DownloadProtocol.h"
#include "support/test_frames.h"

namespace hex_test {

// Bytes are count, offset high, offset low, type and data, then the two's complement of their sum,
// so that all bytes add to zero modulo 256. For example, an end record sums to 1 and gets FF. The
// count is cast to one byte, so data must not exceed 255 bytes.
std::string Record(uint8_t byType, uint16_t wOffset, const Bytes& data, bool bLower,
                   const char* pszEol) {
  Bytes all = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(wOffset >> 8),
               static_cast<uint8_t>(wOffset & 0xFF), byType};
  all.insert(all.end(), data.begin(), data.end());
  uint8_t bySum = 0;
  for (uint8_t b : all) bySum = static_cast<uint8_t>(bySum + b);
  all.push_back(static_cast<uint8_t>(-bySum));
  std::string text = ":";
  // Two hex digits plus the terminator.
  char sz[3];
  for (uint8_t b : all) {
    snprintf(sz, sizeof(sz), bLower ? "%02x" : "%02X", b);
    text += sz;
  }
  return text + pszEol;
}

std::string Data(uint16_t wOffset, const Bytes& data) { return Record(0, wOffset, data); }
std::string End() { return Record(1, 0, {}); }
// Segment and Linear write their value high byte first as two data bytes.
std::string Segment(uint16_t w) { return Record(2, 0, {uint8_t(w >> 8), uint8_t(w)}); }
std::string Linear(uint16_t w) { return Record(4, 0, {uint8_t(w >> 8), uint8_t(w)}); }
std::string Start(uint16_t wSegment, uint16_t wOffset) {
  return Record(
      3, 0, {uint8_t(wSegment >> 8), uint8_t(wSegment), uint8_t(wOffset >> 8), uint8_t(wOffset)});
}

// Byte i is bySeed + i modulo 256, so a 4096-byte pattern repeats every 256 bytes.
Bytes Pattern(int nSize, uint8_t bySeed) {
  Bytes data(static_cast<size_t>(nSize));
  for (int i = 0; i < nSize; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(bySeed + i);
  return data;
}

// Record i sits at wOffset + i*nSize and its seed goes on from the previous record. The joined
// data therefore equals Pattern(nCount*nSize, bySeed), and offsets wrap at 16 bits.
std::string DataRun(uint16_t wOffset, int nCount, int nSize, uint8_t bySeed) {
  std::string text;
  for (int i = 0; i < nCount; ++i) {
    text += Data(static_cast<uint16_t>(wOffset + i * nSize),
                 Pattern(nSize, static_cast<uint8_t>(bySeed + i * nSize)));
  }
  return text;
}

// Returns -100 without walking if the file cannot be opened. The send action stops the walk when
// the 0-based block index equals nStopAt, and the default -1 never matches. The go address and
// read position are taken after the walk returns, whatever its result.
WalkRun WalkFile(const std::string& path, int nStopAt, int nStopResult) {
  WalkRun run;
  CImageFile file;
  if (!file.Open(path.c_str())) {
    run.nResult = -100;
    return run;
  }
  DownloadProtocol protocol;
  run.nResult = WalkHexBlocks(
      file, protocol,
      [&](DownloadProtocol& proto, int nLength, uint8_t byType) {
        const uint8_t* p = proto.Payload();
        run.blocks.push_back({proto.WriteAddress(), Bytes(p, p + nLength), byType});
        return static_cast<int>(run.blocks.size()) - 1 == nStopAt ? nStopResult : WALK_CONTINUE;
      },
      [&] { ++run.nAfterRecords; });
  run.wGoSegment = protocol.GoSegment();
  run.wGoOffset = protocol.GoOffset();
  run.nEndPosition = file.Tell();
  return run;
}

// Built and read with the tests' reference framing (bitwise CRC, plain
// stuffing), not with the library's own code.
Bytes Frame(const Bytes& content) { return odm_test::Framed(content); }

// After unframing, the last two bytes are the FCS, low byte first. They are checked against the
// reference FCS and stripped. Anything shorter than two bytes gives empty content.
Bytes RequestContent(const Bytes& written) {
  Bytes content = odm_test::Unframed(written);
  if (content.size() < 2) return {};
  const uint16_t fcs = static_cast<uint16_t>(content[content.size() - 2] | (content.back() << 8));
  content.resize(content.size() - 2);
  EXPECT_EQ(fcs, odm_test::ReferenceFcs(content)) << "request with a wrong FCS";
  return content;
}

// Each line's text starts after the first "] " that follows a "][TK7_" tag, or after the first "]
// " at all if there is no tag. A line with neither is kept whole, and a trailing CR is dropped.
std::vector<std::string> LogTexts(const std::string& path) {
  std::vector<std::string> texts;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const size_t nTag = line.find("][TK7_");
    const size_t nText = line.find("] ", nTag == std::string::npos ? 0 : nTag);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    texts.push_back(nText == std::string::npos ? line : line.substr(nText + 2));
  }
  return texts;
}

}  // namespace hex_test
