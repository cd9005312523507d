/*
 * Checks the life of the interface objects of both classes: creation, reference counting,
 * forwarding of queries and the handling of refused memory. The parameterized tests run once for
 * each creator, with an instance that counts the references taken on it and an allocator that can
 * refuse requests. Tests must release the objects they make, because the live object count is
 * shared by the whole process and later tests compare it exactly.
 */
#include "frame/interface_objects.h"

#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <stdexcept>

#include "frame/class_table.h"
#include "frame_fakes.h"

namespace qv {
namespace {

using frame_test::CountingInstance;
using frame_test::RecordingAllocator;

using Creator = int32_t(QV_CALL*)(InstanceHeader*, void**);

struct CreatorCase {
  const char* name;
  Creator create;
};

// Failures name the row.
void PrintTo(const CreatorCase& c, std::ostream* os) { *os << c.name; }

const CreatorCase kCreators[] = {
    {"registration", CreateRegistrationInterface},
    {"script", CreateScriptInterface},
};

class InterfaceObjectTest : public testing::TestWithParam<CreatorCase> {
 protected:
  // Every interface of both classes begins with query, add reference and release.
  static const ScriptOps* Ops(void* object) {
    return static_cast<const ScriptOps*>(static_cast<InterfaceObject*>(object)->ops);
  }
  // Declared before instance_, which keeps the address of its base. Members are destroyed in
  // reverse order, so the allocator outlives the instance.
  RecordingAllocator allocator_;
  CountingInstance instance_{&allocator_.base};
};

TEST_P(InterfaceObjectTest, AddAndTwoReleasesBalanceTheInstanceAndFreeTheObject) {
  void* out = nullptr;
  ASSERT_EQ(kStatusOk, GetParam().create(instance_.header(), &out));
  auto* object = static_cast<InterfaceObject*>(out);
  EXPECT_EQ(1u, LiveObjectCount());
  EXPECT_EQ(kStatusObjectsAlive, DllCanUnloadNow());
  // Creation takes two references on the instance and the AddRef below adds a third; the two
  // releases must then give back all three.
  EXPECT_EQ(2u, instance_.add_refs);

  EXPECT_EQ(2u, Ops(object)->AddRef(object));
  EXPECT_EQ(1u, Ops(object)->Release(object));
  // One reference is still held, so the block must not be freed yet.
  EXPECT_EQ(1u, allocator_.live.size());
  EXPECT_EQ(kStatusObjectsAlive, DllCanUnloadNow());
  EXPECT_EQ(0u, Ops(object)->Release(object));

  EXPECT_EQ(0u, LiveObjectCount());
  EXPECT_EQ(kStatusOk, DllCanUnloadNow());
  EXPECT_EQ(3u, instance_.add_refs);
  EXPECT_EQ(3u, instance_.releases);
  EXPECT_TRUE(allocator_.live.empty());
}

TEST_P(InterfaceObjectTest, QueryIsForwardedToTheOwningInstance) {
  void* out = nullptr;
  ASSERT_EQ(kStatusOk, GetParam().create(instance_.header(), &out));
  auto* object = static_cast<InterfaceObject*>(out);
  void* answer = nullptr;
  // The status is the instance's own 0x1234, and the checks below compare addresses, so the
  // identifier and the out pointer must be passed on as they came.
  EXPECT_EQ(0x1234, Ops(object)->Query(object, &kClassFactoryId, &answer));
  ASSERT_EQ(1u, instance_.queried_ids.size());
  EXPECT_EQ(&kClassFactoryId, instance_.queried_ids[0]);
  EXPECT_EQ(&answer, instance_.queried_outs[0]);
  Ops(object)->Release(object);
}

TEST_P(InterfaceObjectTest, NoMemoryLeavesNothingBehind) {
  allocator_.refuse_next = 1;
  // Starts non-null to show that a failed creation writes null.
  void* out = &allocator_;
  EXPECT_EQ(kStatusNoMemory, GetParam().create(instance_.header(), &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0u, LiveObjectCount());
  // No reference may be taken on the instance, since there is no object that would give it back
  // later.
  EXPECT_EQ(0u, instance_.add_refs);
}

int g_handler_calls = 0;
// Returning normally from a new-handler asks for another try; throwing std::bad_alloc, as the next
// one does, ends the tries.
void HandlerThatRetries() { ++g_handler_calls; }
void HandlerThatGivesUp() {
  ++g_handler_calls;
  throw std::bad_alloc();
}

// Installs a new-handler for one test and restores the one before.
class ScopedNewHandler {
 public:
  explicit ScopedNewHandler(std::new_handler handler) : old_(std::set_new_handler(handler)) {
    // The counter is global, so it starts from zero for each test that installs a handler.
    g_handler_calls = 0;
  }
  ~ScopedNewHandler() { std::set_new_handler(old_); }

 private:
  std::new_handler old_;
};

TEST_P(InterfaceObjectTest, NewHandlerIsCalledAndTheAllocationTriedAgain) {
  ScopedNewHandler scoped(HandlerThatRetries);
  // The sequence is refused, handler, refused, handler, granted, which makes two handler calls and
  // three requests.
  allocator_.refuse_next = 2;
  void* out = nullptr;
  ASSERT_EQ(kStatusOk, GetParam().create(instance_.header(), &out));
  EXPECT_EQ(2, g_handler_calls);
  EXPECT_EQ(3u, allocator_.sizes.size());
  Ops(out)->Release(static_cast<InterfaceObject*>(out));
}

TEST_P(InterfaceObjectTest, NewHandlerThatThrowsEndsInNoMemory) {
  ScopedNewHandler scoped(HandlerThatGivesUp);
  allocator_.refuse_next = 1;
  void* out = &allocator_;
  // The exception must end inside the creator and come back as a status.
  EXPECT_EQ(kStatusNoMemory, GetParam().create(instance_.header(), &out));
  EXPECT_EQ(1, g_handler_calls);
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0u, LiveObjectCount());
}

INSTANTIATE_TEST_SUITE_P(All, InterfaceObjectTest, testing::ValuesIn(kCreators),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LiveObjectCountTest, CountsObjectsNotReferences) {
  RecordingAllocator allocator;
  CountingInstance instance(&allocator.base);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(kStatusOk, CreateScriptInterface(instance.header(), &first));
  ASSERT_EQ(kStatusOk, CreateRegistrationInterface(instance.header(), &second));
  auto* a = static_cast<InterfaceObject*>(first);
  auto* b = static_cast<InterfaceObject*>(second);
  // Three references now exist on two objects, and the count must stay at 2.
  ScriptInterfaceOps().AddRef(a);
  EXPECT_EQ(2u, LiveObjectCount());
  ScriptInterfaceOps().Release(a);
  ScriptInterfaceOps().Release(a);
  EXPECT_EQ(1u, LiveObjectCount());
  EXPECT_EQ(kStatusObjectsAlive, DllCanUnloadNow());
  RegistrationInterfaceOps().Release(b);
  EXPECT_EQ(kStatusOk, DllCanUnloadNow());
  EXPECT_EQ(instance.add_refs, instance.releases);
}

}  // namespace
}  // namespace qv
