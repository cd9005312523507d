// The one allocator behind every block the plug-in takes: the memory handles and
// the heap buffers of text arguments. Tests count its live blocks and make it fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// A block of `size` bytes, zero-filled, or null when memory cannot be had (or a
// test has asked for a failure).
void* BlockAllocate(size_t size);
// Returns a block that BlockAllocate gave; null is ignored.
void BlockFree(void* block);

// How many allocations have failed since the library was loaded. A caller that sees it
// grow across a step knows the step failed for want of memory, not for another reason.
uint64_t FailedAllocations();

// Test hooks.
namespace alloc_test {
// Blocks given out and not yet returned.
int64_t LiveBlocks();
// The k-th allocation from now (1 = the next one) fails; with `every`, that one and
// every later one fail, until Reset.
void FailAllocation(int64_t k, bool every = false);
// Allocations made since the last Reset (successful or not).
int64_t AllocationCount();
// No failure planned; the count of allocations starts again from 0.
void Reset();
}  // namespace alloc_test

}  // namespace qv
