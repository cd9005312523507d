#include "frame/script_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "frame/callback.h"
#include "frame/module_entry.h"
#include "frame_fakes.h"
#include "hostsim/hostsim.h"
#include "script/session.h"
#include "store/session_state.h"
#include "store/session_testing.h"

namespace qv {
namespace {

using frame_test::CountingInstance;

const char kModuleMark = 0;

class ScriptObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetSessionState();
    KeepModuleHandle(const_cast<char*>(&kModuleMark));
    // What a running session holds; creation must empty only some of it.
    SessionForTests().output_file_path = "/cmi/out.cbt";
    SessionForTests().interactions_file_path = "/cmi/int.cbt";
    SessionForTests().output_document = MemFromText("[Core]\r\nScore=1\r\n");
    SessionForTests().interactions_document = MemFromText("\"a\",\"b\"\r\n");
    SessionForTests().input_document = MemFromText("[Core]\r\nStudent_ID=7\r\n");
    SessionForTests().host_window = 77;
    SessionForTests().last_error = 604;
  }
  void TearDown() override {
    ResetSessionState();
    KeepModuleHandle(nullptr);
  }

  // References that the plug-in still holds, over the five host interfaces.
  int64_t HeldReferences() const {
    int64_t held = 0;
    for (const char* name : {"app_info", "values", "held", "variables_provider", "variables"}) {
      held += host_.InterfaceReferences(name).held();
    }
    return held;
  }

  hostsim::Host host_;
  std::unique_ptr<CountingInstance> instance_ =
      std::make_unique<CountingInstance>(host_.allocator(), host_.services());
};

TEST_F(ScriptObjectTest, CreationAcquiresTheHostInterfacesAndStartsTheHooks) {
  ASSERT_EQ(0, CreateScriptObject(instance_->header()));
  const ScriptInstance& s = instance_->script;
  EXPECT_EQ(host_.app_info(), s.app_info);
  EXPECT_EQ(host_.values(), s.values);
  EXPECT_EQ(host_.variables(), s.variables);
  EXPECT_NE(nullptr, s.held);
  EXPECT_NE(nullptr, s.variables_provider);
  EXPECT_EQ(&instance_->script, Session().current_script_object);
  EXPECT_FALSE(Session().lan_only);

  // The session hooks: the module handle kept and the two outgoing documents emptied;
  // the running session otherwise untouched, its file paths included.
  EXPECT_EQ(&kModuleMark, Session().module_handle);
  EXPECT_EQ("/cmi/out.cbt", Session().output_file_path);
  EXPECT_EQ("/cmi/int.cbt", Session().interactions_file_path);
  EXPECT_EQ(nullptr, Session().output_document);
  EXPECT_EQ(nullptr, Session().interactions_document);
  EXPECT_NE(nullptr, Session().input_document);
  EXPECT_EQ(77u, Session().host_window);
  EXPECT_EQ(604, Session().last_error);

  DestroyScriptObject(instance_->header());
  EXPECT_EQ(0, HeldReferences());
}

struct RefusalCase {
  const char* name;
  const char* op;
  const char* service;
  int acquired;  // interfaces acquired before the refusal, in the host's order
};

// Failures name the row.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusals[] = {
    {"app_info", "QueryService", "app_info", 0},
    {"values", "QueryService", "values", 1},
    {"held", "QueryService", "held", 2},
    {"variables_provider", "QueryService", "variables_provider", 3},
    {"variables", "GetVariablesInterface", "", 4},
};

class ScriptObjectRefusalTest : public ScriptObjectTest,
                                public testing::WithParamInterface<RefusalCase> {};

TEST_P(ScriptObjectRefusalTest, GivesTheStatusAndStillCountsAsCurrent) {
  const RefusalCase& c = GetParam();
  constexpr int32_t kRefused = static_cast<int32_t>(0x80004002u);
  host_.Fail(c.op, c.service, kRefused);
  host_.SetAppInfo(1, "Korim");
  // The fields start empty whatever the host left in the block.
  std::memset(reinterpret_cast<char*>(&instance_->script) + sizeof(InstanceHeader), 0x5A,
              sizeof(ScriptInstance) - sizeof(InstanceHeader));

  EXPECT_EQ(kRefused, CreateScriptObject(instance_->header()));
  const ScriptInstance& s = instance_->script;
  const void* fields[] = {s.app_info, s.values, s.held, s.variables_provider, s.variables};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(i < c.acquired, fields[i] != nullptr) << "field " << i;
  }
  EXPECT_EQ(&instance_->script, Session().current_script_object);
  // The host check runs with what was acquired; the session hooks do not.
  EXPECT_EQ(c.acquired > 0, Session().lan_only);
  EXPECT_EQ("/cmi/out.cbt", Session().output_file_path);
  EXPECT_NE(nullptr, Session().output_document);

  DestroyScriptObject(instance_->header());
  EXPECT_EQ(0, HeldReferences());
}

INSTANTIATE_TEST_SUITE_P(All, ScriptObjectRefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptObjectTest, EveryCreationRecomputesLanOnly) {
  host_.SetAppInfo(6, "4.0.2");
  ASSERT_EQ(0, CreateScriptObject(instance_->header()));
  EXPECT_TRUE(Session().lan_only);
  DestroyScriptObject(instance_->header());
  host_.SetAppInfo(6, "4.0.3");
  ASSERT_EQ(0, CreateScriptObject(instance_->header()));
  EXPECT_FALSE(Session().lan_only);
  DestroyScriptObject(instance_->header());
}

// The file paths that answer Output_file and Interactions_File: a running Lan session
// keeps them through the creation and destruction of script objects (PARAM.CMI, which
// named them, is gone after QVReadComplete); without a session they are emptied.
struct PathCase {
  const char* name;
  uint32_t host_window;
  const Mode* mode;
  bool destroy;  // destroy the object (otherwise: create one)
  bool kept;
};

const PathCase kPathCases[] = {
    {"lan_session_create", 77, &kLanMode, false, true},
    {"lan_session_destroy", 77, &kLanMode, true, true},
    {"no_session_create", 0, &kLanMode, false, false},
    {"no_session_destroy", 0, &kLanMode, true, false},
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ScriptObjectPathTest : public ScriptObjectTest,
                             public testing::WithParamInterface<PathCase> {};

TEST_P(ScriptObjectPathTest, RunningSessionKeepsItsFilePaths) {
  const PathCase& c = GetParam();
  SessionForTests().host_window = c.host_window;
  SetSessionMode(c.mode);
  if (c.destroy) {
    ASSERT_EQ(0, CreateScriptObject(instance_->header()));
    SessionForTests().output_file_path = "/cmi/out.cbt";
    SessionForTests().interactions_file_path = "/cmi/int.cbt";
    DestroyScriptObject(instance_->header());
  } else {
    ASSERT_EQ(0, CreateScriptObject(instance_->header()));
    DestroyScriptObject(instance_->header());
    SessionForTests().output_file_path = "/cmi/out.cbt";
    SessionForTests().interactions_file_path = "/cmi/int.cbt";
    ASSERT_EQ(0, CreateScriptObject(instance_->header()));
  }
  EXPECT_EQ(c.kept ? "/cmi/out.cbt" : "", Session().output_file_path);
  EXPECT_EQ(c.kept ? "/cmi/int.cbt" : "", Session().interactions_file_path);
  if (!c.destroy) DestroyScriptObject(instance_->header());
}

INSTANTIATE_TEST_SUITE_P(All, ScriptObjectPathTest, testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptObjectTest, DestructionReleasesInTheHostOrder) {
  ASSERT_EQ(0, CreateScriptObject(instance_->header()));
  host_.ClearEvents();
  DestroyScriptObject(instance_->header());
  EXPECT_EQ(0, HeldReferences());
  for (const char* name : {"app_info", "values", "held", "variables_provider", "variables"}) {
    EXPECT_EQ(1, host_.InterfaceReferences(name).released) << name;
  }
  const ScriptInstance& s = instance_->script;
  EXPECT_EQ(nullptr, s.app_info);
  EXPECT_EQ(nullptr, s.variables);
}

// Three objects created in the order 0, 1, 2 and destroyed in the order of the row: after
// each destruction the current object is the most recently created one still alive.
struct CurrentCase {
  const char* name;
  std::vector<int> destroyed;
  std::vector<int> want_current;  // after each destruction; -1: none
};

const CurrentCase kCurrentCases[] = {
    {"newest_first", {2, 1, 0}, {1, 0, -1}},
    {"oldest_first", {0, 1, 2}, {2, 2, -1}},
    {"middle_then_newest", {1, 2, 0}, {2, 0, -1}},
    {"newest_then_oldest", {2, 0, 1}, {1, 1, -1}},
};

void PrintTo(const CurrentCase& c, std::ostream* os) { *os << c.name; }

class ScriptObjectCurrentTest : public ScriptObjectTest,
                                public testing::WithParamInterface<CurrentCase> {};

TEST_P(ScriptObjectCurrentTest, NewestLivingObjectBecomesCurrent) {
  const CurrentCase& c = GetParam();
  std::vector<std::unique_ptr<CountingInstance>> objects;
  for (int i = 0; i < 3; ++i) {
    objects.push_back(std::make_unique<CountingInstance>(host_.allocator(), host_.services()));
    ASSERT_EQ(0, CreateScriptObject(objects.back()->header()));
  }
  ASSERT_EQ(&objects[2]->script, Session().current_script_object);
  for (size_t step = 0; step < c.destroyed.size(); ++step) {
    DestroyScriptObject(objects[c.destroyed[step]]->header());
    const int want = c.want_current[step];
    EXPECT_EQ(want < 0 ? nullptr : &objects[want]->script, Session().current_script_object)
        << "after destroying object " << c.destroyed[step];
  }
}

INSTANTIATE_TEST_SUITE_P(All, ScriptObjectCurrentTest, testing::ValuesIn(kCurrentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptObjectTest, AfterTheCurrentObjectIsGoneTheHostCountsAsUnreadable) {
  ASSERT_EQ(0, CreateScriptObject(instance_->header()));
  DestroyScriptObject(instance_->header());
  instance_.reset();  // the host frees the instance: any later use is caught by ASan

  // A Web session whose end has to reach the host: it finds none, shows its failure
  // and still ends.
  SetSessionMode(&kWebMode);
  SessionForTests().host_window = 77;
  SessionForTests().server_url = MemFromText("http://cmi.example/scripts/qvcgi.exe");
  SessionForTests().session_id = MemFromText("S1");
  SessionForTests().output_document = MemFromText("[Core]\r\nScore=80\r\n");
  EXPECT_EQ(0, QVProc(nullptr, 9));
  EXPECT_NE(0, Session().last_error);
  EXPECT_FALSE(host_.message_boxes().empty());
  EXPECT_EQ(0u, Session().host_window);
  for (const hostsim::HostEvent& event : host_.events()) {
    EXPECT_TRUE(std::holds_alternative<hostsim::MessageBoxShown>(event))
        << "the host was reached (event " << event.index() << ")";
  }
}

TEST_F(ScriptObjectTest, RegistrationObjectsNeedNothing) {
  EXPECT_EQ(0, CreateRegistrationObject(instance_->header()));
  DestroyRegistrationObject(instance_->header());
  EXPECT_EQ(0u, instance_->add_refs);
  EXPECT_EQ(&kModuleMark, ModuleHandle());
  EXPECT_EQ("/cmi/out.cbt", Session().output_file_path);
}

}  // namespace
}  // namespace qv
