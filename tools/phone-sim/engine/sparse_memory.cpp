// Writing blocks into sorted runs, merging what touches, and flattening the
// runs into one image.
#include "engine/sparse_memory.h"

#include <algorithm>

namespace phonesim {

void SparseMemory::Write(uint64_t address, const uint8_t* data, size_t count) {
  if (count == 0) {
    return;
  }
  const uint64_t end = address + count;
  // Fast path: the block extends the run before it and touches nothing after.
  auto next = m_runs.upper_bound(address);
  if (next != m_runs.begin()) {
    auto prev = std::prev(next);
    const uint64_t prevEnd = prev->first + prev->second.size();
    if (prevEnd == address && (next == m_runs.end() || next->first > end)) {
      prev->second.insert(prev->second.end(), data, data + count);
      return;
    }
  }
  // General case: merge every run that overlaps or touches [address, end).
  uint64_t low = address;
  uint64_t high = end;
  auto first = m_runs.upper_bound(address);
  if (first != m_runs.begin() &&
      std::prev(first)->first + std::prev(first)->second.size() >= address) {
    --first;
  }
  auto last = first;
  while (last != m_runs.end() && last->first <= end) {
    low = std::min(low, last->first);
    high = std::max(high, last->first + last->second.size());
    ++last;
  }
  Bytes merged(high - low);
  for (auto it = first; it != last; ++it) {
    std::copy(it->second.begin(), it->second.end(), merged.begin() + (it->first - low));
  }
  std::copy(data, data + count, merged.begin() + (address - low));
  m_runs.erase(first, last);
  m_runs.emplace(low, std::move(merged));
}

uint64_t SparseMemory::LowAddress() const { return m_runs.empty() ? 0 : m_runs.begin()->first; }

uint64_t SparseMemory::EndAddress() const {
  if (m_runs.empty()) {
    return 0;
  }
  const auto& last = *m_runs.rbegin();
  return last.first + last.second.size();
}

size_t SparseMemory::ByteCount() const {
  size_t total = 0;
  for (const auto& run : m_runs) {
    total += run.second.size();
  }
  return total;
}

std::vector<uint8_t> SparseMemory::Flatten(uint8_t fill) const {
  std::vector<uint8_t> flat(EndAddress() - LowAddress(), fill);
  for (const auto& run : m_runs) {
    std::copy(run.second.begin(), run.second.end(), flat.begin() + (run.first - LowAddress()));
  }
  return flat;
}

}  // namespace phonesim
