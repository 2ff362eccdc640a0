// Huge-page mappings for large blocks, the heap for the rest.
#include "engine/large_block_allocator.h"

#include <sys/mman.h>

#include <cstdlib>

namespace phonesim {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t MappedBytes(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* AllocateLargeBlock(std::size_t bytes) {
  if (bytes < kHugePage) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) {
      throw std::bad_alloc();
    }
    return block;
  }
  void* block =
      mmap(nullptr, MappedBytes(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    throw std::bad_alloc();
  }
  // Only a hint: where huge pages are off the block works as small pages.
  (void)madvise(block, MappedBytes(bytes), MADV_HUGEPAGE);
  return block;
}

void FreeLargeBlock(void* block, std::size_t bytes) {
  if (bytes < kHugePage) {
    std::free(block);
  } else {
    (void)munmap(block, MappedBytes(bytes));
  }
}

}  // namespace phonesim
