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
#include "store/session_state.h"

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
    Session().output_file_path = "/cmi/out.cbt";
    Session().interactions_file_path = "/cmi/int.cbt";
    Session().output_document = MemFromText("[Core]\r\nScore=1\r\n");
    Session().interactions_document = MemFromText("\"a\",\"b\"\r\n");
    Session().input_document = MemFromText("[Core]\r\nStudent_ID=7\r\n");
    Session().host_window = 77;
    Session().last_error = 604;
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

  // The session hooks: the module handle kept, the Web paths and the two outgoing
  // documents emptied; the running session otherwise untouched.
  EXPECT_EQ(&kModuleMark, Session().module_handle);
  EXPECT_EQ("", Session().output_file_path);
  EXPECT_EQ("", Session().interactions_file_path);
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

TEST_F(ScriptObjectTest, DestructionEmptiesThePathsAndReleasesInTheHostOrder) {
  ASSERT_EQ(0, CreateScriptObject(instance_->header()));
  Session().output_file_path = "/cmi/out.cbt";
  Session().interactions_file_path = "/cmi/int.cbt";
  host_.ClearEvents();
  DestroyScriptObject(instance_->header());
  EXPECT_EQ("", Session().output_file_path);
  EXPECT_EQ("", Session().interactions_file_path);
  EXPECT_EQ(0, HeldReferences());
  for (const char* name : {"app_info", "values", "held", "variables_provider", "variables"}) {
    EXPECT_EQ(1, host_.InterfaceReferences(name).released) << name;
  }
  const ScriptInstance& s = instance_->script;
  EXPECT_EQ(nullptr, s.app_info);
  EXPECT_EQ(nullptr, s.variables);
}

TEST_F(ScriptObjectTest, DestroyingTheCurrentObjectLeavesNoCurrentObject) {
  auto older = std::make_unique<CountingInstance>(host_.allocator(), host_.services());
  ASSERT_EQ(0, CreateScriptObject(older->header()));
  ASSERT_EQ(0, CreateScriptObject(instance_->header()));
  EXPECT_EQ(&instance_->script, Session().current_script_object);

  DestroyScriptObject(older->header());
  EXPECT_EQ(&instance_->script, Session().current_script_object);
  DestroyScriptObject(instance_->header());
  EXPECT_EQ(nullptr, Session().current_script_object);
}

TEST_F(ScriptObjectTest, AfterTheCurrentObjectIsGoneTheHostCountsAsUnreadable) {
  ASSERT_EQ(0, CreateScriptObject(instance_->header()));
  DestroyScriptObject(instance_->header());
  instance_.reset();  // the host frees the instance: any later use is caught by ASan

  // A Web session whose end has to reach the host: it finds none, shows its failure
  // and still ends.
  Session().mode = SessionMode::kWeb;
  Session().host_window = 77;
  Session().server_url = MemFromText("http://cmi.example/scripts/qvcgi.exe");
  Session().session_id = MemFromText("S1");
  Session().output_document = MemFromText("[Core]\r\nScore=80\r\n");
  EXPECT_EQ(0, QVProc(nullptr, 9));
  EXPECT_NE(0, Session().last_error);
  EXPECT_FALSE(host_.message_boxes().empty());
  EXPECT_EQ(0u, Session().host_window);
  for (const hostsim::HostEvent& event : host_.events()) {
    EXPECT_EQ("message_box", event.kind) << "the host was reached: " << event.name;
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
