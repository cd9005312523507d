/*
 * Drives the script call dispatcher against a simulated host and checks which body runs, which
 * arguments it sees, how the host is asked for them and what ends up in the result. The fixture
 * binds a recording body to every function index; a body appends what it saw to g_seen and answers
 * with g_reply. A test prepares a call, often swaps the host's value interface for one that logs
 * and forwards, dispatches, then compares status, log and result. The bindings, g_seen and g_reply
 * are shared between tests, so setup resets them, and teardown compares memory blocks and host
 * values with their starting counts.
 */
#include "script/dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hostsim/calls.h"
#include "hostsim/hostsim.h"
#include "script/method_index.h"
#include "store/allocator.h"
#include "store/mem_handle.h"

namespace qv {
namespace {

using hostsim::Arg;

// Test cases print as their names.
template <typename Case>
requires requires(const Case& c) { c.name; }
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// types. The constraint limits it to types with a `name` member; other types keep gtest's own
// printing.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// ---------------------------------------------------------------------------
// Recording bodies: one per index, each noting what it was given and giving back
// what the test asks for.

struct Seen {
  // The index the body was bound under, not one read from the call record, so a call that reaches
  // the wrong body shows up as a mismatch.
  uint32_t index;
  // Every declared argument as the body saw it: 'text' or a decimal integer.
  std::vector<std::string> arguments;
};

// Both fields go back to the dispatcher whatever the function's result kind is, so a test can
// offer a text to a function that returns nothing and check that it is dropped.
struct Reply {
  int32_t integer = 0;
  const char* text = nullptr;  // a handle holding this text, or (null) no handle
};

// One entry for each body that ran, so its size tells whether the dispatcher ran a body at all. A
// test that dispatches in a loop has to clear it between calls.
std::vector<Seen> g_seen;
Reply g_reply;

// The index is a template parameter because a binding holds a plain function with no room for
// state. The body walks the declared arguments, not those the script wrote, and asks for each by
// its position from 1. It relies on the function table having an entry for kIndex.
template <uint32_t kIndex>
FunctionResult RecordingBody(const Arguments& arguments) {
  Seen seen{kIndex, {}};
  const FunctionSpec* function = FindFunction(kIndex);
  for (uint32_t position = 1; position <= function->arguments.size(); ++position) {
    if (function->arguments[position - 1].kind == ArgumentKind::kText) {
      seen.arguments.push_back("'" + std::string(arguments.text(position)) + "'");
    } else {
      seen.arguments.push_back(std::to_string(arguments.integer(position)));
    }
  }
  g_seen.push_back(std::move(seen));
  FunctionResult result;
  result.integer = g_reply.integer;
  // An empty string still makes a handle here; only a null pointer leaves the result without one.
  // The result cases depend on that difference: "" is stored as an empty text, while no handle
  // leaves the result untouched.
  if (g_reply.text != nullptr) result.text.reset(MemFromText(g_reply.text));
  return result;
}

// The pack counts from 0 and function indexes from 1, hence the + 1: element 44 binds index 45.
// Index 0 is the new-line call and gets no body.
template <size_t... kAt>
constexpr std::array<Binding, kFunctionCount> MakeRecordingBindings(std::index_sequence<kAt...>) {
  return {Binding{kAt + 1, &RecordingBody<kAt + 1>}...};
}
constexpr auto kRecordingBindings =
    MakeRecordingBindings(std::make_index_sequence<kFunctionCount>{});

// ---------------------------------------------------------------------------
// The host's value interface with every operation the plug-in asks for noted, by
// argument position, before it is passed on to hostsim.

class RecordingValues {
 public:
  // Keeps pointers to the host's interface and to the record, so both must outlive this object.
  // The record is read again at each logged operation, so changes made to it before the call are
  // seen.
  RecordingValues(hostsim::Host& host, const CallRecord* record)
      : host_values_(host.values()), record_(record) {}

  // Hands out the address of a member of this object, so the pointer is good only while the object
  // lives.
  HostValueInterface* get() { return &face_.base; }

  // "length 2", "text 2", "integer 1", "to_string", "to_integer", in call order.
  std::vector<std::string> calls;
  // The capacity passed with each text request, in the same order as the "text N" entries in
  // `calls`.
  std::vector<uint32_t> text_capacities;
  // Makes GetValueText fill its whole buffer with 'x' and no NUL, as a faulty host might.
  bool fill_without_nul = false;

 private:
  // `base` must stay the first member: the dispatcher hands back a pointer to it, and Self() casts
  // that to the whole Face to reach `owner`. As `owner` is a raw pointer to the enclosing object,
  // a copied RecordingValues would still log into the original.
  struct Face {
    HostValueInterface base;
    RecordingValues* owner;
  };
  static RecordingValues* Self(HostValueInterface* self) {
    return reinterpret_cast<Face*>(self)->owner;
  }
  // The position of `value` among the arguments of the call (as many as its function
  // declares), or "?".
  std::string Position(const HostValue* value) const {
    const FunctionSpec* function = FindFunction(record_->method_index);
    const size_t count = function == nullptr ? 0 : function->arguments.size();
    for (uint32_t at = 0; at < count && record_->arguments != nullptr; ++at) {
      // Compares contents, not addresses, so a copied value is still recognized. Arguments with
      // identical bytes would all be reported at the first matching position; the cases that pass
      // the integer 1 several times and expect different positions need the host to give each
      // argument a distinct value.
      if (std::memcmp(&record_->arguments[at], value, sizeof *value) == 0) {
        return std::to_string(at + 1);
      }
    }
    return "?";
  }
  static int32_t QV_CALL Integer(HostValueInterface* self, HostValue* value, int32_t* out) {
    RecordingValues* r = Self(self);
    // This and the other operations log first and forward second, so a request that the host then
    // refuses is still in the list. They forward with host_values_ in place of `self`, because the
    // host's functions expect their own interface object.
    r->calls.push_back("integer " + r->Position(value));
    return r->host_values_->ops->GetValueInteger(r->host_values_, value, out);
  }
  static int32_t QV_CALL Length(HostValueInterface* self, HostValue* value, uint32_t* out) {
    RecordingValues* r = Self(self);
    r->calls.push_back("length " + r->Position(value));
    return r->host_values_->ops->GetValueTextLength(r->host_values_, value, out);
  }
  static int32_t QV_CALL Text(HostValueInterface* self, HostValue* value, char* buffer,
                              uint32_t capacity) {
    RecordingValues* r = Self(self);
    r->calls.push_back("text " + r->Position(value));
    r->text_capacities.push_back(capacity);
    // Reports success without asking the host, and writes exactly `capacity` bytes, so whatever
    // terminates the text must lie beyond the capacity that the dispatcher announced.
    if (r->fill_without_nul) {
      std::memset(buffer, 'x', capacity);
      return 0;
    }
    return r->host_values_->ops->GetValueText(r->host_values_, value, buffer, capacity);
  }
  static int32_t QV_CALL ToInteger(HostValueInterface* self, int32_t n, HostValue* out) {
    RecordingValues* r = Self(self);
    r->calls.push_back("to_integer");
    return r->host_values_->ops->IntegerToValue(r->host_values_, n, out);
  }
  static int32_t QV_CALL ToString(HostValueInterface* self, const char* text, HostValue* out) {
    RecordingValues* r = Self(self);
    r->calls.push_back("to_string");
    return r->host_values_->ops->StringToValue(r->host_values_, text, out);
  }
  // The entries are matched to HostValueOps by position, so a change in that struct's order has to
  // be repeated here. Slots left null are neither logged nor forwarded: if the dispatcher comes to
  // use another operation, its slot must be filled first.
  static constexpr HostValueOps kOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, Integer, nullptr, nullptr, Length,
                                        Text,    nullptr, nullptr, nullptr, nullptr, ToInteger,
                                        nullptr, nullptr, ToString};

  Face face_{{&kOps}, this};
  HostValueInterface* host_values_;
  const CallRecord* record_;
};

// ---------------------------------------------------------------------------

class DispatchTest : public testing::Test {
 protected:
  // The live counts are taken as a baseline, so only what a test adds matters. Declaring the
  // functions from the message table lets the host fill up calls written with too few arguments.
  void SetUp() override {
    alloc_test::Reset();
    live_blocks_ = alloc_test::LiveBlocks();
    live_values_ = host_.LiveValues();
    g_seen.clear();
    g_reply = {};
    host_.DeclareFunctions(MessageTable());
  }
  // The test body's locals, prepared calls among them, are already destroyed at this point, so a
  // count above the baseline means that a text buffer, a result handle or a host value was not
  // released. Each test of the fixture gets this check without asking for it.
  void TearDown() override {
    alloc_test::Reset();
    EXPECT_EQ(live_blocks_, alloc_test::LiveBlocks()) << "a memory block was left behind";
    EXPECT_EQ(live_values_, host_.LiveValues()) << "a host value was left behind";
  }

  // Runs one call with the host's values seen through `recording`.
  int32_t CallRecorded(hostsim::PreparedCall& call, RecordingValues& recording) {
    // Works on a copy of the instance, so the host's own keeps its real value interface and later
    // calls through it are not logged. The copy lives only for the length of the call.
    ScriptInstance instance = *host_.script_instance();
    instance.values = recording.get();
    return Call(&instance, call.record());
  }

  hostsim::Host host_;
  // In force from before SetUp until after TearDown. A test may put another ScopedBindings on top
  // of it; when that one goes out of scope, the recording bodies are back.
  dispatch_test::ScopedBindings bindings_{kRecordingBindings};
  int64_t live_blocks_ = 0;
  int64_t live_values_ = 0;
};

// ---------------------------------------------------------------------------

struct IndexCase {
  const char* name;
  uint32_t index;
  int32_t want_status;
  // Separate from the status because index 0 is a success that runs nothing.
  bool runs;
};

// Both edges of the range of functions, 1 to 55, and the values just outside it. The numbers are
// literals, so the last two cases around the upper edge must move when a function is added.
const IndexCase kIndexes[] = {
    {"new_line", 0, kStatusOk, false},
    {"first_function", 1, kStatusOk, true},
    {"last_function", 55, kStatusOk, true},
    {"just_beyond", 56, kStatusUnknownMethod, false},
    {"largest", UINT32_MAX, kStatusUnknownMethod, false},
};

class DispatchIndexTest : public DispatchTest, public testing::WithParamInterface<IndexCase> {};

TEST_P(DispatchIndexTest, StatusAndWhetherAFunctionRuns) {
  const IndexCase& c = GetParam();
  g_reply.integer = 9;  // an integer function that ran would store it
  hostsim::PreparedCall call(host_, c.index, {Arg{7}});
  RecordingValues recording(host_, call.record());
  EXPECT_EQ(c.want_status, CallRecorded(call, recording));
  // Asserted, not expected, because the next check reads g_seen[0].
  ASSERT_EQ(c.runs ? 1u : 0u, g_seen.size());
  if (c.runs) {
    EXPECT_EQ(c.index, g_seen[0].index);
  } else {
    EXPECT_FALSE(call.has_result());
    EXPECT_TRUE(recording.calls.empty()) << "nothing is read or written";
  }
}

INSTANTIATE_TEST_SUITE_P(All, DispatchIndexTest, testing::ValuesIn(kIndexes),
                         [](const auto& info) { return std::string(info.param.name); });

// Argument values are derived from their positions, so a swapped or shifted argument cannot pass.
// For index 46, an integer followed by a text, the call passes 10 and "t2" and the body must
// report 10 and 't2'.
TEST_F(DispatchTest, EveryIndexRunsItsOwnFunctionWithItsArguments) {
  for (uint32_t index = 1; index <= kFunctionCount; ++index) {
    const FunctionSpec* function = FindFunction(index);
    SCOPED_TRACE(std::string(function->name));
    std::vector<Arg> args;
    std::vector<std::string> want;
    for (uint32_t position = 1; position <= function->arguments.size(); ++position) {
      if (function->arguments[position - 1].kind == ArgumentKind::kText) {
        args.emplace_back("t" + std::to_string(position));
        want.push_back("'t" + std::to_string(position) + "'");
      } else {
        args.emplace_back(static_cast<int32_t>(position * 10));
        want.push_back(std::to_string(position * 10));
      }
    }
    g_seen.clear();
    hostsim::PreparedCall call(host_, index, args);
    EXPECT_EQ(kStatusOk, Call(host_.script_instance(), call.record()));
    ASSERT_EQ(1u, g_seen.size());
    EXPECT_EQ(index, g_seen[0].index);
    EXPECT_EQ(want, g_seen[0].arguments);
  }
}

// ---------------------------------------------------------------------------
// Arguments: what the body sees and the order in which the host is asked.

struct ArgumentCase {
  const char* name;
  uint32_t index;
  // As written in the script, possibly fewer than the function declares.
  std::vector<Arg> args;
  // In order of position, with texts in quotes, so that the text '42' and the integer 42 differ.
  std::vector<std::string> want_seen;
  // In the order in which the host is asked, which differs from the order of positions when an
  // integer stands before a text.
  std::vector<std::string> want_calls;
};

// Texts come first in ascending position, each as a length request followed by a copy, and then
// the integers. For index 45 the texts are arguments 2 and 4, so integer 1 is read only after
// "text 4". The login cases end with "to_integer" because a boolean result is stored even when the
// body answers 0; functions without a result, or whose body gives no text handle, add no such
// entry.
const ArgumentCase kArgumentCases[] = {
    {"set_obj_texts_before_integers",
     45,
     {Arg{1}, Arg{"obj-1"}, Arg{80}, Arg{"passed"}, Arg{1}, Arg{0}, Arg{1}, Arg{-1}},
     {"1", "'obj-1'", "80", "'passed'", "1", "0", "1", "-1"},
     {"length 2", "text 2", "length 4", "text 4", "integer 1", "integer 3", "integer 5",
      "integer 6", "integer 7", "integer 8"}},
    {"add_comment_text_before_integer",
     46,
     {Arg{3}, Arg{"well done"}},
     {"3", "'well done'"},
     {"length 2", "text 2", "integer 1"}},
    {"login_texts_ascending",
     53,
     {Arg{"ann"}, Arg{"secret"}, Arg{"L1"}, Arg{"http://cmi/"}},
     {"'ann'", "'secret'", "'L1'", "'http://cmi/'"},
     {"length 1", "text 1", "length 2", "text 2", "length 3", "text 3", "length 4", "text 4",
      "to_integer"}},
    {"objective_index", 25, {Arg{4}}, {"4"}, {"integer 1"}},
    {"no_arguments", 2, {}, {}, {}},
    {"empty_text", 13, {Arg{""}}, {"''"}, {"length 1", "text 1"}},
    {"text_of_an_integer_value", 13, {Arg{42}}, {"'42'"}, {"length 1", "text 1"}},
    // A call written with fewer arguments than declared: the host fills the rest with
    // "" and 0, and every declared argument is read.
    {"set_obj_two_of_eight",
     45,
     {Arg{1}, Arg{"id"}},
     {"1", "'id'", "0", "''", "0", "0", "0", "0"},
     {"length 2", "text 2", "length 4", "text 4", "integer 1", "integer 3", "integer 5",
      "integer 6", "integer 7", "integer 8"}},
    {"login_without_arguments",
     53,
     {},
     {"''", "''", "''", "''"},
     {"length 1", "text 1", "length 2", "text 2", "length 3", "text 3", "length 4", "text 4",
      "to_integer"}},
};

class DispatchArgumentTest : public DispatchTest,
                             public testing::WithParamInterface<ArgumentCase> {};

TEST_P(DispatchArgumentTest, BodySeesDeclaredArgumentsFetchedTextsFirst) {
  const ArgumentCase& c = GetParam();
  hostsim::PreparedCall call(host_, c.index, c.args);
  RecordingValues recording(host_, call.record());
  EXPECT_EQ(kStatusOk, CallRecorded(call, recording));
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ(c.want_seen, g_seen[0].arguments);
  EXPECT_EQ(c.want_calls, recording.calls);
}

INSTANTIATE_TEST_SUITE_P(All, DispatchArgumentTest, testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, RecordWithoutArgumentArrayReadsNothing) {
  hostsim::PreparedCall call(host_, method::kQVAddComment, {Arg{3}, Arg{"well done"}});
  // The index is still valid, so the body runs. Without an array, integers read as 0 and texts as
  // "", and the host is not asked at all.
  call.record()->arguments = nullptr;
  RecordingValues recording(host_, call.record());
  EXPECT_EQ(kStatusOk, CallRecorded(call, recording));
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ((std::vector<std::string>{"0", "''"}), g_seen[0].arguments);
  EXPECT_TRUE(recording.calls.empty());
}

// An array longer than the function declares: only the declared arguments are read.
TEST_F(DispatchTest, ArgumentsBeyondTheDeclaredOnesAreNotRead) {
  host_.DeclareFunctions("");  // the host passes the arguments as written
  hostsim::PreparedCall call(host_, method::kQVSetScore, {Arg{5}, Arg{6}});
  RecordingValues recording(host_, call.record());
  EXPECT_EQ(kStatusOk, CallRecorded(call, recording));
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ(std::vector<std::string>{"5"}, g_seen[0].arguments);
  // Had the second argument been read, it would be logged as "integer ?", because Position() looks
  // only among the declared arguments, here one.
  EXPECT_EQ(std::vector<std::string>{"integer 1"}, recording.calls);
}

// The host's own word after the result is no argument count: whatever it holds, every
// declared argument is read.
struct HostWordCase {
  const char* name;
  uint32_t host_word;
};

// Index 45 declares eight arguments, so 0, 1 and 3 would cut the list short if the word were taken
// for a count, and the two large values would run past its end.
const HostWordCase kHostWords[] = {
    {"zero", 0},
    {"one", 1},
    {"fewer_than_declared", 3},
    {"far_beyond", hostsim::kHostPrivateWord},
    {"largest", UINT32_MAX},
};

class DispatchHostWordTest : public DispatchTest,
                             public testing::WithParamInterface<HostWordCase> {};

TEST_P(DispatchHostWordTest, EveryDeclaredArgumentIsRead) {
  hostsim::PreparedCall call(
      host_, 45, {Arg{2}, Arg{"obj-2"}, Arg{70}, Arg{"failed"}, Arg{1}, Arg{1}, Arg{0}, Arg{1}});
  call.record()->host_private = GetParam().host_word;
  RecordingValues recording(host_, call.record());
  EXPECT_EQ(kStatusOk, CallRecorded(call, recording));
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ((std::vector<std::string>{"2", "'obj-2'", "70", "'failed'", "1", "1", "0", "1"}),
            g_seen[0].arguments);
  // Two texts at two requests each, plus six integers.
  EXPECT_EQ(10u, recording.calls.size());
}

INSTANTIATE_TEST_SUITE_P(All, DispatchHostWordTest, testing::ValuesIn(kHostWords),
                         [](const auto& info) { return std::string(info.param.name); });

// A text argument's buffer holds the text, its NUL and one more zero byte. The body
// reads the first g_read_size bytes of it (under ASan, a shorter buffer fails here).
size_t g_read_size = 0;
std::string g_text_bytes;
FunctionResult KeepTextBytes(const Arguments& arguments) {
  // Copies by count, so the zero bytes after the text are kept; a copy that stopped at the first
  // NUL could not show them.
  g_text_bytes.assign(arguments.text(1), g_read_size);
  return NoResult();
}
const Binding kTextBytesBinding[] = {{13, KeepTextBytes}};

struct BufferCase {
  const char* name;
  const char* text;
  bool host_fills_without_nul;
  std::string want_bytes;
  // What the host is told it may fill: one byte less than the buffer holds.
  uint32_t want_capacity;
};

// "abc" has length 3, so the buffer is 5 bytes and the host is offered 4. When the host fills all
// 4 with 'x', the fifth byte is still zero and the body sees "xxxx". The expected strings are
// built with explicit lengths because they contain NULs.
const BufferCase kBuffers[] = {
    {"empty_text_in_two_bytes", "", false, std::string(2, '\0'), 1},
    {"text_length_plus_two", "abc", false, std::string("abc\0\0", 5), 4},
    // The spare byte keeps the text terminated even when the host fills the whole
    // capacity it was given.
    {"host_without_nul_stays_bounded", "abc", true, std::string("xxxx\0", 5), 4},
};

class DispatchBufferTest : public DispatchTest, public testing::WithParamInterface<BufferCase> {};

TEST_P(DispatchBufferTest, TextBufferIsLengthPlusTwo) {
  const BufferCase& c = GetParam();
  dispatch_test::ScopedBindings bindings(kTextBytesBinding);
  g_text_bytes.clear();
  // Must be set before the call, since the body reads this many bytes from its argument.
  g_read_size = c.want_bytes.size();
  hostsim::PreparedCall call(host_, method::kQVSetLocation, {Arg{c.text}});
  RecordingValues recording(host_, call.record());
  recording.fill_without_nul = c.host_fills_without_nul;
  EXPECT_EQ(kStatusOk, CallRecorded(call, recording));
  EXPECT_EQ(std::vector<uint32_t>{c.want_capacity}, recording.text_capacities);
  EXPECT_EQ(c.want_bytes, g_text_bytes);
}

INSTANTIATE_TEST_SUITE_P(All, DispatchBufferTest, testing::ValuesIn(kBuffers),
                         [](const auto& info) { return std::string(info.param.name); });

struct ConversionFailureCase {
  const char* name;
  uint32_t index;
  Arg arg;
  const char* failing_op;
  std::string want_seen;
};

// Fetching a text takes two host operations, and a failure of either must give the same empty
// text. The arguments are neither empty nor zero, so a default cannot be mistaken for the real
// value.
const ConversionFailureCase kConversionFailures[] = {
    {"text_length", 13, Arg{"abc"}, "GetValueTextLength", "''"},
    {"text_copy", 13, Arg{"abc"}, "GetValueText", "''"},
    {"integer", 15, Arg{42}, "GetValueInteger", "0"},
};

class DispatchConversionFailureTest : public DispatchTest,
                                      public testing::WithParamInterface<ConversionFailureCase> {};

// A refused conversion does not stop the call: the body runs with the default in place of the
// argument and the status stays kStatusOk. Running out of memory is handled differently, as the
// cases after these show.
TEST_P(DispatchConversionFailureTest, FailedConversionGivesEmptyTextOrZero) {
  const ConversionFailureCase& c = GetParam();
  host_.Fail(c.failing_op, "", 5);
  hostsim::PreparedCall call(host_, c.index, {c.arg});
  EXPECT_EQ(kStatusOk, Call(host_.script_instance(), call.record()));
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ(std::vector<std::string>{c.want_seen}, g_seen[0].arguments);
}

INSTANTIATE_TEST_SUITE_P(All, DispatchConversionFailureTest, testing::ValuesIn(kConversionFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// No memory for a text argument: the body is skipped, the result stays, and nothing
// after the failing argument is fetched.

struct NoMemoryCase {
  const char* name;
  uint32_t index;
  std::vector<Arg> args;
  int64_t failing_allocation;  // counted from the start of the call
  std::vector<std::string> want_calls;
};

const std::vector<Arg> kSetObjArgs = {Arg{1}, Arg{"obj-1"}, Arg{80}, Arg{"passed"},
                                      Arg{1}, Arg{0},       Arg{1},  Arg{0}};
const std::vector<Arg> kLoginArgs = {Arg{"ann"}, Arg{"secret"}, Arg{"L1"}, Arg{"http://cmi/"}};

// Each text takes one allocation, made between its length request and its copy, so the number is
// the rank among the texts: argument 4 of index 45 is the second text, hence 2. The log then stops
// at "length 4", with neither its copy nor the integers. An empty text needs a buffer too.
const NoMemoryCase kNoMemory[] = {
    {"set_obj_second_argument", 45, kSetObjArgs, 1, {"length 2"}},
    {"set_obj_fourth_argument", 45, kSetObjArgs, 2, {"length 2", "text 2", "length 4"}},
    {"login_last_argument",
     53,
     kLoginArgs,
     4,
     {"length 1", "text 1", "length 2", "text 2", "length 3", "text 3", "length 4"}},
    {"empty_text_also_needs_memory", 13, {Arg{""}}, 1, {"length 1"}},
};

class DispatchNoMemoryTest : public DispatchTest,
                             public testing::WithParamInterface<NoMemoryCase> {};

TEST_P(DispatchNoMemoryTest, SkipsTheBodyAndLeavesTheResult) {
  const NoMemoryCase& c = GetParam();
  g_reply.integer = 1;  // QVLogin's body would store true
  hostsim::PreparedCall call(host_, c.index, c.args);
  RecordingValues recording(host_, call.record());
  // Armed only once the call is prepared, so that the count starts with the dispatcher's own
  // allocations. Buffers already filled for earlier texts, three in the last login case, must
  // still be released, which TearDown checks.
  alloc_test::FailAllocation(c.failing_allocation);
  EXPECT_EQ(kStatusOk, CallRecorded(call, recording));
  EXPECT_TRUE(g_seen.empty());
  EXPECT_FALSE(call.has_result());
  EXPECT_EQ(c.want_calls, recording.calls);
}

INSTANTIATE_TEST_SUITE_P(All, DispatchNoMemoryTest, testing::ValuesIn(kNoMemory),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Results.

struct ResultCase {
  const char* name;
  uint32_t index;
  std::vector<Arg> args;
  Reply reply;
  const char* failing_op;  // a host conversion told to fail, or null
  std::optional<int32_t> want_integer;
  std::optional<std::string> want_text;  // with neither: the result stays untouched
};

// Booleans are reduced to 0 or 1, so 7 and -1 both store 1, while integers keep their value and
// sign. Index 13 returns nothing, so its 7 and its text are dropped, yet the text's handle must
// still be freed. When the host refuses a conversion, the body has already run and the result
// simply stays as it was.
const ResultCase kResults[] = {
    {"boolean_seven_is_one", 11, {}, {7, nullptr}, nullptr, 1, std::nullopt},
    {"boolean_negative_is_one", 11, {}, {-1, nullptr}, nullptr, 1, std::nullopt},
    {"boolean_zero", 11, {}, {0, nullptr}, nullptr, 0, std::nullopt},
    {"integer_kept", 5, {}, {7, nullptr}, nullptr, 7, std::nullopt},
    {"integer_negative_kept", 5, {}, {-5, nullptr}, nullptr, -5, std::nullopt},
    {"integer_zero_stored", 55, {}, {0, nullptr}, nullptr, 0, std::nullopt},
    {"text", 1, {}, {0, "S-1001"}, nullptr, std::nullopt, "S-1001"},
    {"empty_text", 25, {Arg{1}}, {0, ""}, nullptr, std::nullopt, ""},
    {"no_handle_leaves_result", 1, {}, {0, nullptr}, nullptr, std::nullopt, std::nullopt},
    {"no_result_kind_ignores_reply",
     13,
     {Arg{"x"}},
     {7, "ignored"},
     nullptr,
     std::nullopt,
     std::nullopt},
    {"text_refused_by_host", 1, {}, {0, "S-1001"}, "StringToValue", {}, std::nullopt},
    {"integer_refused_by_host", 5, {}, {7, nullptr}, "IntegerToValue", {}, std::nullopt},
};

class DispatchResultTest : public DispatchTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(DispatchResultTest, StoresResultByTheFunctionsKind) {
  const ResultCase& c = GetParam();
  g_reply = c.reply;
  if (c.failing_op != nullptr) host_.Fail(c.failing_op, "", 5);
  hostsim::PreparedCall call(host_, c.index, c.args);
  EXPECT_EQ(kStatusOk, Call(host_.script_instance(), call.record()));
  ASSERT_EQ(1u, g_seen.size());
  // Tests whether a value is expected, not whether it is nonzero, so the cases that want 0 still
  // check that a 0 was stored.
  if (c.want_integer) {
    EXPECT_EQ(c.want_integer, call.result_integer());
  } else if (c.want_text) {
    EXPECT_EQ(c.want_text, call.result_text());
  } else {
    EXPECT_FALSE(call.has_result());
  }
}

INSTANTIATE_TEST_SUITE_P(All, DispatchResultTest, testing::ValuesIn(kResults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, SetTextResultFreesItsHandle) {
  hostsim::PreparedCall call(host_, method::kQVGetUserID, {});
  // Counted after the call is prepared and before the handle is made, so equality afterwards means
  // that SetTextResult released the handle it was given.
  const int64_t live = alloc_test::LiveBlocks();
  SetTextResult(*host_.script_instance(), *call.record(), MemFromText("abc"));
  EXPECT_EQ(live, alloc_test::LiveBlocks());
  EXPECT_EQ("abc", call.result_text());

  hostsim::PreparedCall untouched(host_, method::kQVGetUserID, {});
  // A null handle is allowed and means that there is no text to store.
  SetTextResult(*host_.script_instance(), *untouched.record(), nullptr);
  EXPECT_FALSE(untouched.has_result());
}

// ---------------------------------------------------------------------------
// What runs nothing.

TEST_F(DispatchTest, WithoutInstanceOrValueInterfaceNothingRuns) {
  // Nonzero, so that a body run by mistake would leave a visible result.
  g_reply.integer = 1;
  hostsim::PreparedCall call(host_, method::kQVIsCompleted, {});
  EXPECT_EQ(kStatusOk, Call(nullptr, call.record()));
  ScriptInstance without_values = *host_.script_instance();
  without_values.values = nullptr;
  EXPECT_EQ(kStatusOk, Call(&without_values, call.record()));
  EXPECT_TRUE(g_seen.empty());
  EXPECT_FALSE(call.has_result());
  // Without a record there is no index to look up, so this counts as an unknown method, whereas a
  // missing instance or value interface is a quiet success.
  EXPECT_EQ(kStatusUnknownMethod, Call(host_.script_instance(), nullptr));
}

TEST_F(DispatchTest, IndexWithoutBodyRunsNothing) {
  g_reply.integer = 1;
  {
    // An empty list leaves every index without a body. The index itself is still a known one, so
    // the status is kStatusOk, and the host is asked for nothing. The inner scope ends the
    // override before the second half of the test.
    dispatch_test::ScopedBindings nothing_bound(std::span<const Binding>{});
    hostsim::PreparedCall call(host_, method::kQVGetScore, {});
    RecordingValues recording(host_, call.record());
    EXPECT_EQ(kStatusOk, CallRecorded(call, recording));
    EXPECT_FALSE(call.has_result());
    EXPECT_TRUE(recording.calls.empty());
  }
  EXPECT_TRUE(g_seen.empty());
  hostsim::PreparedCall call(host_, method::kQVGetScore, {});
  EXPECT_EQ(kStatusOk, Call(host_.script_instance(), call.record()));
  EXPECT_EQ(1u, g_seen.size()) << "the earlier bindings are back";
}

// ---------------------------------------------------------------------------
// BodyOf: plain functions as bodies.

std::vector<std::string> g_received;

// Mixes integers and texts so that the adapter has to place them by position, although the
// dispatcher fetches the texts first.
void TakeObjective(int32_t index, const char* id, int32_t score, const char* status,
                   int32_t started, int32_t completed, int32_t passed, int32_t failed) {
  g_received = {std::to_string(index),   id,
                std::to_string(score),   status,
                std::to_string(started), std::to_string(completed),
                std::to_string(passed),  std::to_string(failed)};
}
// Takes its texts as string views and returns bool, where the function above uses C strings and
// returns nothing. The views are copied into strings because g_received is read after the call has
// ended.
bool TakeLogin(std::string_view name, std::string_view password, std::string_view lesson,
               std::string_view url) {
  g_received = {std::string(name), std::string(password), std::string(lesson), std::string(url)};
  return true;
}
// Ownership of the new handle passes to the caller, and the leak check in TearDown covers its
// release.
MemHandle GiveStudentId() { return MemFromText("S-7"); }
int32_t GiveScore() { return -3; }

// One function for each supported return type seen here: void, bool, MemHandle and int32_t. The
// parameters of each must agree in number and kind with what its index declares.
const Binding kAdapted[] = {
    {45, BodyOf<TakeObjective>},
    {53, BodyOf<TakeLogin>},
    {1, BodyOf<GiveStudentId>},
    {5, BodyOf<GiveScore>},
};

struct AdaptedCase {
  const char* name;
  uint32_t index;
  std::vector<Arg> args;
  std::vector<std::string> want_received;
  std::optional<int32_t> want_integer;
  std::optional<std::string> want_text;
};

// An empty {} in the last two places means that no such result is expected; with both empty, as
// for the void function, the result must stay untouched.
const AdaptedCase kAdaptedCases[] = {
    {"parameters_by_position",
     45,
     {Arg{2}, Arg{"obj-2"}, Arg{75}, Arg{"c"}, Arg{1}, Arg{1}, Arg{0}, Arg{0}},
     {"2", "obj-2", "75", "c", "1", "1", "0", "0"},
     {},
     {}},
    {"string_views_and_boolean", 53, kLoginArgs, {"ann", "secret", "L1", "http://cmi/"}, 1, {}},
    {"handle_as_text", 1, {}, {}, {}, "S-7"},
    {"integer", 5, {}, {}, -3, {}},
};

class BodyOfTest : public DispatchTest, public testing::WithParamInterface<AdaptedCase> {};

TEST_P(BodyOfTest, AdaptsPlainFunctions) {
  const AdaptedCase& c = GetParam();
  dispatch_test::ScopedBindings bindings(kAdapted);
  // Functions without parameters never write to g_received, so values left by an earlier case
  // would otherwise fail the comparison.
  g_received.clear();
  hostsim::PreparedCall call(host_, c.index, c.args);
  EXPECT_EQ(kStatusOk, Call(host_.script_instance(), call.record()));
  EXPECT_EQ(c.want_received, g_received);
  if (c.want_integer) {
    EXPECT_EQ(c.want_integer, call.result_integer());
  } else if (c.want_text) {
    EXPECT_EQ(c.want_text, call.result_text());
  } else {
    EXPECT_FALSE(call.has_result());
  }
}

INSTANTIATE_TEST_SUITE_P(All, BodyOfTest, testing::ValuesIn(kAdaptedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The one list of bodies: a body for every index, in index order.

TEST(FunctionBodiesTest, BindsEveryIndexInOrder) {
  // Uses no fixture, so no recording bodies are involved and this is the plug-in's real list. The
  // entry at position 44 must carry index 45, for example; a missing, doubled or misplaced entry
  // breaks that match.
  const std::span<const Binding> bodies = FunctionBodies();
  ASSERT_EQ(kFunctionCount, bodies.size());
  for (uint32_t at = 0; at < bodies.size(); ++at) {
    EXPECT_EQ(at + 1, bodies[at].index);
    EXPECT_NE(nullptr, bodies[at].body) << bodies[at].index;
  }
}

}  // namespace
}  // namespace qv
