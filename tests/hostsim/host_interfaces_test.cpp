// The host interfaces as the plug-in reaches them: values, variables, application
// information, faults, services and references, allocator, registration, window.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "hostsim/calls.h"
#include "hostsim/host_impl.h"
#include "hostsim/hostsim.h"
#include "platform/posix/desktop/desktop.h"
#include "script/method_index.h"

namespace hostsim {
namespace {

// Exercises the simulated host through the same operation tables a plug-in calls, then checks the
// outcome through the host's own accessors. A test creates a value or plans a fault, calls through
// an ops table, and reads back live-value counts, reference counts, recorded events or stored
// entries. The fixture's host is shared by the helpers and the test body, and gtest builds a new
// fixture per test, so counts, faults and events never carry over. Faults have to be planned
// before the call they should hit, and recorded events are compared in call order. Table-driven
// suites derive from this fixture and add a case struct as the parameter.
class HostTest : public testing::Test {
 protected:
  qv::HostValueInterface* values() { return host_.values(); }
  const qv::HostValueOps& vops() { return *host_.values()->ops; }
  const qv::HostVariablesOps& varops() { return *host_.variables()->ops; }

  int32_t GetVariable(const char* name, qv::HostValue* out) {
    return varops().GetVariable(host_.variables(), name, 0, out);
  }
  int32_t SetVariable(const char* name, qv::HostValue* value) {
    return varops().SetVariable(host_.variables(), name, 0, 1, value);
  }
  // Ignores the status on purpose of simplicity for callers: the buffer starts full of '#', so a
  // refused read comes back as a run of '#' and cannot pass for an empty text. strnlen bounds the
  // scan in case no NUL was written. With the default capacity a text is cut to 255 characters.
  std::string TextOf(qv::HostValue value, uint32_t capacity = 256) {
    std::string buffer(capacity, '#');
    vops().GetValueText(values(), &value, buffer.data(), capacity);
    return buffer.substr(0, strnlen(buffer.data(), capacity));
  }

  Host host_;
};

// ---- Values.

TEST_F(HostTest, ValuesAreCountedUntilReleased) {
  // Counts are compared with this baseline, not with zero, so values the host may hold for itself
  // do not disturb the test.
  const int64_t before = host_.LiveValues();
  qv::HostValue text{};
  qv::HostValue number{};
  ASSERT_EQ(0, vops().StringToValue(values(), "abc", &text));
  ASSERT_EQ(0, vops().IntegerToValue(values(), -12, &number));
  EXPECT_EQ(before + 2, host_.LiveValues());
  EXPECT_EQ("abc", host_.ValueText(text));
  EXPECT_EQ(-12, host_.ValueInteger(number));

  EXPECT_EQ(0, vops().ReleaseValue(values(), &text));
  EXPECT_EQ(0, vops().ReleaseValue(values(), &number));
  EXPECT_EQ(before, host_.LiveValues());
  EXPECT_EQ(0, host_.BadReleases());
}

// A released handle must fail in each operation that takes it, and a failing operation must leave
// its output as it was. The outputs therefore start with marker values that are checked
// afterwards.
TEST_F(HostTest, ReleasedValueRefusesEveryOperation) {
  qv::HostValue value = host_.NewText("gone");
  host_.ReleaseHostValue(value);
  EXPECT_FALSE(host_.IsLiveValue(value));

  uint32_t length = 77;
  int32_t n = 77;
  char buffer[8] = "keep";
  EXPECT_NE(0, vops().GetValueTextLength(values(), &value, &length));
  EXPECT_NE(0, vops().GetValueInteger(values(), &value, &n));
  EXPECT_NE(0, vops().GetValueText(values(), &value, buffer, sizeof buffer));
  // Storing a dead value must not create the variable either, which the VariableText check on X
  // confirms below.
  EXPECT_NE(0, SetVariable("X", &value));
  EXPECT_EQ(77u, length);
  EXPECT_EQ(77, n);
  EXPECT_STREQ("keep", buffer);
  EXPECT_FALSE(host_.VariableText("X"));

  // Two bad releases are expected: this second release of the same value, and the release of a
  // handle the host never issued. The first, proper release through ReleaseHostValue is not
  // counted.
  EXPECT_NE(0, vops().ReleaseValue(values(), &value));
  qv::HostValue never_made{{12345, 0}};
  EXPECT_NE(0, vops().ReleaseValue(values(), &never_made));
  EXPECT_EQ(2, host_.BadReleases());
}

struct TextCopyCase {
  const char* name;
  // Size handed to GetValueText, with the NUL included. It must stay below the 32 bytes of the
  // test's buffer, because the byte at this index is inspected too.
  uint32_t capacity;
  const char* want;
};

// "Quorvane" has 8 letters and needs 9 bytes with its NUL. Capacity 9 just fits, 8 leaves room for
// 7 letters, and 1 holds the NUL alone.
const TextCopyCase kTextCopies[] = {
    {"room_to_spare", 16, "Quorvane"},
    {"exact_fit", 9, "Quorvane"},
    {"one_short", 8, "Quorvan"},
    {"only_the_nul", 1, ""},
};

class TextCopyTest : public HostTest, public testing::WithParamInterface<TextCopyCase> {};

TEST_P(TextCopyTest, CopiesAtMostCapacityLessOne) {
  qv::HostValue value = host_.NewText("Quorvane");
  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  // A cut copy still returns 0, so the status does not reveal truncation; a caller that cares has
  // to ask for the length.
  ASSERT_EQ(0, vops().GetValueText(values(), &value, buffer, GetParam().capacity));
  EXPECT_STREQ(GetParam().want, buffer);
  // With capacity 8 the NUL lands at index 7 and index 8 must still hold the '#' from memset.
  EXPECT_EQ('#', buffer[GetParam().capacity]) << "nothing written past the capacity";
  host_.ReleaseHostValue(value);
}

// The case name becomes part of the test name, so gtest needs it unique within the table and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, TextCopyTest, testing::ValuesIn(kTextCopies),
                         [](const auto& info) { return std::string(info.param.name); });

struct IntegerCase {
  const char* name;
  const char* text;
  int32_t want;
};

// Reading skips leading blanks, takes an optional sign and stops at the first non-digit: " \t-7px"
// gives -7. Text with no digits gives 0, and a number outside the 32-bit range is clamped to the
// nearest limit instead of wrapping.
const IntegerCase kIntegers[] = {
    {"plain", "80", 80},
    {"blanks_sign_and_tail", " \t-7px", -7},
    {"plus", "+5", 5},
    {"not_a_number", "abc", 0},
    {"empty", "", 0},
    {"too_large", "99999999999", INT32_MAX},
    {"too_small", "-99999999999", INT32_MIN},
};

class IntegerTest : public HostTest, public testing::WithParamInterface<IntegerCase> {};

TEST_P(IntegerTest, ReadsTextAsDecimal) {
  qv::HostValue value = host_.NewText(GetParam().text);
  // Starts at 1, a result no case expects, so the cases that want 0 prove that the call wrote its
  // output.
  int32_t n = 1;
  // The status is 0 even for "abc" and the empty text: unreadable text counts as zero, not as an
  // error.
  ASSERT_EQ(0, vops().GetValueInteger(values(), &value, &n));
  EXPECT_EQ(GetParam().want, n);
  host_.ReleaseHostValue(value);
}

INSTANTIATE_TEST_SUITE_P(All, IntegerTest, testing::ValuesIn(kIntegers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, IntegerValueReadsAsDecimalText) {
  qv::HostValue value = host_.NewInteger(-4021);
  uint32_t length = 0;
  ASSERT_EQ(0, vops().GetValueTextLength(values(), &value, &length));
  // The length leaves out the NUL: a sign and four digits make 5.
  EXPECT_EQ(5u, length);
  EXPECT_EQ("-4021", TextOf(value));
  host_.ReleaseHostValue(value);
}

TEST_F(HostTest, PreparedCallOwnsArgumentsAndResult) {
  const int64_t before = host_.LiveValues();
  {
    // The inner block makes the call's destructor run before the final counts, which is how the
    // release of both arguments and the result is checked.
    PreparedCall call(host_, qv::method::kQVGetCustomField, {std::string("Core"), int32_t{7}});
    qv::CallRecord* record = call.record();
    EXPECT_EQ(39u, record->method_index);
    EXPECT_EQ(hostsim::kHostPrivateWord, record->host_private);
    EXPECT_EQ("Core", TextOf(record->arguments[0]));
    EXPECT_EQ("7", TextOf(record->arguments[1]));
    EXPECT_FALSE(call.has_result());
    EXPECT_FALSE(host_.IsLiveValue(record->result)) << "the initial slot names no value";
    EXPECT_FALSE(call.result_text());

    // The test stands in for the plug-in here and writes a new value straight into the result
    // slot. From then on the call owns that value, so nothing in the test releases it.
    ASSERT_EQ(0, vops().StringToValue(values(), "answer", &record->result));
    EXPECT_TRUE(call.has_result());
    EXPECT_EQ("answer", call.result_text());
    // Two arguments and one result make the three values above the baseline.
    EXPECT_EQ(before + 3, host_.LiveValues());
  }
  EXPECT_EQ(before, host_.LiveValues());
  EXPECT_EQ(0, host_.BadReleases());
}

// A call of a declared function carries exactly the declared arguments, whatever the
// call was written with.
struct DeclaredCase {
  const char* name;
  // Position in the declared table. The "new" method line is 0, so Score is 1, Login 2 and Nothing
  // 3; the "plux" line is not counted.
  uint32_t index;
  // Arguments as the caller wrote them, which may be fewer or more than the table declares.
  std::vector<Arg> args;
  std::vector<std::string> want;  // the texts of the arguments the record carries
};

// Login covers the ways to declare an argument: a type word before the name, or a bare name such
// as Lesson, which counts as text. Words after "--" are description and add no arguments.
constexpr char kDeclaredTable[] =
    "plux Test\n"
    "new object me\n"
    "* Score integer Score -- one integer\n"
    "* Login string Name, string Password, Lesson, integer Tries -- mixed\n"
    "* Nothing -- no arguments\n";

// Missing arguments are filled by kind, so Login called with just "ann" carries "ann", two empty
// texts and "0". Surplus ones are dropped: Score called with 5 and "x" carries "5". Indexes 0 and
// 9 have no declaration, and there the written arguments go through unchanged.
const DeclaredCase kDeclaredCases[] = {
    {"as_declared", 1, {Arg{80}}, {"80"}},
    {"missing_integer_is_zero", 1, {}, {"0"}},
    {"missing_texts_are_empty", 2, {Arg{"ann"}}, {"ann", "", "", "0"}},
    {"extra_arguments_dropped", 1, {Arg{5}, Arg{"x"}}, {"5"}},
    {"no_arguments_declared", 3, {Arg{1}}, {}},
    {"method_line_as_written", 0, {}, {}},
    {"unknown_index_as_written", 9, {Arg{"a"}, Arg{2}}, {"a", "2"}},
};

class DeclaredArgumentsTest : public HostTest, public testing::WithParamInterface<DeclaredCase> {};

TEST_P(DeclaredArgumentsTest, RecordCarriesTheDeclaredArguments) {
  const DeclaredCase& c = GetParam();
  // Must come before the PreparedCall, which uses the declarations when it builds its record.
  host_.DeclareFunctions(kDeclaredTable);
  PreparedCall call(host_, c.index, c.args);
  const qv::CallRecord* record = call.record();
  EXPECT_EQ(kHostPrivateWord, record->host_private);
  std::vector<std::string> carried;
  const std::vector<bool>* declared = host_.DeclaredArguments(c.index);
  // The number of arguments to read comes from the declaration if there is one, otherwise from the
  // call as written. Reading by c.args.size() alone would miss the filled-in arguments and run
  // past the end when extras were dropped.
  const size_t count = declared != nullptr ? declared->size() : c.args.size();
  for (size_t at = 0; at < count; ++at) carried.push_back(TextOf(record->arguments[at]));
  EXPECT_EQ(c.want, carried);
  // A call without arguments carries a null pointer, not a pointer to an empty array. The loop
  // above did not touch it because the count was 0.
  if (c.want.empty()) {
    EXPECT_EQ(nullptr, record->arguments);
  }
}

INSTANTIATE_TEST_SUITE_P(All, DeclaredArgumentsTest, testing::ValuesIn(kDeclaredCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, DeclaredArgumentKindsFollowTheMessageTable) {
  host_.DeclareFunctions(kDeclaredTable);
  ASSERT_NE(nullptr, host_.DeclaredArguments(2));
  // True marks an integer argument and false a text, in declaration order; for Login that is Name,
  // Password, Lesson, then Tries.
  EXPECT_EQ((std::vector<bool>{false, false, false, true}), *host_.DeclaredArguments(2));
  EXPECT_EQ(nullptr, host_.DeclaredArguments(0)) << "the method line is not a function";
  host_.DeclareFunctions("");
  EXPECT_EQ(nullptr, host_.DeclaredArguments(2)) << "a new table replaces the old";
}

// ---- Variables.

TEST_F(HostTest, VariablesKeepOneHostValueEach) {
  // The host sets this variable itself, before any plug-in call, to the number of its window.
  EXPECT_EQ(static_cast<int32_t>(host_.window()), host_.VariableInteger("WindowHandle"));
  // Marker words, so that the failed read below can be seen to leave them alone.
  qv::HostValue out{{1, 2}};
  EXPECT_NE(0, GetVariable("NetLocation", &out));
  EXPECT_EQ(1u, out.word[0]) << "a missing variable leaves the value untouched";

  qv::HostValue value = host_.NewText("command=PutParam");
  ASSERT_EQ(0, SetVariable("QVInternalAICCPData", &value));
  // Releasing the plug-in's value right after the call shows that the variable does not depend on
  // it.
  host_.ReleaseHostValue(value);
  EXPECT_EQ("command=PutParam", host_.VariableText("QVInternalAICCPData")) << "copied";

  ASSERT_EQ(0, GetVariable("QVInternalAICCPData", &out));
  EXPECT_EQ("command=PutParam", TextOf(out));
  qv::HostValue again{};
  ASSERT_EQ(0, GetVariable("QVInternalAICCPData", &again));
  // Both reads must return the identical handle, bit for bit, not two values with equal text.
  EXPECT_EQ(0, std::memcmp(&out, &again, sizeof out)) << "one value per variable";
  EXPECT_NE(0, vops().ReleaseValue(values(), &out)) << "a variable's value is the host's";

  const auto& events = host_.events();
  // The four events are the failed read, the set and the two good reads. Reading through
  // VariableText or VariableInteger, and handling values, adds none.
  ASSERT_EQ(4u, events.size());
  // A refused read is recorded as well, with its nonzero status, so a test can see what a plug-in
  // asked for in vain.
  const auto* missing = std::get_if<VariableRead>(&events[0]);
  ASSERT_NE(nullptr, missing);
  EXPECT_EQ("NetLocation", missing->name);
  EXPECT_NE(0, missing->status);
  const auto* set = std::get_if<VariableSet>(&events[1]);
  ASSERT_NE(nullptr, set);
  EXPECT_EQ("command=PutParam", set->text);
  const auto* read = std::get_if<VariableRead>(&events[2]);
  ASSERT_NE(nullptr, read);
  EXPECT_EQ("command=PutParam", read->text);
}

struct LaunchCase {
  const char* name;
  const char* url;
  const char* net_location;
  const char* file_name;
};

const LaunchCase kLaunches[] = {
    {"with_query", "http://lms.example/course/a/lesson.kbo?AICC_SID=1&AICC_URL=http://x/y",
     "http://lms.example/course/a/", "lesson.kbo?AICC_SID=1&AICC_URL=http://x/y"},
    {"without_query", "http://h/l.kbo", "http://h/", "l.kbo"},
    {"no_slash", "lesson.kbo?a=/b", "", "lesson.kbo?a=/b"},
};

class LaunchTest : public HostTest, public testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchTest, SplitsAtLastSlashBeforeQuery) {
  // One call fills both NetLocation and FileName.
  host_.SetLaunchUrl(GetParam().url);
  EXPECT_EQ(GetParam().net_location, host_.VariableText("NetLocation"));
  EXPECT_EQ(GetParam().file_name, host_.VariableText("FileName"));
}

INSTANTIATE_TEST_SUITE_P(All, LaunchTest, testing::ValuesIn(kLaunches),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Application information.

TEST_F(HostTest, AppInfoCopiesCutToSize) {
  qv::HostAppInfoInterface* info = host_.app_info();
  char buffer[64];
  ASSERT_EQ(0, info->ops->GetAppInfo(info, 6, buffer, sizeof buffer));
  EXPECT_STREQ("4.0.3", buffer);
  // A size of 6 leaves room for five letters and the NUL, and the cut copy still reports success.
  ASSERT_EQ(0, info->ops->GetAppInfo(info, 1, buffer, 6));
  EXPECT_STREQ("Korim", buffer);
  // Setting an item to nullopt makes the host refuse it, as it refuses item 2 below, which this
  // test never set.
  host_.SetAppInfo(5, std::nullopt);
  EXPECT_NE(0, info->ops->GetAppInfo(info, 5, buffer, sizeof buffer));
  EXPECT_NE(0, info->ops->GetAppInfo(info, 2, buffer, sizeof buffer));
}

// ---- Faults.

struct FaultCase {
  const char* name;
  // Name the fault is limited to; an empty text matches whatever name the call uses.
  const char* fault_name;
  // How many matching calls fail before the fault is used up; -1 never runs out.
  int count;
  const char* variable;
  int32_t want[3];  // statuses of three GetVariable calls in a row
};

// With a count of 2, three reads give 41, 41, 0. A fault planned for IOMessage leaves reads of
// IOStatus at 0.
const FaultCase kFaults[] = {
    {"once", "", 1, "IOStatus", {41, 0, 0}},
    {"twice", "", 2, "IOStatus", {41, 41, 0}},
    {"always", "", -1, "IOStatus", {41, 41, 41}},
    {"by_name", "IOStatus", -1, "IOStatus", {41, 41, 41}},
    {"other_name_untouched", "IOMessage", -1, "IOStatus", {0, 0, 0}},
};

class FaultTest : public HostTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, FailsTheChosenCalls) {
  const FaultCase& c = GetParam();
  host_.Fail("GetVariable", c.fault_name, 41, c.count);
  for (int32_t want : c.want) {
    qv::HostValue out{};
    EXPECT_EQ(want, GetVariable(c.variable, &out));
  }
  // Needed for the cases with count -1, whose fault would otherwise still hit the read below.
  host_.ClearFaults();
  qv::HostValue out{};
  EXPECT_EQ(0, GetVariable(c.variable, &out));
}

INSTANTIATE_TEST_SUITE_P(All, FaultTest, testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, FaultedOperationsChangeNothing) {
  // What a fault's name is matched against depends on the operation: the text itself for
  // StringToValue, the variable's name for SetVariable.
  host_.Fail("StringToValue", "secret", 5);
  host_.Fail("SetVariable", "Locked", 6);
  host_.Fail("IntegerToValue", "", 8, 1);
  const int64_t before = host_.LiveValues();
  qv::HostValue out{{9, 9}};
  EXPECT_EQ(5, vops().StringToValue(values(), "secret", &out));
  EXPECT_EQ(8, vops().IntegerToValue(values(), 3, &out));
  // Neither failed creation touched the output, and the live count below shows that neither left a
  // value behind.
  EXPECT_EQ(9u, out.word[0]);
  EXPECT_EQ(before, host_.LiveValues());
  qv::HostValue value = host_.NewText("v");
  EXPECT_EQ(6, SetVariable("Locked", &value));
  EXPECT_FALSE(host_.VariableText("Locked"));
  EXPECT_EQ(0, SetVariable("Open", &value));
  host_.ReleaseHostValue(value);
  // The refused set is the first event, so refused sets are recorded with their status while the
  // refused value creations before it are not.
  ASSERT_TRUE(std::holds_alternative<VariableSet>(host_.events().at(0)));
  EXPECT_EQ(6, std::get<VariableSet>(host_.events().at(0)).status);
}

// ---- Services and references.

TEST_F(HostTest, ScriptInstanceHoldsFiveInterfaces) {
  qv::ScriptInstance* instance = host_.script_instance();
  EXPECT_EQ(host_.services(), instance->header.services);
  EXPECT_EQ(host_.allocator(), instance->header.allocator);
  EXPECT_EQ(host_.app_info(), instance->app_info);
  EXPECT_EQ(host_.values(), instance->values);
  EXPECT_EQ(host_.variables(), instance->variables);
  ASSERT_NE(nullptr, instance->held);
  ASSERT_NE(nullptr, instance->variables_provider);
  for (const char* name : {"app_info", "values", "held", "variables_provider", "variables"}) {
    // Filling the instance takes one reference to each of the five interfaces.
    EXPECT_EQ(1, host_.InterfaceReferences(name).held()) << name;
  }

  // The header is viewed as a plain HostUnknown to reach AddRef and Release. Added and released
  // are running totals, so two adds and one release read as 2 and 1, not as a net 1.
  auto* unknown = reinterpret_cast<qv::HostUnknown*>(&instance->header);
  unknown->ops->AddRef(unknown);
  unknown->ops->AddRef(unknown);
  unknown->ops->Release(unknown);
  const References refs = host_.InterfaceReferences("instance");
  EXPECT_EQ(2, refs.added);
  EXPECT_EQ(1, refs.released);

  auto* held = static_cast<qv::HostUnknown*>(static_cast<void*>(instance->values));
  // Gives back the one reference the instance was holding, taking the held count from 1 to 0.
  held->ops->Release(held);
  EXPECT_EQ(0, host_.InterfaceReferences("values").held());
}

struct ServiceCase {
  const char* name;
  const qv::Guid* id;
  const char* fault;  // QueryService fault planned for this name
  bool given;
};

// unknown_id asks for a class id where an interface id is expected and is refused without any
// fault. The last two cases show that a fault named "values" stops that interface and leaves
// app_info available.
const ServiceCase kServices[] = {
    {"app_info", &qv::kAppInfoInterfaceId, "", true},
    {"values", &qv::kValueInterfaceId, "", true},
    {"held", &qv::kHeldInterfaceId, "", true},
    {"variables_provider", &qv::kVariablesProviderId, "", true},
    {"unknown_id", &qv::kScriptClassId, "", false},
    {"values_refused", &qv::kValueInterfaceId, "values", false},
    {"other_refusal_ignored", &qv::kAppInfoInterfaceId, "values", true},
};

class ServiceTest : public HostTest, public testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceTest, GivesInterfacesById) {
  const ServiceCase& c = GetParam();
  if (*c.fault != '\0') host_.Fail("QueryService", c.fault, 17);
  qv::HostServiceProvider* services = host_.services();
  // Starts as a non-null pointer so that the null expected after a refusal must have been written
  // by the host. This differs from the value operations, which leave their output alone on
  // failure.
  void* out = &services;
  const int32_t status = services->ops->QueryService(services, c.id, &out);
  if (c.given) {
    EXPECT_EQ(0, status);
    EXPECT_NE(nullptr, out);
  } else {
    EXPECT_NE(0, status);
    EXPECT_EQ(nullptr, out);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ServiceTest, testing::ValuesIn(kServices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, RefusedServiceLeavesLaterFieldsEmpty) {
  // Has to be planned before script_instance(), which must meet the refusal. The provider is
  // obtained in an earlier step and stays set, while the interface asked of it stays null and is
  // never counted as given.
  host_.Fail("GetVariablesInterface", "", 23);
  qv::ScriptInstance* instance = host_.script_instance();
  EXPECT_NE(nullptr, instance->variables_provider);
  EXPECT_EQ(nullptr, instance->variables);
  EXPECT_EQ(0, host_.InterfaceReferences("variables").given);
}

// ---- Allocator and registration.

TEST_F(HostTest, AllocatorCountsBlocksAndFails) {
  qv::HostAllocator* allocator = host_.allocator();
  void* block = allocator->ops->Allocate(allocator, 200);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(1, host_.LiveBlocks());
  // An Allocate fault is named by the size in decimal. It hits one 12-byte request, and the next
  // request of the same size succeeds.
  host_.Fail("Allocate", "12", 1, 1);
  EXPECT_EQ(nullptr, allocator->ops->Allocate(allocator, 12));
  void* small = allocator->ops->Allocate(allocator, 12);
  ASSERT_NE(nullptr, small);
  allocator->ops->Free(allocator, small);
  allocator->ops->Free(allocator, block);
  // The repeated free is counted as a bad free and does not push the live count below zero.
  allocator->ops->Free(allocator, block);
  EXPECT_EQ(0, host_.LiveBlocks());
  EXPECT_EQ(1, host_.BadFrees());
}

TEST_F(HostTest, AttributeStoreKeepsWhatWasPut) {
  qv::HostRegistration* registration = host_.registration();
  qv::HostAttributeStore* store = nullptr;
  // Fails the first request alone; that request must leave the store pointer null, and the second
  // one succeeds.
  host_.Fail("GetAttributeStore", "", 3, 1);
  EXPECT_EQ(3, registration->ops->GetAttributeStore(registration, nullptr, &qv::kScriptClassId,
                                                    &qv::kScriptInterfaceId, &store));
  EXPECT_EQ(nullptr, store);
  ASSERT_EQ(0, registration->ops->GetAttributeStore(registration, nullptr, &qv::kScriptClassId,
                                                    &qv::kScriptInterfaceId, &store));
  const char table[] = "new\0QVGetUserID\0";
  // The size is 17: "new" and its NUL, the 11 letters of QVGetUserID and its NUL, and the NUL the
  // compiler adds to the literal.
  EXPECT_EQ(0, store->ops->PutEntry(store, 2, table, sizeof table, "sized"));
  EXPECT_EQ(0, store->ops->PutEntry(store, 9, "new()\r\nQVGetUserID()", 0, "msgTable"));
  host_.Fail("PutEntry", "other", 4);
  EXPECT_EQ(4, store->ops->PutEntry(store, 1, "x", 1, "other"));
  // Returns the reference handed out by GetAttributeStore; without it the held count at the end
  // would be 1.
  store->ops->Release(store);

  // The refused "other" entry is not stored, so two remain.
  ASSERT_EQ(2u, host_.attribute_entries().size());
  const AttributeEntry& sized = host_.attribute_entries()[0];
  EXPECT_EQ(2, sized.kind);
  EXPECT_EQ(static_cast<int32_t>(sizeof table), sized.size);
  // The length is passed explicitly because a string built from the pointer alone would end after
  // "new".
  EXPECT_EQ(std::string(table, sizeof table), sized.data) << "all the bytes, NULs included";
  const AttributeEntry& text = host_.attribute_entries()[1];
  EXPECT_EQ(9, text.kind);
  EXPECT_EQ("msgTable", text.key);
  EXPECT_EQ(0, text.size);
  EXPECT_EQ("new()\r\nQVGetUserID()", text.data) << "size 0: the text up to its NUL";
  EXPECT_EQ(0, host_.InterfaceReferences("attribute_store").held());
}

// ---- Window and message boxes.

TEST_F(HostTest, WindowAnswersAndRecordsRequests) {
  const char path[] = "/opt/lessons/libqvint.so";
  qv::PresentationObjectRequest request{};
  request.size = 44;
  request.module_path = path;
  request.callback = "QVProc";
  EXPECT_EQ(1,
            QvDesktopSendMessage(host_.window(), 0x6000, 0, reinterpret_cast<intptr_t>(&request)));
  // The two answers are independent: this one serves message 0x6000, which gives 1 by default, and
  // the auto-erase answer serves 0x600A.
  host_.SetWindowAnswer(-5);
  host_.SetAutoEraseAnswer(-1);
  EXPECT_EQ(-5,
            QvDesktopSendMessage(host_.window(), 0x6000, 0, reinterpret_cast<intptr_t>(&request)));
  EXPECT_EQ(-1, QvDesktopSendMessage(host_.window(), 0x600A, 0, 0x1000C));

  const auto& requests = host_.window_requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ(path, requests[0].module_path);
  EXPECT_EQ("QVProc", requests[0].callback);
  ASSERT_EQ(sizeof request, requests[0].record_bytes.size());
  // The request is kept as raw bytes besides the decoded path and callback, so a test can check
  // the exact record a plug-in sent.
  EXPECT_EQ(0, std::memcmp(&request, requests[0].record_bytes.data(), sizeof request));
  EXPECT_EQ(0x600Au, requests[2].message);
  EXPECT_EQ(0x1000C, requests[2].lparam);
  EXPECT_EQ(-1, requests[2].answer);
  const auto* sent = std::get_if<WindowMessageSent>(&host_.events().back());
  ASSERT_NE(nullptr, sent);
  EXPECT_EQ(0x600Au, sent->request.message);
  EXPECT_EQ(65548, sent->request.lparam);
}

// Uses no fixture because the test must end one host's life and begin another's within its body.
TEST(HostWindowTest, GoneWithTheHost) {
  uint32_t window = 0;
  {
    Host host;
    window = host.window();
    EXPECT_NE(0u, window);
    // The call names no host; the box is recorded by the host alive at that moment.
    QvDesktopMessageBox("Unable to create KSW object.\n\tError: 0", "Quorvane Message", 0x10);
    ASSERT_EQ(1u, host.message_boxes().size());
    EXPECT_EQ("Unable to create KSW object.\n\tError: 0", host.message_boxes()[0].text);
    EXPECT_EQ("Quorvane Message", host.message_boxes()[0].caption);
    EXPECT_EQ(0x10u, host.message_boxes()[0].icon);
    EXPECT_TRUE(std::holds_alternative<MessageBoxShown>(host.events().back()));
  }
  // The window went away with its host, so the send finds no one to answer and returns 0.
  EXPECT_EQ(0, QvDesktopSendMessage(window, 0x6000, 0, 0));
  Host next;
  QvDesktopMessageBox("second", "Quorvane Message", 0x30);
  // One box, not two: the new host starts with an empty list and receives what is shown during its
  // own life.
  EXPECT_EQ(1u, next.message_boxes().size());
}

}  // namespace
}  // namespace hostsim
