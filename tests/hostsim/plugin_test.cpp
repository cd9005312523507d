// The loader drives a plug-in library through its exports only, as the host does.
#include "hostsim/plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostsim/calls.h"

namespace hostsim {
namespace {

#if defined(QV_PLUGIN_PATH)
// Loads a plug-in library into a simulated host and checks what crosses the boundary: class table,
// script object, registration and window procedure. The build supplies the library paths as
// macros; without them the paths are null and the tests that need them are skipped. The fixture
// loads the library against its own host, the tests call through the loader, and the host's block
// and reference counts then show whether the plug-in gave everything back. Faults planned on the
// host either stop a call in the loader or make a host service fail inside the plug-in.
constexpr const char* kPluginPath = QV_PLUGIN_PATH;
#else
constexpr const char* kPluginPath = nullptr;
#endif
#if defined(QV_NOT_A_PLUGIN_PATH)
constexpr const char* kNotAPluginPath = QV_NOT_A_PLUGIN_PATH;
#else
constexpr const char* kNotAPluginPath = nullptr;
#endif

TEST(PluginLoadTest, MissingFileNamesFileAndReason) {
  Host host;
  std::string error;
  EXPECT_EQ(nullptr, Plugin::Load(host, "/nonexistent/libnothing.so", &error));
  EXPECT_NE(std::string::npos, error.find("/nonexistent/libnothing.so")) << error;
  EXPECT_NE(std::string::npos, error.find("No such file")) << error;
}

TEST(PluginLoadTest, LibraryWithoutTheExportsIsRefused) {
  if (kNotAPluginPath == nullptr) GTEST_SKIP() << "no library without the exports was built";
  Host host;
  std::string error;
  EXPECT_EQ(nullptr, Plugin::Load(host, kNotAPluginPath, &error));
  // The library itself opens, so the refusal comes from the search for exports, and the message
  // names the one that was not found.
  EXPECT_NE(std::string::npos, error.find("does not export DllGetClassForm")) << error;
}

TEST(PluginLoadTest, LoadFault) {
  Host host;
  host.Fail("Load", "", 5, 1);
  std::string error;
  // The path does not exist, yet the error speaks of a refusal: the planned fault is applied
  // before the file is looked for.
  EXPECT_EQ(nullptr, Plugin::Load(host, "/any/path.so", &error));
  EXPECT_EQ("cannot load plug-in /any/path.so: refused with status 5", error);
}

class PluginTest : public testing::Test {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running, so the bodies use plugin_
  // without a null check.
  void SetUp() override {
    if (kPluginPath == nullptr) GTEST_SKIP() << "the plug-in library was not built";
    std::string error;
    plugin_ = Plugin::Load(host_, kPluginPath, &error);
    ASSERT_NE(nullptr, plugin_) << error;
  }

  Host host_;
  // Declared after host_ and therefore destroyed before it, so the host outlives the plug-in
  // loaded against it.
  std::unique_ptr<Plugin> plugin_;
};

TEST_F(PluginTest, ReadsTheClassTableAndFreesIt) {
  const ClassTable table = plugin_->GetClassTable();
  ASSERT_EQ(0, table.status);
  EXPECT_EQ(200u, table.block_size);
  ASSERT_EQ(4u, table.entries.size());
  EXPECT_TRUE(qv::SameGuid(qv::kRegistrationClassId, table.entries[0].id));
  EXPECT_TRUE(qv::SameGuid(qv::kClassFactoryId, table.entries[0].second_id));
  EXPECT_TRUE(qv::SameGuid(qv::kScriptInterfaceId, table.entries[3].second_id));
  // The entries were read above from the returned table although the plug-in's block is already
  // freed, so they are the loader's own copy.
  EXPECT_EQ(0, host_.LiveBlocks());

  // This fault hits the 200-byte table allocation inside the plug-in. Allocate can merely return
  // null, so the 9 is lost and the plug-in reports its own no-memory status.
  host_.Fail("Allocate", "200", 9, 1);
  EXPECT_EQ(qv::kStatusNoMemory, plugin_->GetClassTable().status);
  host_.Fail("DllGetClassInfo", "", 77, 1);
  EXPECT_EQ(77, plugin_->GetClassTable().status);
}

TEST_F(PluginTest, ScriptObjectLifecycleBalancesEveryReference) {
  int32_t status = -1;
  Plugin::ScriptObject object = plugin_->OpenScriptObject(&status);
  ASSERT_EQ(0, status);
  ASSERT_NE(nullptr, object.script);
  qv::ScriptInstance* script = object.instance->script();
  ASSERT_NE(nullptr, script);
  EXPECT_EQ(host_.values(), script->values);
  EXPECT_EQ(host_.variables(), script->variables);
  // A nonzero answer means the library is still in use; it turns to 0 after CloseScriptObject.
  EXPECT_NE(0, plugin_->CanUnloadNow()) << "an interface object is alive";

  PreparedCall new_line(host_, 0, {});
  EXPECT_EQ(0, Plugin::Call(object.script, new_line.record()));
  EXPECT_FALSE(new_line.has_result());
  PreparedCall unknown(host_, 56, {});
  EXPECT_EQ(qv::kStatusUnknownMethod, Plugin::Call(object.script, unknown.record()));

  const PluginInstance* instance = object.instance;
  // Taken before the object is closed, while its references are still outstanding.
  const References during = plugin_->InstanceReferences(instance);
  EXPECT_EQ(2, during.added - during.released) << "the object and its one reference";
  plugin_->CloseScriptObject(object);
  EXPECT_EQ(0, plugin_->CanUnloadNow());
  for (const char* name : {"app_info", "values", "held", "variables_provider", "variables"}) {
    EXPECT_EQ(0, host_.InterfaceReferences(name).held()) << name;
  }
  EXPECT_EQ(0, host_.LiveBlocks());
}

TEST_F(PluginTest, RefusedServiceReachesTheCreateStatus) {
  host_.Fail("QueryService", "values", 0x1234);
  int32_t status = 0;
  PluginInstance* instance = plugin_->CreateInstance(qv::kScriptClassId, &status);
  // A failed creation can still return an instance along with the nonzero status, so the caller
  // must check both and destroy the instance, which gives back the interfaces it did receive.
  ASSERT_NE(nullptr, instance);
  EXPECT_EQ(0x1234, status);
  EXPECT_EQ(nullptr, instance->script()->values);
  plugin_->DestroyInstance(instance);
  EXPECT_EQ(0, host_.InterfaceReferences("app_info").held());
  EXPECT_EQ(0, host_.LiveBlocks());
}

TEST_F(PluginTest, RegisterPutsTheMessageTable) {
  ASSERT_EQ(0, plugin_->Register());
  const auto table = plugin_->MessageTable();
  ASSERT_TRUE(table);
  EXPECT_NE(std::string::npos, table->find("QVGetUserID")) << *table;
  EXPECT_EQ(0, plugin_->CanUnloadNow());
  EXPECT_EQ(0, host_.LiveBlocks());

  // Without this the table from the first registration would still be found, and the check after
  // the failed one would prove nothing.
  host_.ClearAttributeEntries();
  host_.Fail("PutEntry", "msgTable", 41, 1);
  EXPECT_EQ(41, plugin_->Register());
  EXPECT_FALSE(plugin_->MessageTable());
}

TEST_F(PluginTest, FaultsStopBeforeThePlugin) {
  host_.Fail("DllGetClassObject", "", 3, 1);
  EXPECT_EQ(3, plugin_->GetClassObject());
  // The fault is used up, so this call reaches the plug-in, which answers with its own status.
  EXPECT_EQ(qv::kStatusNoClass, plugin_->GetClassObject());
  host_.Fail("CreateInstance", "ScriptClass", 8, 1);
  int32_t status = 0;
  // Here the fault stops the call before the plug-in is asked, so no instance exists, unlike a
  // service refused during creation.
  EXPECT_EQ(nullptr, plugin_->CreateInstance(qv::kScriptClassId, &status));
  EXPECT_EQ(8, status);
  // The name is the message number as text; the first call with 7 fails and the second reaches the
  // plug-in.
  host_.Fail("QVProc", "7", 6, 1);
  EXPECT_EQ(6, plugin_->Proc(nullptr, 7));
  EXPECT_EQ(0, plugin_->Proc(nullptr, 7));
  EXPECT_EQ(qv::kStatusNoClass, plugin_->GetClassForm(qv::kClassFactoryId).status);
}

}  // namespace
}  // namespace hostsim
