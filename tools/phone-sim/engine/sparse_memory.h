// Bytes by address, as a flash or RAM keeps them: written in blocks that may
// leave gaps, overlap or come out of order. Kept as sorted runs of
// contiguous bytes; a block that extends the last run is appended in place,
// so streaming a large image costs no copies.
#ifndef PHONE_SIM_SPARSE_MEMORY_H
#define PHONE_SIM_SPARSE_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/large_block_allocator.h"

namespace phonesim {

class SparseMemory {
 public:
  using Bytes = std::vector<uint8_t, LargeBlockAllocator<uint8_t>>;

  // Later writes win where blocks overlap.
  void Write(uint64_t address, const uint8_t* data, size_t count);
  template <class Allocator>
  void Write(uint64_t address, const std::vector<uint8_t, Allocator>& data) {
    Write(address, data.data(), data.size());
  }
  void Clear() { m_runs.clear(); }

  bool Empty() const { return m_runs.empty(); }
  // Runs of contiguous bytes by start address; adjacent runs are merged.
  const std::map<uint64_t, Bytes>& Runs() const { return m_runs; }
  uint64_t LowAddress() const;
  uint64_t EndAddress() const;  // one past the highest byte
  size_t ByteCount() const;

  // From the lowest to the highest address, gaps filled with fill: the image
  // that `objcopy -I ihex -O binary` makes of the same records.
  std::vector<uint8_t> Flatten(uint8_t fill = 0) const;

  bool operator==(const SparseMemory& other) const { return m_runs == other.m_runs; }

 private:
  std::map<uint64_t, Bytes> m_runs;
};

}  // namespace phonesim

#endif  // PHONE_SIM_SPARSE_MEMORY_H
