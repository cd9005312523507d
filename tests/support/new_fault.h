// Failures of the standard library's allocations, for the programs that define the
// replacement operator new (tests/lesson/new_fault.cpp): while armed, the k-th
// operator new from the arming throws std::bad_alloc, as it does when memory runs out.
// The plug-in's own allocator has its hook (store/allocator.h); this one reaches the
// std::string and container allocations that bypass it.
#pragma once

#include <cstdint>

namespace qv::test_support {

// The k-th operator new from now (1 = the next) throws.
void FailNewFrom(int64_t k);
// No failure planned. Returns how many operator new calls were made since FailNewFrom.
int64_t DisarmNew();

}  // namespace qv::test_support
