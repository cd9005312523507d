// The replacement operator new of the lesson tests: the default behaviour, and a planned
// failure (support/new_fault.h).
#include "support/new_fault.h"

#include <cstdlib>
#include <new>

namespace qv::test_support {
namespace {

// Counts the calls of operator new while a plan is armed and throws at the planned one; storage
// itself comes from malloc and free.
struct NewFaultState {
  bool armed = false;
  int64_t count = 0;
  int64_t fail_at = 0;
};

NewFaultState& State() {
  static NewFaultState state;
  return state;
}

}  // namespace

void FailNewFrom(int64_t k) {
  NewFaultState& s = State();
  s.count = 0;
  s.fail_at = k;
  s.armed = true;
}

int64_t DisarmNew() {
  NewFaultState& s = State();
  s.armed = false;
  return s.count;
}

}  // namespace qv::test_support

void* operator new(std::size_t size) {
  auto& s = qv::test_support::State();
  // Exactly one call fails: with fail_at 2 the second throws and the third succeeds.
  if (s.armed && ++s.count == s.fail_at) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for exhausted memory here.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Forwards, so an array allocation counts once.
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
