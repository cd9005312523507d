/*
 * Checks zero-filled memory blocks reached through handles, the owner type that frees them, and
 * the allocator beneath with its hooks for planned failures. All tests use one fixture, directly
 * or as a base, which compares the number of live blocks before and after, so a leaked block fails
 * the test that leaked it. A successful resize uses up the old handle and only the returned one
 * may be freed, while a failed resize leaves the old one with the caller. A planned failure counts
 * allocations from the moment it is set, so tests set it just before the call they examine.
 */
#include "store/mem_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "store/allocator.h"

namespace qv {
namespace {

// Test cases print as their names.
template <typename Case>
requires requires(const Case& c) { c.name; }
// gtest finds this overload through the argument's namespace. The constraint limits it to types
// with a name member, and other types keep gtest's own printing.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Every test starts with no failure planned and must give back every block it took.
class MemTest : public testing::Test {
 protected:
  // The baseline is a count and not zero, so blocks that are live before the test do not matter.
  void SetUp() override {
    alloc_test::Reset();
    live_before_ = alloc_test::LiveBlocks();
  }
  // Runs after the test body's locals are gone, so blocks held by a UniqueMem are already freed.
  // Reset drops a plan that an aborted test left behind; the comparison relies on it leaving the
  // live count alone.
  void TearDown() override {
    alloc_test::Reset();
    EXPECT_EQ(live_before_, alloc_test::LiveBlocks()) << "a block was not freed";
  }

  int64_t live_before_ = 0;
};

// True when bytes [from, to) of the handle's block are all zero.
bool ZeroFrom(MemHandle handle, uint32_t from, uint32_t to) {
  // The range must lie inside the block. An empty range counts as zero, which the cases of size 0
  // rely on.
  const char* bytes = MemLock(handle);
  bool zero = true;
  for (uint32_t at = from; at < to; ++at) zero = zero && bytes[at] == '\0';
  MemUnlock(handle);
  return zero;
}

using MemNullTest = MemTest;

// MemResize differs from realloc here: given null it returns null and makes no block, which the
// unchanged allocation count confirms.
TEST_F(MemNullTest, EveryOperationToleratesTheNullHandle) {
  EXPECT_EQ(nullptr, MemLock(nullptr));
  MemUnlock(nullptr);
  MemFree(nullptr);
  EXPECT_EQ(0u, MemSize(nullptr));
  EXPECT_EQ(0u, MemLength(nullptr));
  EXPECT_EQ("", MemString(nullptr));
  const int64_t allocations = alloc_test::AllocationCount();
  EXPECT_EQ(nullptr, MemResize(nullptr, 16));
  EXPECT_EQ(allocations, alloc_test::AllocationCount()) << "null in must not allocate";
}

using MemAllocTest = MemTest;

// Size 0 must also give a real block that reads as an empty string. The size is checked as a
// minimum, so rounding up is allowed.
TEST_F(MemAllocTest, NewBlockIsZeroFilledAndAtLeastTheSizeAsked) {
  for (const uint32_t size : {0u, 1u, 7u, 4096u}) {
    SCOPED_TRACE(size);
    UniqueMem block(MemAlloc(size));
    ASSERT_TRUE(block);
    EXPECT_GE(MemSize(block.get()), size);
    EXPECT_TRUE(ZeroFrom(block.get(), 0, size));
    EXPECT_EQ("", block.str());
  }
}

// The text has 20 characters in a block of 21 bytes, and memcpy copies no terminator, so the
// string ends only because the last byte was zero from the start. MemFromText must arrive at the
// same size of 21.
TEST_F(MemAllocTest, TextCopiedIntoExactFitIsTerminatedByTheZeroFill) {
  const std::string text = "Lesson_Status=passed";
  UniqueMem block(MemAlloc(static_cast<uint32_t>(text.size() + 1)));
  ASSERT_TRUE(block);
  std::memcpy(MemLock(block.get()), text.data(), text.size());
  MemUnlock(block.get());
  EXPECT_EQ(text, block.str());
  EXPECT_EQ(text.size(), MemLength(block.get()));

  UniqueMem copy(MemFromText(text));
  ASSERT_TRUE(copy);
  EXPECT_EQ(text.size() + 1, MemSize(copy.get()));
  EXPECT_EQ(text, copy.str());
}

// A plan without the second argument is used up by one failure, so the next call succeeds.
// MemFromText needs a new plan to show that it passes the failure on as null.
TEST_F(MemAllocTest, FailedAllocationGivesNull) {
  alloc_test::FailAllocation(1);
  EXPECT_EQ(nullptr, MemAlloc(8));
  UniqueMem next(MemFromText("abc"));
  EXPECT_TRUE(next) << "only the one allocation fails";
  alloc_test::FailAllocation(1);
  EXPECT_EQ(nullptr, MemFromText("abc"));
}

// The text must fit into size, because the test copies it in without checking.
struct ResizeCase {
  const char* name;
  const char* text;  // written at the start of the block
  uint32_t size;     // the block's size before
  uint32_t new_size;
  const char* want;  // the string after
};

// Cutting "abcdefg" to 4 bytes leaves "abcd" with no zero among them, so the terminator that ends
// the string has to lie behind the four bytes kept.
const ResizeCase kResizes[] = {
    {"grow_keeps_string", "abc", 4, 64, "abc"},
    {"grow_from_empty", "", 1, 32, ""},
    {"same_size", "abc", 4, 4, "abc"},
    // A shrink that cuts the string inside still reads as a terminated string.
    {"shrink_cuts_string", "abcdefg", 8, 4, "abcd"},
    {"shrink_to_zero", "abc", 4, 0, ""},
};

class MemResizeTest : public MemTest, public testing::WithParamInterface<ResizeCase> {};

TEST_P(MemResizeTest, KeepsBytesUpToTheSmallerSizeAndZeroFillsGrowth) {
  const ResizeCase& c = GetParam();
  MemHandle block = MemAlloc(c.size);
  ASSERT_NE(nullptr, block);
  std::memcpy(MemLock(block), c.text, std::strlen(c.text));
  MemUnlock(block);

  // The resize has used up block, so from here on only resized may be read or freed.
  UniqueMem resized(MemResize(block, c.new_size));
  ASSERT_TRUE(resized);
  EXPECT_GE(MemSize(resized.get()), c.new_size);
  EXPECT_EQ(c.want, resized.str());
  // Checking from the end of the string covers both the old terminator and the growth: for "abc"
  // grown from 4 to 64, bytes 3 to 63 must be zero.
  const uint32_t kept = static_cast<uint32_t>(std::strlen(c.want));
  EXPECT_TRUE(ZeroFrom(resized.get(), kept, c.new_size));
}

INSTANTIATE_TEST_SUITE_P(All, MemResizeTest, testing::ValuesIn(kResizes),
                         [](const auto& info) { return std::string(info.param.name); });

// The block holds 5 bytes, "kept" and its terminator, so 4096 needs an allocation. An unchanged
// live count shows that the failed call neither freed the old block nor leaked a new one.
TEST_F(MemAllocTest, ResizeThatFailsKeepsTheOldHandleValid) {
  UniqueMem block(MemFromText("kept"));
  ASSERT_TRUE(block);
  const int64_t live = alloc_test::LiveBlocks();
  alloc_test::FailAllocation(1);
  EXPECT_EQ(nullptr, MemResize(block.get(), 4096));
  EXPECT_EQ(live, alloc_test::LiveBlocks());
  EXPECT_EQ("kept", block.str());
  EXPECT_EQ(5u, MemSize(block.get()));
}

// Growth takes spare capacity, so a block shrunk and grown again within it must not
// bring back the bytes it gave up.
TEST_F(MemAllocTest, ShrinkThenGrowReadsZerosWhereTheOldBytesWere) {
  MemHandle block = MemFromText("abcdefghij");
  ASSERT_NE(nullptr, block);
  block = MemResize(block, 200);  // room to spare afterwards
  ASSERT_NE(nullptr, block);
  // The letters e to j at bytes 4 to 9 are now outside the block, but may still be in its spare
  // capacity.
  MemHandle shrunk = MemResize(block, 4);
  ASSERT_NE(nullptr, shrunk);
  EXPECT_EQ("abcd", MemString(shrunk));
  // 150 is below the earlier 200, so this growth can reuse that capacity and must clear bytes 4 to
  // 9 itself.
  UniqueMem grown(MemResize(shrunk, 150));
  ASSERT_TRUE(grown);
  EXPECT_EQ("abcd", grown.str());
  EXPECT_TRUE(ZeroFrom(grown.get(), 4, 150));
}

// Appending keeps the string exact whatever was written through a lock in between,
// and a failed growth leaves the handle and its text as they were.
TEST_F(MemAllocTest, AppendSeesWritesMadeThroughALock) {
  MemHandle handle = MemFromText("ab");
  ASSERT_TRUE(MemAppend(handle, "cd"));
  EXPECT_EQ("abcd", MemString(handle));
  char* bytes = MemLock(handle);
  // An append that trusted a remembered length of 4 would put xyz behind this zero, and the string
  // would still read as "a". Finding the end anew gives "axyz".
  bytes[1] = '\0';  // the string is now "a"
  MemUnlock(handle);
  ASSERT_TRUE(MemAppend(handle, "xyz"));
  EXPECT_EQ("axyz", MemString(handle));
  EXPECT_EQ(4u, MemLength(handle));
  // Makes the block grow many times. The strlen below checks the reported length of 10004 against
  // the bytes actually stored.
  for (int n = 0; n < 1000; ++n) ASSERT_TRUE(MemAppend(handle, "0123456789"));
  EXPECT_EQ(4u + 10000u, MemLength(handle));
  EXPECT_EQ(4u + 10000u, std::strlen(MemLock(handle)));
  MemUnlock(handle);
  const std::string before = MemString(handle);
  // Every allocation from here on fails, and the 1 MiB text is far beyond the 10004 bytes held, so
  // the append has no way to succeed.
  alloc_test::FailAllocation(1, true);
  const std::string big(1u << 20, 'q');
  MemHandle same = handle;
  EXPECT_FALSE(MemAppend(handle, big));
  alloc_test::Reset();
  EXPECT_EQ(same, handle);
  EXPECT_EQ(before, MemString(handle));
  MemHandle none = nullptr;
  EXPECT_FALSE(MemAppend(none, "x"));
  MemFree(handle);
}

TEST_F(MemAllocTest, UniqueMemFreesUnlessReleased) {
  const int64_t live = alloc_test::LiveBlocks();
  { UniqueMem owned(MemFromText("x")); }
  EXPECT_EQ(live, alloc_test::LiveBlocks());

  UniqueMem first(MemFromText("first"));
  UniqueMem second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ("first", second.str());
  // Taking the second block must free the first, so the live count is one above the start and not
  // two.
  second.reset(MemFromText("second"));
  EXPECT_EQ(live + 1, alloc_test::LiveBlocks());

  // Releasing frees nothing; the caller now owns the block and has to free it.
  MemHandle given_up = second.release();
  EXPECT_FALSE(second);
  EXPECT_EQ(live + 1, alloc_test::LiveBlocks());
  MemFree(given_up);
}

// ---------------------------------------------------------------------------
// The allocator's test hooks, on which every "no memory" test relies.

struct FailCase {
  const char* name;
  int64_t k;
  bool every;
  const char* want;  // per allocation from now: '+' succeeds, '-' fails
};

// The two rows with k 3 differ only in every, which shows whether failing stops after one
// allocation or goes on. The length of want sets how many allocations are tried.
const FailCase kFails[] = {
    {"first", 1, false, "-+++"},
    {"third_only", 3, false, "++-+"},
    {"third_and_later", 3, true, "++--"},
    {"every_from_first", 1, true, "----"},
};

class AllocatorFailTest : public MemTest, public testing::WithParamInterface<FailCase> {};

TEST_P(AllocatorFailTest, FailsTheKthAllocationFromNow) {
  const FailCase& c = GetParam();
  // If the count began before the plan was set, this block would shift each failure one place
  // earlier.
  void* earlier = BlockAllocate(4);  // allocations before the plan do not count
  alloc_test::FailAllocation(c.k, c.every);
  std::string got;
  for (size_t at = 0; at < std::strlen(c.want); ++at) {
    void* block = BlockAllocate(16);
    got += block != nullptr ? '+' : '-';
    // After a planned failure this frees null, which BlockFree accepts.
    BlockFree(block);
  }
  EXPECT_EQ(c.want, got);
  BlockFree(earlier);
}

INSTANTIATE_TEST_SUITE_P(All, AllocatorFailTest, testing::ValuesIn(kFails),
                         [](const auto& info) { return std::string(info.param.name); });

using AllocatorTest = MemTest;

TEST_F(AllocatorTest, CountsLiveBlocksAndEveryAllocation) {
  const int64_t live = alloc_test::LiveBlocks();
  void* a = BlockAllocate(8);
  void* b = BlockAllocate(0);  // a block even for size 0
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(live + 2, alloc_test::LiveBlocks());

  alloc_test::FailAllocation(1);
  EXPECT_EQ(nullptr, BlockAllocate(8));
  EXPECT_EQ(live + 2, alloc_test::LiveBlocks()) << "a failed allocation is not live";
  // The three are a, b and the failed one, counted since the Reset in SetUp; setting a plan does
  // not restart the count.
  EXPECT_EQ(3, alloc_test::AllocationCount()) << "failed allocations are counted";

  BlockFree(a);
  BlockFree(b);
  BlockFree(nullptr);
  EXPECT_EQ(live, alloc_test::LiveBlocks());

  // This plan would fail every later allocation, so the success below proves that Reset removed
  // it.
  alloc_test::FailAllocation(1, true);
  alloc_test::Reset();
  EXPECT_EQ(0, alloc_test::AllocationCount());
  void* after_reset = BlockAllocate(8);
  EXPECT_NE(nullptr, after_reset) << "Reset cancels the planned failure";
  BlockFree(after_reset);
}

// Looks at the raw block without a handle, so the zero fill is shown to come from the allocator.
TEST_F(AllocatorTest, BlocksAreZeroFilled) {
  auto* block = static_cast<unsigned char*>(BlockAllocate(64));
  ASSERT_NE(nullptr, block);
  for (size_t at = 0; at < 64; ++at) EXPECT_EQ(0, block[at]) << at;
  BlockFree(block);
}

}  // namespace
}  // namespace qv
