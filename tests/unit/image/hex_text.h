// Intel HEX text for the image tests: records with correct checksums, the
// walk run over a file with a recording send action, answer frames for the
// scripted port and the requests it recorded, and the job's log lines.
#ifndef ODM_TESTS_UNIT_IMAGE_HEX_TEXT_H
#define ODM_TESTS_UNIT_IMAGE_HEX_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace hex_test {

using Bytes = std::vector<uint8_t>;

// One record ":LLAAAATT<data>CC" with a correct checksum and a line end.
std::string Record(uint8_t byType, uint16_t wOffset, const Bytes& data, bool bLower = false,
                   const char* pszEol = "\r\n");
std::string Data(uint16_t wOffset, const Bytes& data);
std::string End();
std::string Segment(uint16_t wValue);                    // type 02
std::string Linear(uint16_t wValue);                     // type 04
std::string Start(uint16_t wSegment, uint16_t wOffset);  // type 03
// nCount records of nSize bytes from wOffset on, bytes counting up from bySeed.
std::string DataRun(uint16_t wOffset, int nCount, int nSize, uint8_t bySeed = 0);
Bytes Pattern(int nSize, uint8_t bySeed = 0);

struct Block {
  uint32_t dwAddress;
  Bytes data;
  uint8_t byForcedBy;
  bool operator==(const Block& o) const {
    return dwAddress == o.dwAddress && data == o.data && byForcedBy == o.byForcedBy;
  }
};

struct WalkRun {
  int nResult = 0;
  std::vector<Block> blocks;
  int nAfterRecords = 0;
  uint16_t wGoSegment = 0;
  uint16_t wGoOffset = 0;
  int64_t nEndPosition = 0;  // read position when the walk returned
};

// Walks the file at pszPath with a send action that records every block
// and answers WALK_CONTINUE, or nStopResult at block nStopAt (0-based).
WalkRun WalkFile(const std::string& path, int nStopAt = -1, int nStopResult = 0);

// A framed answer: 7E, content, FCS, 7E, stuffed.
Bytes Frame(const Bytes& content);
// The content of a request as written (flags, stuffing and FCS removed).
Bytes RequestContent(const Bytes& written);
// Texts of the log lines in the file (time stamp and line end removed).
std::vector<std::string> LogTexts(const std::string& path);

}  // namespace hex_test

#endif  // ODM_TESTS_UNIT_IMAGE_HEX_TEXT_H
