// The built libqvint.so, loaded and driven through its exports as the host does.
#include "hostsim/plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/calls.h"
#include "hostsim/hostsim.h"
#include "hostsim/scripted_cmi.h"
#include "script/function_table.h"
#include "script/method_index.h"
#include "support/scoped_windows_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using hostsim::Arg;
using hostsim::Plugin;
using hostsim::PreparedCall;

using method::kQVFinish;
using method::kQVGetLastError;
using method::kQVGetScore;
using method::kQVGetUserID;
using method::kQVGetUserName;
using method::kQVInitialize;
using method::kQVLogout;
using method::kQVReadComplete;
using method::kQVSetLocation;
using method::kQVSetScore;

// An ID that the plug-in does not know, either as a class or as an interface.
const Guid kUnknownId = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// Reads in binary, so the comparisons see the CR LF pairs as written. A file that cannot be opened
// gives an empty string, which then fails the comparison in the test.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A loaded plug-in with a Windows directory of its own.
class PluginTest : public testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs, so TearDown has to cope
  // with a plug-in that was never loaded.
  void SetUp() override {
    ASSERT_FALSE(windir_.empty());
    std::string error;
    plugin_ = Plugin::Load(host_, QV_PLUGIN_PATH, &error);
    ASSERT_NE(nullptr, plugin_) << error;
    host_.DeclareFunctions(MessageTable());
  }
  void TearDown() override {
    if (plugin_ != nullptr) {
      // The session belongs to the library: end it, so that the next test starts anew.
      plugin_->Proc(nullptr, 9);
      plugin_.reset();
    }
  }

  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before the plug-in looks for it. Binary mode keeps the CR LF pairs unchanged.
  void WriteParamFile(const std::string& text) {
    std::ofstream(windir_ / "PARAM.CMI", std::ios::binary) << text;
  }

  // Uses EXPECT because the fatal ASSERT macros work only in functions that return void; a bad
  // status is recorded and the test goes on with the object it got.
  Plugin::ScriptObject Open() {
    int32_t status = -1;
    Plugin::ScriptObject object = plugin_->OpenScriptObject(&status);
    EXPECT_EQ(0, status);
    return object;
  }

  // One script call through the ScriptInterface; the call keeps the result values.
  std::unique_ptr<PreparedCall> Run(const Plugin::ScriptObject& object, uint32_t index,
                                    const std::vector<Arg>& args = {}) {
    // The result values live in the call, so the caller must keep the returned pointer for as long
    // as it reads them.
    auto call = std::make_unique<PreparedCall>(host_, index, args);
    EXPECT_EQ(0, Plugin::Call(object.script, call->record())) << "index " << index;
    return call;
  }
  std::optional<std::string> Text(const Plugin::ScriptObject& object, uint32_t index,
                                  const std::vector<Arg>& args = {}) {
    // The call is destroyed at the end of this statement, so the text leaves as a value of its
    // own. An empty optional means the call gave no text, which is different from an empty string.
    return Run(object, index, args)->result_text();
  }
  std::optional<int32_t> Integer(const Plugin::ScriptObject& object, uint32_t index,
                                 const std::vector<Arg>& args = {}) {
    return Run(object, index, args)->result_integer();
  }

  qv::test_support::ScopedWindowsDir windows_dir_;
  // Bound to a path inside windows_dir_, so it has to be declared after it. In the same way
  // plugin_ comes after host_: members are destroyed in reverse order, so the library goes before
  // the host it was loaded with.
  const fs::path& windir_ = windows_dir_.path();
  hostsim::Host host_;
  std::unique_ptr<Plugin> plugin_;
};

TEST_F(PluginTest, ClassTableHasFourEntriesAndTerminatorIn200Bytes) {
  const hostsim::ClassTable table = plugin_->GetClassTable();
  ASSERT_EQ(0, table.status);
  // Five records of 40 bytes each, the four entries and the terminator, make 200.
  EXPECT_EQ(200u, table.block_size);
  ASSERT_EQ(4u, table.entries.size());
  struct Want {
    const Guid* first;
    const Guid* second;
    uint32_t last;
  };
  // Each class has two rows, first its class factory and then its own interface. The last word is
  // 1 in the factory rows and the class version in the interface rows.
  const Want want[] = {{&kRegistrationClassId, &kClassFactoryId, 1},
                       {&kRegistrationClassId, &kRegistrationInterfaceId, kClassVersion},
                       {&kScriptClassId, &kClassFactoryId, 1},
                       {&kScriptClassId, &kScriptInterfaceId, kClassVersion}};
  for (size_t i = 0; i < 4; ++i) {
    const ClassTableEntry& entry = table.entries[i];
    EXPECT_TRUE(SameGuid(*want[i].first, entry.id)) << i;
    EXPECT_EQ(kClassVersion, entry.version) << i;
    EXPECT_TRUE(SameGuid(*want[i].second, entry.second_id)) << i;
    EXPECT_EQ(want[i].last, entry.last_word) << i;
  }
  const Guid zero{};
  EXPECT_TRUE(SameGuid(zero, table.terminator.id));
  EXPECT_TRUE(SameGuid(zero, table.terminator.second_id));
  // The block that carried the table has already gone back to the host's allocator by this point.
  EXPECT_EQ(0, host_.LiveBlocks());
}

TEST_F(PluginTest, ClassTableWithoutMemory) {
  // The host refuses the block for the table, and the plug-in has to answer with a status of its
  // own.
  host_.Fail("Allocate", "", 0, 1);
  EXPECT_EQ(kStatusNoMemory, plugin_->GetClassTable().status);
}

TEST_F(PluginTest, ClassForms) {
  const hostsim::ClassForm script = plugin_->GetClassForm(kScriptClassId);
  const hostsim::ClassForm registration = plugin_->GetClassForm(kRegistrationClassId);
  const hostsim::ClassForm unknown = plugin_->GetClassForm(kUnknownId);
  EXPECT_EQ(0, script.status);
  EXPECT_EQ(0, registration.status);
  // 44 and 24 bytes in the 32-bit layout of the host; wider with 64-bit pointers.
  EXPECT_EQ(sizeof(ScriptInstance), script.instance_size);
  EXPECT_EQ(sizeof(InstanceHeader), registration.instance_size);
  EXPECT_NE(nullptr, script.create);
  // Each class has its own create function, since the two instances differ in size and content.
  EXPECT_NE(script.create, registration.create);
  // For an unknown class the whole form is empty, not just the status: size 0 and no functions, so
  // the host has nothing it could call.
  EXPECT_EQ(kStatusNoClass, unknown.status);
  EXPECT_EQ(0u, unknown.instance_size);
  EXPECT_EQ(nullptr, unknown.create);
  EXPECT_EQ(nullptr, unknown.destroy);
}

TEST_F(PluginTest, InterfacesOfBothClassesAndTheWrongOne) {
  hostsim::PluginInstance* registration = plugin_->CreateInstance(kRegistrationClassId);
  hostsim::PluginInstance* script = plugin_->CreateInstance(kScriptClassId);
  ASSERT_NE(nullptr, registration);
  ASSERT_NE(nullptr, script);
  void* out = nullptr;
  ASSERT_EQ(0, plugin_->GetInterface(registration, kRegistrationInterfaceId, &out));
  ASSERT_NE(nullptr, out);
  // The interface came with a reference that belongs to the caller. It is given back before out is
  // used again, because an interface object still alive would make CanUnloadNow refuse at the end.
  Plugin::Release(static_cast<InterfaceObject*>(out));
  ASSERT_EQ(0, plugin_->GetInterface(script, kScriptInterfaceId, &out));
  ASSERT_NE(nullptr, out);
  Plugin::Release(static_cast<InterfaceObject*>(out));
  // out still holds the pointer released above, so it is cleared first; the null check after the
  // refused request then means something.
  out = nullptr;
  EXPECT_EQ(kStatusNoInterface, plugin_->GetInterface(script, kRegistrationInterfaceId, &out));
  EXPECT_EQ(nullptr, out);
  // The right interface ID is not enough when the ID passed before it is unknown; the request is
  // still refused.
  EXPECT_EQ(kStatusNoInterface,
            plugin_->GetInterface(script, kUnknownId, kScriptInterfaceId, &out));
  EXPECT_EQ(kStatusNoClass, plugin_->GetClassObject());
  plugin_->DestroyInstance(script);
  plugin_->DestroyInstance(registration);
  EXPECT_EQ(0, plugin_->CanUnloadNow());
}

TEST_F(PluginTest, ReferencesAndUnloading) {
  hostsim::PluginInstance* instance = plugin_->CreateInstance(kScriptClassId);
  ASSERT_NE(nullptr, instance);
  // Creation may take references of its own, so the counts are compared as differences from this
  // reading.
  const hostsim::References before = plugin_->InstanceReferences(instance);
  void* out = nullptr;
  ASSERT_EQ(0, plugin_->GetInterface(instance, kScriptInterfaceId, &out));
  auto* object = static_cast<InterfaceObject*>(out);
  EXPECT_EQ(kStatusObjectsAlive, plugin_->CanUnloadNow());
  // The interface object starts with one reference from GetInterface, so the count goes 1, 2, 1,
  // 0, and it is gone after the second Release.
  EXPECT_EQ(2u, Plugin::AddRef(object));
  EXPECT_EQ(1u, Plugin::Release(object));
  EXPECT_EQ(kStatusObjectsAlive, plugin_->CanUnloadNow());
  EXPECT_EQ(0u, Plugin::Release(object));
  // The instance still exists here, yet unloading is allowed: interface objects hold the library,
  // an instance alone does not.
  EXPECT_EQ(0, plugin_->CanUnloadNow());
  const hostsim::References after = plugin_->InstanceReferences(instance);
  // The references taken on the instance must balance: three added and three released over the
  // life of the interface object. An uneven pair would mean a leak or a release too many.
  EXPECT_EQ(3, after.added - before.added);
  EXPECT_EQ(3, after.released - before.released);
  plugin_->DestroyInstance(instance);
  EXPECT_EQ(0, host_.LiveBlocks());
}

TEST_F(PluginTest, CreationWithAHostInterfaceRefused) {
  constexpr int32_t kRefused = static_cast<int32_t>(0x80004002u);
  // Refuses one host interface part of the way through creation, so the instance is left partly
  // filled.
  host_.Fail("QueryService", "values", kRefused, 1);
  int32_t status = 0;
  hostsim::PluginInstance* instance = plugin_->CreateInstance(kScriptClassId, &status);
  // Creation gives both the instance and the refusal status. The interface obtained before the
  // refusal stays in place, and the later ones are null.
  ASSERT_NE(nullptr, instance);
  EXPECT_EQ(kRefused, status);
  ASSERT_NE(nullptr, instance->script());
  EXPECT_NE(nullptr, instance->script()->app_info);
  EXPECT_EQ(nullptr, instance->script()->values);
  EXPECT_EQ(nullptr, instance->script()->variables);
  // Destroying must release just what was obtained and skip the null members; the loop below
  // checks that no reference to a host interface is left or released twice.
  plugin_->DestroyInstance(instance);
  for (const char* name : {"app_info", "values", "held", "variables_provider", "variables"}) {
    EXPECT_EQ(0, host_.InterfaceReferences(name).held()) << name;
  }
}

TEST_F(PluginTest, RegisterPutsTheMessageTable) {
  ASSERT_EQ(0, plugin_->Register());
  ASSERT_EQ(1u, host_.attribute_entries().size());
  const hostsim::AttributeEntry& entry = host_.attribute_entries()[0];
  EXPECT_EQ(9, entry.kind);
  EXPECT_EQ(0, entry.size);
  EXPECT_EQ("msgTable", entry.key);
  EXPECT_EQ(std::string(MessageTable()), entry.data);
  // Registering leaves no object of the plug-in alive.
  EXPECT_EQ(0, plugin_->CanUnloadNow());
}

TEST_F(PluginTest, RegisterWithTheStoreRefused) {
  constexpr int32_t kRefused = static_cast<int32_t>(0x80040154u);
  host_.Fail("GetAttributeStore", "", kRefused);
  // The host's status comes back unchanged, with no entry written and no message shown to the
  // user.
  EXPECT_EQ(kRefused, plugin_->Register());
  EXPECT_TRUE(host_.attribute_entries().empty());
  EXPECT_TRUE(host_.message_boxes().empty());
}

// Line N of the registered message table, the catalogue's N-th name and the function
// that method index N runs are one function, for every N.
TEST_F(PluginTest, MessageTableCatalogueAndDispatchAgree) {
  ASSERT_EQ(0, plugin_->Register());
  const std::optional<std::string> registered = plugin_->MessageTable();
  ASSERT_TRUE(registered.has_value());
  std::vector<std::string> lines;
  std::istringstream text(*registered);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // Two heading lines come before the functions, so index N is on lines[N + 1] and at catalogue[N
  // - 1]: index 1 uses lines[2] and catalogue[0].
  ASSERT_EQ(kFunctionCount + 2, lines.size());
  EXPECT_EQ("plux QVInt", lines[0]);
  EXPECT_EQ("new object me", lines[1]);

  std::vector<std::string> catalogue;
  const std::string list = CatalogueNameList();
  // The names lie one after another, each ended by a NUL, and an empty name ends the list. For two
  // names a and b the loop starts at 0 and 2 and stops at the extra NUL at 4.
  for (size_t at = 0; at < list.size() && list[at] != '\0';) {
    const size_t end = list.find('\0', at);
    catalogue.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(kFunctionCount, catalogue.size());

  // A Lan session with no input: every function runs on empty data.
  host_.SetLaunchUrl("file:///lessons/start.htm");
  Plugin::ScriptObject object = Open();
  for (uint32_t index = 1; index <= kFunctionCount; ++index) {
    const FunctionSpec* function = FindFunction(index);
    ASSERT_NE(nullptr, function);
    const std::string& line = lines[index + 1];
    // The name starts at the third character and runs to the next space. In a line such as "x Name
    // rest" the space is found at 6, so four characters are taken from position 2.
    const std::string named = line.substr(2, line.find(' ', 2) - 2);
    EXPECT_EQ(function->name, named) << "message-table line of index " << index;
    EXPECT_EQ(function->name, catalogue[index - 1]) << "catalogue name of index " << index;
    std::string record_name(function->name);
    for (char& ch : record_name) ch = static_cast<char>(std::toupper(ch));
    // The second character of the catalogue record is the letter for the result kind. The
    // upper-case name serves only to label a failure.
    EXPECT_EQ(static_cast<char>(CatalogueLetter(function->result)), CatalogueRecord(index)[1])
        << record_name;

    // The dispatched function answers with the kind of result its line promises.
    std::vector<Arg> args;
    // Builds arguments of the kinds the function declares, so that a call cannot fail merely
    // because of a wrong number or type.
    for (const ArgumentSpec& argument : function->arguments) {
      if (argument.kind == ArgumentKind::kText) {
        args.emplace_back(std::string("x"));
      } else {
        args.emplace_back(int32_t{1});
      }
    }
    const std::unique_ptr<PreparedCall> call = Run(object, index, args);
    switch (function->result) {
      case ResultKind::kNone:
        EXPECT_FALSE(call->has_result()) << function->name;
        break;
      // A Boolean comes back as an integer, so its range is checked too: any value but 0 or 1
      // breaks the promise of the table.
      case ResultKind::kBoolean: {
        const std::optional<int32_t> answer = call->result_integer();
        ASSERT_TRUE(answer.has_value()) << function->name;
        EXPECT_TRUE(*answer == 0 || *answer == 1) << function->name;
        break;
      }
      case ResultKind::kInteger:
        EXPECT_TRUE(call->result_integer().has_value()) << function->name;
        break;
      case ResultKind::kText:
        // A text function may give no result at all on the empty data of this session; if it gives
        // one, it must be text.
        if (call->has_result()) {
          EXPECT_TRUE(call->result_text().has_value()) << function->name;
        }
        break;
    }
  }
  // The first index past the end must be refused with a status, which pins down the upper limit of
  // the dispatch.
  PreparedCall beyond(host_, kFunctionCount + 1, {});
  EXPECT_EQ(kStatusUnknownMethod, Plugin::Call(object.script, beyond.record()));
  plugin_->CloseScriptObject(object);
}

struct HostKindCase {
  const char* name;
  // What the host answers when asked about itself; an empty optional stands for information the
  // host cannot give.
  std::optional<std::string> kind;
  std::optional<std::string> product;
  std::optional<std::string> version;
  bool web;  // whether a Web launch runs in Web mode
};

// Failures name the row.
void PrintTo(const HostKindCase& c, std::ostream* os) { *os << c.name; }

// Versions 4.0.10 and 10.0 are refused although they are higher numbers than the accepted 4.0.3.
// They sort below it only when compared as text, since 1 comes before 3 and before 4, so a numeric
// comparison would break these rows. A missing version does not rule out Web mode.
const HostKindCase kHostKinds[] = {
    {"korimbo_4_0_3", "KorimboApp", "Korimbo", "4.0.3", true},
    {"korimbo_4_1", "KorimboApp", "Korimbo", "4.1", true},
    {"kind_korim", "Korim", "Korimbo", "4.0.3", false},
    {"other_product", "KorimboApp", "Pictura", "4.0.3", false},
    {"version_4_0_10", "KorimboApp", "Korimbo", "4.0.10", false},
    {"version_10_0", "KorimboApp", "Korimbo", "10.0", false},
    {"version_unavailable", "KorimboApp", "Korimbo", std::nullopt, true},
};

class PluginHostCheckTest : public PluginTest, public testing::WithParamInterface<HostKindCase> {};

TEST_P(PluginHostCheckTest, DecidesWhetherAWebLaunchRunsInWebMode) {
  const HostKindCase& c = GetParam();
  host_.SetAppInfo(1, c.kind);
  host_.SetAppInfo(5, c.product);
  host_.SetAppInfo(6, c.version);
  host_.SetLaunchUrl(
      "http://cmi.example/lesson/start.htm?AICC_SID=S1&AICC_URL=http%3A//cmi.example/"
      "scripts/qvcgi.exe");
  hostsim::ScriptedCmi cmi(host_);
  cmi.QueueReply(hostsim::ScriptedCmi::OkReply("aicc_data=\r\n[Core]\r\nStudent_ID=S-17\r\n"));
  Plugin::ScriptObject object = Open();
  // Starting succeeds in either mode, so the result says nothing about which one was chosen. The
  // number of requests does: Web mode fetches its parameters with one request, otherwise the
  // queued reply stays unused.
  EXPECT_EQ(1, Integer(object, kQVInitialize));
  EXPECT_EQ(c.web ? 1u : 0u, cmi.requests().size());
  plugin_->CloseScriptObject(object);
}

INSTANTIATE_TEST_SUITE_P(All, PluginHostCheckTest, testing::ValuesIn(kHostKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginTest, WholeLanLesson) {
  const fs::path output = windir_ / "results.cbt";
  // Output_file sends the results to a path of the test's choice. The score of 55 differs from the
  // 80 set later, so a value read can be told from a value written.
  WriteParamFile(
      "[Core]\r\nStudent_ID=S-17\r\nStudent_Name=Doe, Jane\r\nScore=55\r\n"
      "Output_file=" +
      output.string() + "\r\n");
  host_.SetLaunchUrl("file:///lessons/start.htm");
  Plugin::ScriptObject object = Open();

  EXPECT_EQ(1, Integer(object, kQVInitialize));
  EXPECT_EQ("S-17", Text(object, kQVGetUserID));
  EXPECT_EQ("Doe, Jane", Text(object, kQVGetUserName));
  EXPECT_EQ(55, Integer(object, kQVGetScore));
  Run(object, kQVSetScore, {int32_t{80}});
  Run(object, kQVSetLocation, {std::string("page 7")});
  Run(object, kQVReadComplete);
  // QVReadComplete removes the parameter file. The output path was named only in that file, so the
  // session has to remember it for later writes.
  EXPECT_FALSE(fs::exists(windir_ / "PARAM.CMI"));
  EXPECT_EQ(0, Integer(object, kQVGetLastError));
  EXPECT_EQ(1, Integer(object, kQVLogout));

  // The output holds only what the lesson set, in the order it was set; the student's data from
  // the parameter file is not copied over.
  EXPECT_EQ("[Core]\r\nScore=80\r\nLesson_Location=page 7\r\n", ReadFile(output));
  // The whole lesson makes a single window request, which names QVProc as the function for the
  // host to call back.
  ASSERT_EQ(1u, host_.window_requests().size());
  EXPECT_EQ(0x6000u, host_.window_requests()[0].message);
  EXPECT_EQ("QVProc", host_.window_requests()[0].callback);
  // The module handle kept at load names the library's own file.
  EXPECT_EQ(fs::weakly_canonical(QV_PLUGIN_PATH),
            fs::weakly_canonical(host_.window_requests()[0].module_path));
  EXPECT_TRUE(host_.message_boxes().empty());
  plugin_->CloseScriptObject(object);
  EXPECT_EQ(0, plugin_->CanUnloadNow());
  // Both the arguments and the results of the calls above have been released by now.
  EXPECT_EQ(0, host_.LiveValues());
}

// Lan mode: after QVReadComplete has deleted PARAM.CMI, the writes that follow reach the
// output file whatever happens to the script objects in between.
enum class ObjectEvent {
  kCreateFurther,   // a further object is created; it receives the later calls
  kDestroyOther,    // an object other than the current one is destroyed
  kDestroyCurrent,  // the current object is destroyed; the older one goes on
};

struct ObjectEventCase {
  const char* name;
  ObjectEvent event;
};

void PrintTo(const ObjectEventCase& c, std::ostream* os) { *os << c.name; }

const ObjectEventCase kObjectEvents[] = {
    {"further_object_created", ObjectEvent::kCreateFurther},
    {"other_object_destroyed", ObjectEvent::kDestroyOther},
    {"current_object_destroyed", ObjectEvent::kDestroyCurrent},
};

class PluginObjectEventTest : public PluginTest,
                              public testing::WithParamInterface<ObjectEventCase> {};

// PARAM.CMI is gone before the event happens, so the path of the output file can come only from
// the session. If creating or destroying an object reset that session, the later writes would be
// lost.
TEST_P(PluginObjectEventTest, WritesAfterReadCompleteAreKept) {
  const fs::path output = windir_ / "results.cbt";
  WriteParamFile("[Core]\r\nStudent_ID=S-17\r\nOutput_file=" + output.string() + "\r\n");
  host_.SetLaunchUrl("file:///lessons/start.htm");
  Plugin::ScriptObject first = Open();
  Plugin::ScriptObject second = Open();
  // Writes 10 first; the final file must show 90 on a single Score line, so the later write
  // replaces the value and does not add a second line.
  Run(second, kQVSetScore, {int32_t{10}});
  Run(second, kQVReadComplete);
  ASSERT_FALSE(fs::exists(windir_ / "PARAM.CMI"));

  Plugin::ScriptObject* caller = &second;
  // Stays without a script object unless the event creates one, and the clean-up loop below relies
  // on that.
  Plugin::ScriptObject third;
  switch (GetParam().event) {
    case ObjectEvent::kCreateFurther:
      third = Open();
      caller = &third;
      break;
    case ObjectEvent::kDestroyOther:
      plugin_->CloseScriptObject(first);
      break;
    case ObjectEvent::kDestroyCurrent:
      plugin_->CloseScriptObject(second);
      // The destroyed object cannot take calls any more, so the older one carries on with the same
      // session.
      caller = &first;
      break;
  }
  Run(*caller, kQVSetScore, {int32_t{90}});
  Run(*caller, kQVSetLocation, {std::string("end")});
  EXPECT_EQ("[Core]\r\nScore=90\r\nLesson_Location=end\r\n", ReadFile(output));
  EXPECT_EQ(0, Integer(*caller, kQVGetLastError));
  EXPECT_TRUE(host_.message_boxes().empty());
  for (Plugin::ScriptObject* object : {&first, &second, &third}) {
    // Skips an object that the switch has already closed and a third one that was never opened;
    // closing an object twice would release it twice.
    if (object->script != nullptr) plugin_->CloseScriptObject(*object);
  }
}

INSTANTIATE_TEST_SUITE_P(All, PluginObjectEventTest, testing::ValuesIn(kObjectEvents),
                         [](const auto& info) { return std::string(info.param.name); });

// When the current object is destroyed while an older one lives, the older one still
// reaches the host: its session starts and its posts go out.
TEST_F(PluginTest, OlderObjectKeepsTheHostAfterTheCurrentOneIsDestroyed) {
  host_.SetLaunchUrl(
      "http://cmi.example/lesson/start.htm?AICC_SID=S1&AICC_URL=http%3A//cmi.example/"
      "scripts/qvcgi.exe");
  hostsim::ScriptedCmi cmi(host_);
  cmi.QueueReply(hostsim::ScriptedCmi::OkReply("aicc_data=\r\n[Core]\r\nStudent_ID=S-17\r\n"));
  // The second reply is for the post that QVFinish makes; the first one answers the request made
  // by QVInitialize.
  cmi.QueueReply(hostsim::ScriptedCmi::OkReply());
  Plugin::ScriptObject older = Open();
  Plugin::ScriptObject newer = Open();
  // The newer object was the current one. Closing it must not leave the session pointing at a
  // destroyed instance, because the calls below need the host through the older object.
  plugin_->CloseScriptObject(newer);

  EXPECT_EQ(1, Integer(older, kQVInitialize));
  EXPECT_EQ("S-17", Text(older, kQVGetUserID));
  Run(older, kQVSetScore, {int32_t{80}});
  EXPECT_EQ(1, Integer(older, kQVFinish));
  EXPECT_EQ(0, Integer(older, kQVGetLastError));
  EXPECT_EQ(2u, cmi.requests().size());
  EXPECT_TRUE(host_.message_boxes().empty());
  plugin_->CloseScriptObject(older);
}

// The presentation-object request names the module by its full path, also when the
// host loaded it by a relative one.
TEST_F(PluginTest, PresentationRequestCarriesTheFullModulePath) {
  plugin_.reset();  // unloaded, so that the next load names the file anew
  const fs::path relative = fs::relative(QV_PLUGIN_PATH);
  ASSERT_TRUE(relative.is_relative());
  // The dynamic loader searches its library directories for a name without a slash instead of
  // opening it as a path, so such a name would not test a relative path.
  ASSERT_NE(std::string::npos, relative.string().find('/')) << "a path, not a bare name";
  std::string error;
  plugin_ = Plugin::Load(host_, relative.string(), &error);
  ASSERT_NE(nullptr, plugin_) << error;
  host_.SetLaunchUrl("file:///lessons/start.htm");
  Plugin::ScriptObject object = Open();
  EXPECT_EQ(1, Integer(object, kQVInitialize));
  ASSERT_EQ(1u, host_.window_requests().size());
  const fs::path sent = host_.window_requests()[0].module_path;
  // Checked before the comparison below, which makes both paths canonical and would therefore
  // accept a relative path too.
  EXPECT_TRUE(sent.is_absolute()) << sent;
  EXPECT_EQ(fs::weakly_canonical(QV_PLUGIN_PATH), fs::weakly_canonical(sent));
  plugin_->CloseScriptObject(object);
}

TEST_F(PluginTest, CallbackAutoEraseAndSessionEnd) {
  host_.SetLaunchUrl("file:///lessons/start.htm");
  Plugin::ScriptObject object = Open();
  EXPECT_EQ(1, Integer(object, kQVInitialize));
  ASSERT_EQ(1u, host_.window_requests().size());

  host_.SetAutoEraseAnswer(-1);
  // The icon ID 12 sits in the third word; with bit 16 set it gives the lparam 0x1000C expected
  // below.
  uint32_t record[4] = {0, 0, 12, 0};
  EXPECT_EQ(0, plugin_->Proc(record, 0));
  ASSERT_EQ(2u, host_.window_requests().size());
  EXPECT_EQ(0x600Au, host_.window_requests()[1].message);
  EXPECT_EQ(0x1000C, host_.window_requests()[1].lparam);
  ASSERT_EQ(1u, host_.message_boxes().size());
  EXPECT_EQ("Unable to SET AUTO ERASE.  Korimbo error: -1.  Icon ID: 12",
            host_.message_boxes()[0].text);

  // Message 9 ends the session: the next call starts a new one with a new request.
  EXPECT_EQ(0, plugin_->Proc(nullptr, 0x70009));
  EXPECT_EQ(1, Integer(object, kQVInitialize));
  // The three requests are the start of the first session, the auto-erase request and the start of
  // the new session; a session that had not ended would leave two.
  ASSERT_EQ(3u, host_.window_requests().size());
  EXPECT_EQ(0x6000u, host_.window_requests()[2].message);
  plugin_->CloseScriptObject(object);
}

TEST_F(PluginTest, WholeWebLesson) {
  host_.SetLaunchUrl(
      "http://cmi.example/lesson/start.htm?AICC_SID=S1&AICC_URL=http%3A//cmi.example/"
      "scripts/qvcgi.exe");
  hostsim::ScriptedCmi cmi(host_);
  cmi.QueueReply(hostsim::ScriptedCmi::OkReply(
      "aicc_data=\r\n[Core]\r\nStudent_ID=S-17\r\nStudent_Name=Doe, Jane\r\n"));
  cmi.QueueReply(hostsim::ScriptedCmi::OkReply());
  Plugin::ScriptObject object = Open();

  EXPECT_EQ(1, Integer(object, kQVInitialize));
  EXPECT_EQ("S-17", Text(object, kQVGetUserID));
  EXPECT_EQ("Doe, Jane", Text(object, kQVGetUserName));
  Run(object, kQVSetScore, {int32_t{80}});
  EXPECT_EQ(1, Integer(object, kQVFinish));
  EXPECT_EQ(0, Integer(object, kQVGetLastError));

  ASSERT_EQ(2u, cmi.requests().size());
  EXPECT_EQ("http://cmi.example/scripts/qvcgi.exe", cmi.requests()[0].url);
  EXPECT_EQ("Command=GetParam&Version=2%2E0&Session_ID=S1", cmi.requests()[0].body);
  // Only the value the lesson set is posted back, under its section heading and without a final
  // line break. The student's ID and name from the first reply are not returned to the server.
  EXPECT_EQ("Command=PutParam&Version=2%2E0&Session_ID=S1&AICC_Data=%5BCore%5D%0D%0AScore%3D80",
            cmi.requests()[1].body);
  EXPECT_TRUE(host_.message_boxes().empty());

  // The session has ended: a further getter starts a new one with a new GetParam.
  cmi.QueueReply(hostsim::ScriptedCmi::OkReply("aicc_data=\r\n[Core]\r\nStudent_ID=S-18\r\n"));
  // The new reply carries S-18, so an answer of S-17 would reveal data left over from the ended
  // session. No QVInitialize is needed, as the getter starts the session by itself.
  EXPECT_EQ("S-18", Text(object, kQVGetUserID));
  EXPECT_EQ(3u, cmi.requests().size());
  plugin_->CloseScriptObject(object);
  EXPECT_EQ(0, host_.LiveValues());
}

}  // namespace
}  // namespace qv
