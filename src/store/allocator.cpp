/*
 * Wraps calloc and free with process-wide counters, so that callers can recognise a memory failure
 * and tests can plan one.
 */
#include "store/allocator.h"

#include <cstdlib>

namespace qv {
namespace {

struct AllocatorState {
  int64_t live = 0;
  int64_t count = 0;
  int64_t fail_at = 0;  // 0: no failure planned; else the allocation number that fails
  bool fail_every = false;
  uint64_t failed = 0;
};

AllocatorState& State() {
  static AllocatorState state;
  return state;
}

}  // namespace

void* BlockAllocate(size_t size) {
  AllocatorState& s = State();
  ++s.count;
  if (s.fail_at != 0 && (s.count == s.fail_at || (s.fail_every && s.count > s.fail_at))) {
    ++s.failed;
    return nullptr;
  }
  // calloc may return null for zero bytes; asking for one keeps null as the sign of failure.
  void* block = std::calloc(size == 0 ? 1 : size, 1);
  if (block != nullptr) {
    ++s.live;
  } else {
    ++s.failed;
  }
  return block;
}

uint64_t FailedAllocations() { return State().failed; }

void BlockFree(void* block) {
  if (block == nullptr) return;
  --State().live;
  std::free(block);
}

namespace alloc_test {

int64_t LiveBlocks() { return State().live; }

void FailAllocation(int64_t k, bool every) {
  AllocatorState& s = State();
  // With count at 5, k = 2 gives fail_at 7, the second allocation from now.
  s.fail_at = s.count + k;
  s.fail_every = every;
}

int64_t AllocationCount() { return State().count; }

void Reset() {
  AllocatorState& s = State();
  // live and failed are kept, since blocks may still be out and callers compare failed across a
  // step.
  s.count = 0;
  s.fail_at = 0;
  s.fail_every = false;
}

}  // namespace alloc_test
}  // namespace qv
