// The phone's memory as a streamed image fills it: a run that grows past the
// size where its storage moves to huge-page mappings, blocks out of order
// and overlapping across that size, all held against a plain byte vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/sparse_memory.h"

namespace {

using phonesim::SparseMemory;

TEST(SparseMemory, LargeRunsKeepEveryByteAcrossTheirGrowthAndMerges) {
  constexpr size_t kBlock = 4096;
  constexpr size_t kBytes = 3 * 1024 * 1024 + 123;  // past 2 MiB, not a whole block
  constexpr uint64_t kBase = 0x200000;
  std::vector<uint8_t> want(kBytes + kBlock, 0xFF);
  SparseMemory memory;
  auto write = [&](uint64_t offset, size_t count, uint8_t seed) {
    std::vector<uint8_t> block(count);
    for (size_t i = 0; i < count; ++i) block[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    memory.Write(kBase + offset, block);
    std::copy(block.begin(), block.end(), want.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  // Streamed in order, the last block short.
  for (size_t at = 0; at < kBytes; at += kBlock) {
    write(at, at + kBlock <= kBytes ? kBlock : kBytes - at, static_cast<uint8_t>(at >> 12));
  }
  // A block past a gap, then one that overwrites the first run's end and
  // closes the gap: the two runs become one.
  write(kBytes + 100, kBlock - 100, 0x11);
  write(kBytes - 50, 150, 0x22);
  // Overwrites inside the large run, on both sides of the 2 MiB mark.
  write(2 * 1024 * 1024 - 10, 20, 0x33);
  write(5, 3, 0x44);

  ASSERT_EQ(memory.Runs().size(), 1u);
  EXPECT_EQ(memory.LowAddress(), kBase);
  EXPECT_EQ(memory.EndAddress(), kBase + want.size());
  EXPECT_EQ(memory.ByteCount(), want.size());
  EXPECT_TRUE(memory.Flatten() == want);
  SparseMemory copy = memory;
  EXPECT_TRUE(copy == memory);
}

}  // namespace
