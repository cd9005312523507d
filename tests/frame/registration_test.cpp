/*
 * Calls Register against a fake host and checks what reaches it. Register gets the address of the
 * fake's base, asks through it for an attribute store, and puts an entry into the store handed
 * back; the store finds its way back to the fake through its owner pointer, so both steps are
 * recorded in one object. The first test checks the identifiers and the message table of a
 * successful registration. The parameterised test makes one step go wrong per row and checks the
 * status returned and how far Register got.
 */
#include "frame/registration.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "script/function_table.h"

namespace qv {
namespace {

// The host's registration interface and the attribute store it gives, recording
// what the plug-in asks and puts.
struct FakeRegistration {
  // The base has to stay the first member, because PutEntry gets a pointer to it and casts that
  // back to the whole Store.
  struct Store {
    HostAttributeStore base{&kStoreOps};
    FakeRegistration* owner;
  };
  struct Put {
    int32_t kind;
    std::string data;
    int32_t size;
    std::string key;
  };

  // First member for the same reason: GetAttributeStore casts the pointer it is given back to the
  // FakeRegistration.
  HostRegistration base{&kOps};
  Store store{{&kStoreOps}, this};
  int32_t store_status = 0;
  // With store_status 0: a store is handed out, a null one, or `out` is left as it was.
  enum class Gives { kStore, kNull, kNothing } gives = Gives::kStore;
  int32_t put_status = 0;
  std::vector<void*> handles;
  std::vector<Guid> class_ids;
  std::vector<Guid> interface_ids;
  std::vector<Put> puts;

  static int32_t QV_CALL GetAttributeStore(HostRegistration* self, void* handle, const Guid* clsid,
                                           const Guid* iid, HostAttributeStore** out) {
    auto* fake = reinterpret_cast<FakeRegistration*>(self);
    // The request is recorded before the status is looked at, so a refused request is counted too.
    fake->handles.push_back(handle);
    fake->class_ids.push_back(*clsid);
    fake->interface_ids.push_back(*iid);
    if (fake->store_status != 0) return fake->store_status;
    // With kNothing the caller's variable keeps whatever it held before the call, so Register
    // passes that row only if it set the variable to null itself.
    if (fake->gives != Gives::kNothing) {
      *out = fake->gives == Gives::kStore ? &fake->store.base : nullptr;
    }
    return 0;
  }
  static int32_t QV_CALL PutEntry(HostAttributeStore* self, int32_t kind, const void* data,
                                  int32_t size, const char* key) {
    FakeRegistration* fake = reinterpret_cast<Store*>(self)->owner;
    // The data is copied up to its terminating zero, not by size, which is 0 for the message
    // table.
    fake->puts.push_back({kind, static_cast<const char*>(data), size, key});
    return fake->put_status;
  }
  // Only the slot Register needs is filled; a call through another one would jump to null.
  static constexpr HostRegistrationOps kOps = {nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, GetAttributeStore};
  static constexpr HostAttributeStoreOps kStoreOps = {nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, PutEntry};
};

int g_handle_target = 0;

TEST(RegisterTest, PutsTheMessageTableIntoTheScriptClassStore) {
  FakeRegistration registration;
  ASSERT_EQ(0, Register(nullptr, &registration.base, &g_handle_target));
  ASSERT_EQ(1u, registration.handles.size());
  EXPECT_EQ(&g_handle_target, registration.handles[0]);
  EXPECT_TRUE(SameGuid(kScriptClassId, registration.class_ids[0]));
  EXPECT_TRUE(SameGuid(kScriptInterfaceId, registration.interface_ids[0]));
  ASSERT_EQ(1u, registration.puts.size());
  const FakeRegistration::Put& put = registration.puts[0];
  EXPECT_EQ(9, put.kind);
  EXPECT_EQ(0, put.size);
  EXPECT_EQ("msgTable", put.key);
  EXPECT_EQ(std::string(MessageTable()), put.data);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(0u, put.data.rfind("plux QVInt\nnew object me\n* QVGetUserID -- ", 0));
}

struct RefusalCase {
  const char* name;
  int32_t store_status;
  FakeRegistration::Gives gives;
  int32_t put_status;
  int32_t want;
  // A refusal at the store gives 0 puts; a refused put still gives 1, because PutEntry records
  // before it returns its status.
  size_t puts;
};

// Failures name the row.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The row with status 3 shows that a positive status counts as a refusal as well, not just the
// negative ones with the high bit set.
const RefusalCase kRefusals[] = {
    {"store_refused", static_cast<int32_t>(0x80004005u), FakeRegistration::Gives::kStore, 0,
     static_cast<int32_t>(0x80004005u), 0},
    {"store_refused_positive", 3, FakeRegistration::Gives::kStore, 0, 3, 0},
    {"put_refused", 0, FakeRegistration::Gives::kStore, static_cast<int32_t>(0x8007000Eu),
     static_cast<int32_t>(0x8007000Eu), 1},
    // A host that answers success but hands out no store: refused as no interface, and
    // nothing is put anywhere.
    {"success_with_a_null_store", 0, FakeRegistration::Gives::kNull, 0, kStatusNoInterface, 0},
    {"success_without_touching_the_store", 0, FakeRegistration::Gives::kNothing, 0,
     kStatusNoInterface, 0},
};

class RegisterRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RegisterRefusalTest, GivesTheHostStatusOrRefuses) {
  const RefusalCase& c = GetParam();
  FakeRegistration registration;
  registration.store_status = c.store_status;
  registration.gives = c.gives;
  registration.put_status = c.put_status;
  EXPECT_EQ(c.want, Register(nullptr, &registration.base, nullptr));
  EXPECT_EQ(c.puts, registration.puts.size());
}

INSTANTIATE_TEST_SUITE_P(All, RegisterRefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
