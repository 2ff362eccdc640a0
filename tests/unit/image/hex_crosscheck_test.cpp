// The walk against an independent decoder: generated files with random
// record lengths, gaps, backward jumps, address and start address records
// and data full of flag and escape bytes; the blocks laid at their addresses
// must equal what objcopy makes of the same file, and every block must obey
// the walk's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "hex_text.h"
#include "image/hex_reader.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace {

using namespace hex_test;

struct GenRecord {
  uint8_t byType;
  uint16_t wOffset;
  Bytes data;
};

struct GenFile {
  std::vector<GenRecord> records;
  std::string text;         // what the walk reads
  std::string objcopyText;  // the same records, address records of the first one's type
  uint16_t wGoSegment = 0x80;
  uint16_t wGoOffset = 0;
};

class Generator {
 public:
  Generator(uint32_t dwSeed, uint8_t byFirstType, bool bMixTypes)
      : m_rng(dwSeed), m_byFirstType(byFirstType), m_bMix(bMixTypes) {}

  GenFile Make() {
    GenFile file;
    std::vector<uint16_t> uppers = PickUpperWords(5 + Rand(4));
    if (Rand(2) == 0) {
      AddRegion(file);  // data before any address record: upper word 0
    }
    for (size_t i = 0; i < uppers.size(); ++i) {
      const uint8_t byType =
          (i == 0 || !m_bMix) ? m_byFirstType : static_cast<uint8_t>(Rand(2) ? 2 : 4);
      file.records.push_back({byType, 0, {uint8_t(uppers[i] >> 8), uint8_t(uppers[i])}});
      AddRegion(file);
    }
    file.records.push_back({HEX_RECORD_EOF, 0, {}});
    Render(file);
    return file;
  }

 private:
  int Rand(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }

  // Distinct, non-zero, so that regions never overlap in either mode.
  std::vector<uint16_t> PickUpperWords(int nCount) {
    std::vector<uint16_t> all;
    for (uint16_t w = 1; w < 16; ++w) {
      all.push_back(m_byFirstType == HEX_RECORD_LINEAR ? w : static_cast<uint16_t>(w << 12));
    }
    std::shuffle(all.begin(), all.end(), m_rng);
    all.resize(static_cast<size_t>(nCount));
    return all;
  }

  Bytes RandomData(int nSize) {
    Bytes data(static_cast<size_t>(nSize));
    for (uint8_t& b : data) {
      const int n = Rand(4);
      b = n == 0 ? 0x7E : n == 1 ? 0x7D : static_cast<uint8_t>(Rand(256));
    }
    return data;
  }

  // Runs of records inside one 64 KB window, emitted in shuffled order so
  // that offsets jump backwards as well as forwards.
  void AddRegion(GenFile& file) {
    std::vector<std::vector<GenRecord>> chunks;
    uint32_t dwCursor = static_cast<uint32_t>(Rand(256));
    for (int c = 0, nChunks = 1 + Rand(4); c < nChunks; ++c) {
      std::vector<GenRecord> chunk;
      for (int r = 0, nRecords = 20 + Rand(100); r < nRecords; ++r) {
        const int nSize = Rand(3) == 0 ? 16 : 1 + Rand(255);
        if (dwCursor + static_cast<uint32_t>(nSize) > 0x10000) break;
        chunk.push_back({HEX_RECORD_DATA, static_cast<uint16_t>(dwCursor), RandomData(nSize)});
        dwCursor += static_cast<uint32_t>(nSize);
      }
      chunks.push_back(chunk);
      dwCursor += static_cast<uint32_t>(Rand(3) == 0 ? 0 : 1 + Rand(300));
    }
    std::shuffle(chunks.begin(), chunks.end(), m_rng);
    for (const auto& chunk : chunks) {
      for (const GenRecord& record : chunk) {
        if (Rand(40) == 0) {
          file.records.push_back({HEX_RECORD_START_SEGMENT, 0, RandomData(4)});
        }
        file.records.push_back(record);
      }
    }
  }

  void Render(GenFile& file) {
    for (const GenRecord& r : file.records) {
      const bool bLower = Rand(2) == 0;
      const char* pszEol = Rand(2) ? "\r\n" : "\n";
      file.text += Record(r.byType, r.wOffset, r.data, bLower, pszEol);
      const bool bAddress = r.byType == HEX_RECORD_SEGMENT || r.byType == HEX_RECORD_LINEAR;
      file.objcopyText +=
          Record(bAddress ? m_byFirstType : r.byType, r.wOffset, r.data, bLower, pszEol);
      if (r.byType == HEX_RECORD_START_SEGMENT) {
        file.wGoSegment = static_cast<uint16_t>(r.data[0] << 8 | r.data[1]);
        file.wGoOffset = static_cast<uint16_t>(r.data[2] << 8 | r.data[3]);
      }
    }
  }

  std::mt19937 m_rng;
  uint8_t m_byFirstType;
  bool m_bMix;
};

// objcopy's verilog output: "@address" lines, then the bytes in hex.
std::map<uint32_t, uint8_t> ObjcopyImage(const std::string& hexPath, const std::string& outPath) {
  std::map<uint32_t, uint8_t> image;
  const RunResult run = RunCommand("objcopy -I ihex -O verilog " + ShellQuote(hexPath) + " " +
                                   ShellQuote(outPath) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  std::istringstream in(ReadFile(outPath));
  std::string word;
  uint32_t dwAddress = 0;
  while (in >> word) {
    if (word[0] == '@') {
      dwAddress = static_cast<uint32_t>(std::stoul(word.substr(1), nullptr, 16));
    } else {
      image[dwAddress++] = static_cast<uint8_t>(std::stoul(word, nullptr, 16));
    }
  }
  return image;
}

std::map<uint32_t, uint8_t> WalkImage(const std::vector<Block>& blocks) {
  std::map<uint32_t, uint8_t> image;
  for (const Block& block : blocks) {
    for (size_t i = 0; i < block.data.size(); ++i) {
      EXPECT_TRUE(image.emplace(block.dwAddress + static_cast<uint32_t>(i), block.data[i]).second)
          << "byte sent twice at " << block.dwAddress + i;
    }
  }
  return image;
}

// Lays the data records onto the blocks in order and checks the rules: every
// block is whole records, contiguous, at most 4096 bytes, never spans an
// address record, start address record or gap, and ends only where one of
// those or the 4096-byte bound forced it.
void CheckBlockRules(const std::vector<GenRecord>& records, const std::vector<Block>& blocks) {
  size_t nBlock = 0;
  size_t nFill = 0;    // bytes of blocks[nBlock] matched so far
  bool bFirst = true;  // no data record seen yet
  bool bBreak = true;  // an address or start address record since the last data record
  int nExpected = -1;  // offset that continues the last data record
  for (const GenRecord& r : records) {
    if (r.byType != HEX_RECORD_DATA) {
      bBreak = true;
      continue;
    }
    const bool bGap = r.wOffset != nExpected;
    nExpected = r.wOffset + static_cast<int>(r.data.size());
    ASSERT_LT(nBlock, blocks.size());
    if (!bFirst && nFill == blocks[nBlock].data.size()) {
      EXPECT_TRUE(bBreak || bGap || nFill + r.data.size() > HEX_BLOCK_MAX)
          << "block " << nBlock << " ended without cause";
      ++nBlock;
      nFill = 0;
      ASSERT_LT(nBlock, blocks.size());
    } else if (!bFirst) {
      EXPECT_FALSE(bBreak || bGap) << "block " << nBlock << " spans a break";
    }
    bFirst = false;
    const Bytes& block = blocks[nBlock].data;
    ASSERT_LE(block.size(), static_cast<size_t>(HEX_BLOCK_MAX));
    ASSERT_LE(nFill + r.data.size(), block.size()) << "record cut by block " << nBlock;
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), block.begin() + static_cast<long>(nFill)));
    nFill += r.data.size();
    bBreak = false;
  }
  EXPECT_EQ(bFirst ? 0 : nBlock + 1, blocks.size());
}

struct CrossCase {
  uint32_t dwSeed;
  uint8_t byFirstType;
  bool bMix;
};

class CrossCheck : public testing::TestWithParam<CrossCase> {};

TEST_P(CrossCheck, BlocksEqualObjcopyAndObeyTheRules) {
  if (RunCommand("command -v objcopy").status != 0) GTEST_SKIP() << "objcopy not installed";
  const CrossCase& c = GetParam();
  const GenFile gen = Generator(c.dwSeed, c.byFirstType, c.bMix).Make();
  TempDir dir;
  WriteFile(dir.file("walk.hex"), gen.text);
  WriteFile(dir.file("objcopy.hex"), gen.objcopyText);
  // Records cross the reader's 64 KB buffer more than once.
  ASSERT_GT(gen.text.size(), 128u * 1024);
  const WalkRun run = WalkFile(dir.file("walk.hex"));
  ASSERT_EQ(run.nResult, WALK_DONE);
  EXPECT_EQ(WalkImage(run.blocks), ObjcopyImage(dir.file("objcopy.hex"), dir.file("out.v")));
  CheckBlockRules(gen.records, run.blocks);
  EXPECT_EQ(run.wGoSegment, gen.wGoSegment);
  EXPECT_EQ(run.wGoOffset, gen.wGoOffset);
}

std::vector<CrossCase> CrossCases() {
  std::vector<CrossCase> cases;
  for (uint32_t s = 1; s <= 4; ++s) {
    cases.push_back({s, HEX_RECORD_SEGMENT, false});
    cases.push_back({100 + s, HEX_RECORD_LINEAR, false});
    cases.push_back({200 + s, HEX_RECORD_LINEAR, true});
    cases.push_back({300 + s, HEX_RECORD_SEGMENT, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Generated, CrossCheck, testing::ValuesIn(CrossCases()),
                         [](const auto& info) {
                           const CrossCase& c = info.param;
                           return std::string(c.byFirstType == HEX_RECORD_LINEAR ? "Linear"
                                                                                 : "Segment") +
                                  (c.bMix ? "Mixed" : "") + "Seed" + std::to_string(c.dwSeed);
                         });

}  // namespace
