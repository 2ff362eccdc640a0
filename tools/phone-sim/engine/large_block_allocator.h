// The allocator behind SparseMemory's runs. Streaming a large image grows
// one run to tens of megabytes, and each fresh 4 KiB page costs a fault; on
// a virtual machine a fault costs about as much as a block's whole exchange
// on the line, so the phone, not the host, set the pace. Blocks of 2 MiB and
// more are mapped with transparent huge pages asked for (where the kernel
// grants them only on request), a fault per 2 MiB; smaller ones come from
// the heap as before.
#ifndef PHONE_SIM_LARGE_BLOCK_ALLOCATOR_H
#define PHONE_SIM_LARGE_BLOCK_ALLOCATOR_H

#include <cstddef>
#include <new>

namespace phonesim {

void* AllocateLargeBlock(std::size_t bytes);
void FreeLargeBlock(void* block, std::size_t bytes);

template <class T>
struct LargeBlockAllocator {
  using value_type = T;

  LargeBlockAllocator() = default;
  template <class U>
  explicit LargeBlockAllocator(const LargeBlockAllocator<U>& /*other*/) {}

  T* allocate(std::size_t count) { return static_cast<T*>(AllocateLargeBlock(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) { FreeLargeBlock(block, count * sizeof(T)); }

  template <class U>
  bool operator==(const LargeBlockAllocator<U>& /*other*/) const {
    return true;
  }
  template <class U>
  bool operator!=(const LargeBlockAllocator<U>& /*other*/) const {
    return false;
  }
};

}  // namespace phonesim

#endif  // PHONE_SIM_LARGE_BLOCK_ALLOCATOR_H
