/*
 * Checks the class tables in process: the class info block, the form of each class, the making of
 * interface objects, and the walk over classes and interfaces. A recording allocator and a
 * counting instance play the host, so block sizes and owners can be compared exactly. The form and
 * interface lookups are tables of rows fed to parameterized tests, with refused rows beside the
 * accepted ones. The walk tests pass visitors that write to a shared log, which is then compared
 * as a list of strings.
 */
#include "frame/class_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "frame/interface_objects.h"
#include "frame/script_object.h"
#include "frame_fakes.h"

namespace qv {
namespace {

using frame_test::CountingInstance;
using frame_test::RecordingAllocator;

const Guid kUnknownId = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Copies raw memory, so a comparison covers field order and layout as well as field values.
std::vector<uint8_t> Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(p, p + size);
}

// Builds the 40 bytes expected of an entry without using the entry's struct: 16 for the first
// identifier, 4 for the version, 16 for the second identifier and 4 for the last word. Words go in
// low byte first, so 0x03000140 becomes 40 01 00 03, as a little-endian machine holds it.
std::vector<uint8_t> EntryBytes(const Guid& first, uint32_t version, const Guid& second,
                                uint32_t last) {
  std::vector<uint8_t> bytes = Bytes(&first, sizeof first);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(version >> (8 * i)));
  const std::vector<uint8_t> second_bytes = Bytes(&second, sizeof second);
  bytes.insert(bytes.end(), second_bytes.begin(), second_bytes.end());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(last >> (8 * i)));
  return bytes;
}

TEST(ClassInfoTest, WritesFourEntriesAndTerminatorInOneBlockOf200Bytes) {
  RecordingAllocator allocator;
  ClassTableEntry* table = nullptr;
  ASSERT_EQ(kStatusOk, DllGetClassInfo(&allocator.base, &table));
  // One element means one request: four entries and the terminator, 5 times 40 bytes, share a
  // block that the caller frees in one call.
  ASSERT_EQ(std::vector<uint32_t>{200}, allocator.sizes);
  ASSERT_NE(nullptr, table);
  const std::vector<std::vector<uint8_t>> want = {
      EntryBytes(kRegistrationClassId, 0x03000140, kClassFactoryId, 1),
      EntryBytes(kRegistrationClassId, 0x03000140, kRegistrationInterfaceId, 0x03000140),
      EntryBytes(kScriptClassId, 0x03000140, kClassFactoryId, 1),
      EntryBytes(kScriptClassId, 0x03000140, kScriptInterfaceId, 0x03000140),
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i], Bytes(&table[i], sizeof table[i])) << "entry " << i;
  }
  // The terminator is recognized by its two zero identifiers, so only those are checked.
  const std::vector<uint8_t> zero_id(16, 0);
  EXPECT_EQ(zero_id, Bytes(&table[4].id, 16));
  EXPECT_EQ(zero_id, Bytes(&table[4].second_id, 16));
  allocator.Free(&allocator.base, table);
}

TEST(ClassInfoTest, RefusedAllocationGivesNoMemoryAndNoTable) {
  RecordingAllocator allocator;
  allocator.refuse_next = 1;
  ClassTableEntry sentinel{};
  // Starts non-null, so the last check proves that the failed call wrote null over it.
  ClassTableEntry* table = &sentinel;
  EXPECT_EQ(kStatusNoMemory, DllGetClassInfo(&allocator.base, &table));
  EXPECT_EQ(nullptr, table);
}

struct FormCase {
  const char* name;
  const Guid* class_id;
  int32_t status;
  uint32_t size;  // expected instance size when found
  CreateRoutine create;
  DestroyRoutine destroy;
};

// Failures name the row.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// The third row uses a known identifier of the wrong kind: an interface's identifier must not be
// found as a class.
const FormCase kForms[] = {
    {"script_class", &kScriptClassId, kStatusOk, sizeof(ScriptInstance), CreateScriptObject,
     DestroyScriptObject},
    {"registration_class", &kRegistrationClassId, kStatusOk, sizeof(InstanceHeader),
     CreateRegistrationObject, DestroyRegistrationObject},
    {"interface_id_is_no_class", &kScriptInterfaceId, kStatusNoClass, 0, nullptr, nullptr},
    {"unknown_id", &kUnknownId, kStatusNoClass, 0, nullptr, nullptr},
};

class ClassFormTest : public testing::TestWithParam<FormCase> {};

TEST_P(ClassFormTest, ReportsSizeAndRoutines) {
  const FormCase& c = GetParam();
  // Sentinels show that nothing is written for an unknown class.
  uint32_t size = 0xDEADBEEF;
  // The address of size serves only as a recognizable non-null value; it is compared and not
  // called.
  CreateRoutine create = reinterpret_cast<CreateRoutine>(&size);
  DestroyRoutine destroy = reinterpret_cast<DestroyRoutine>(&size);
  EXPECT_EQ(c.status, DllGetClassForm(c.class_id, &size, &create, &destroy));
  if (c.status == kStatusOk) {
    EXPECT_EQ(c.size, size);
    EXPECT_EQ(c.create, create);
    EXPECT_EQ(c.destroy, destroy);
  } else {
    EXPECT_EQ(0xDEADBEEFu, size);
    EXPECT_EQ(reinterpret_cast<CreateRoutine>(&size), create);
    EXPECT_EQ(reinterpret_cast<DestroyRoutine>(&size), destroy);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ClassFormTest, testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

struct InterfaceCase {
  const char* name;
  const Guid* class_id;
  const Guid* interface_id;
  int32_t status;
  const void* ops;  // the table of the object made, when made
};

// Failures name the row.
void PrintTo(const InterfaceCase& c, std::ostream* os) { *os << c.name; }

// The two crossed rows pair a known class with the other class's interface, so a lookup that
// checked each identifier by itself would wrongly accept them. An unknown class gives
// kStatusNoInterface here, while DllGetClassForm answers kStatusNoClass for it.
const InterfaceCase kInterfaces[] = {
    {"script", &kScriptClassId, &kScriptInterfaceId, kStatusOk, &ScriptInterfaceOps()},
    {"registration", &kRegistrationClassId, &kRegistrationInterfaceId, kStatusOk,
     &RegistrationInterfaceOps()},
    {"script_class_registration_interface", &kScriptClassId, &kRegistrationInterfaceId,
     kStatusNoInterface, nullptr},
    {"registration_class_script_interface", &kRegistrationClassId, &kScriptInterfaceId,
     kStatusNoInterface, nullptr},
    {"unknown_class", &kUnknownId, &kScriptInterfaceId, kStatusNoInterface, nullptr},
    {"unknown_interface", &kScriptClassId, &kUnknownId, kStatusNoInterface, nullptr},
};

class GetInterfaceTest : public testing::TestWithParam<InterfaceCase> {};

TEST_P(GetInterfaceTest, MakesTheClassInterfaceOnly) {
  const InterfaceCase& c = GetParam();
  RecordingAllocator allocator;
  CountingInstance instance(&allocator.base);
  void* out = nullptr;
  ASSERT_EQ(c.status, DllGetInterface(instance.header(), c.class_id, c.interface_id, &out));
  if (c.status != kStatusOk) {
    EXPECT_EQ(nullptr, out);
    // The pair must be refused before any memory is requested.
    EXPECT_TRUE(allocator.sizes.empty());
    return;
  }
  auto* object = static_cast<InterfaceObject*>(out);
  EXPECT_EQ(c.ops, object->ops);
  EXPECT_EQ(instance.header(), object->owner);
  EXPECT_EQ(1u, object->ref_count);
  EXPECT_EQ(std::vector<uint32_t>{sizeof(InterfaceObject)}, allocator.sizes);
  // Both tables start with query, add reference and release.
  const auto* ops = static_cast<const ScriptOps*>(object->ops);
  // Drops the one reference that creation gave, so the count of live objects is back at 0 for the
  // tests that follow.
  EXPECT_EQ(0u, ops->Release(object));
  EXPECT_EQ(0u, LiveObjectCount());
}

INSTANTIATE_TEST_SUITE_P(All, GetInterfaceTest, testing::ValuesIn(kInterfaces),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClassObjectTest, AlwaysNoClass) {
  const Guid ids[] = {kScriptClassId, kRegistrationClassId, kClassFactoryId};
  void* out = nullptr;
  // Null arguments must be accepted, and the second call shows that a real class with the class
  // factory identifier gets the same answer.
  EXPECT_EQ(kStatusNoClass, DllGetClassObject(nullptr, nullptr, nullptr));
  EXPECT_EQ(kStatusNoClass,
            DllGetClassObject(const_cast<Guid*>(&ids[0]), const_cast<Guid*>(&ids[2]), &out));
  EXPECT_EQ(nullptr, out);
}

// What one walk saw, in order.
struct WalkLog {
  std::vector<std::string> visits;
  // The default of -1 matches no visit index, so the walk runs to its end.
  int stop_at = -1;  // the visit (0-based) whose visitor returns 7
};

// An identifier outside the known four gives "?", which makes the comparison with the expected
// visits fail.
std::string IdName(const Guid& id) {
  if (SameGuid(id, kScriptClassId)) return "script_class";
  if (SameGuid(id, kRegistrationClassId)) return "registration_class";
  if (SameGuid(id, kScriptInterfaceId)) return "script_interface";
  if (SameGuid(id, kRegistrationInterfaceId)) return "registration_interface";
  return "?";
}

int32_t LogClass(const Guid& id, uint32_t version, uint32_t, CreateRoutine, DestroyRoutine,
                 void* context) {
  auto* log = static_cast<WalkLog*>(context);
  log->visits.push_back("class " + IdName(id) + (version == kClassVersion ? "" : " bad version"));
  // The visit is logged first, so the size minus 1 is its own index: with stop_at 1, the second
  // visit returns 7.
  return static_cast<int>(log->visits.size()) - 1 == log->stop_at ? 7 : 0;
}

int32_t LogInterface(const Guid& class_id, uint32_t class_version, const Guid& id, uint32_t version,
                     InterfaceCreator, void* context) {
  auto* log = static_cast<WalkLog*>(context);
  // The class version and the interface's own version must both match; a mismatch changes the
  // logged text and so fails the comparison.
  const bool versions_ok = class_version == kClassVersion && version == kClassVersion;
  log->visits.push_back("interface " + IdName(class_id) + " " + IdName(id) +
                        (versions_ok ? "" : " bad version"));
  return static_cast<int>(log->visits.size()) - 1 == log->stop_at ? 7 : 0;
}

TEST(ClassTableWalkTest, VisitsClassesInOrderEachWithItsInterface) {
  WalkLog log;
  EXPECT_EQ(0, ClassTableWalk(nullptr, LogClass, LogInterface, &log));
  const std::vector<std::string> want = {
      "class registration_class", "interface registration_class registration_interface",
      "class script_class", "interface script_class script_interface"};
  EXPECT_EQ(want, log.visits);
}

TEST(ClassTableWalkTest, FilterAndMissingVisitor) {
  WalkLog log;
  // A null class visitor is passed over without ending the walk, and the filter leaves out the
  // registration class.
  EXPECT_EQ(0, ClassTableWalk(&kScriptClassId, nullptr, LogInterface, &log));
  EXPECT_EQ(std::vector<std::string>{"interface script_class script_interface"}, log.visits);
}

TEST(ClassTableWalkTest, NonZeroVisitorResultStopsTheWalk) {
  WalkLog log;
  // Visit 0 is the registration class and visit 1 its interface. The 7 returned there comes back
  // from the walk, and the script class is not reached.
  log.stop_at = 1;
  EXPECT_EQ(7, ClassTableWalk(nullptr, LogClass, LogInterface, &log));
  EXPECT_EQ(2u, log.visits.size());
}

}  // namespace
}  // namespace qv
