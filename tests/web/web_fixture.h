// The setting of the Web-layer tests: an in-process host whose script instance is the
// current script object, a scripted CMI answering its PostURL, and a Windows
// directory of the test's own, where WIN.INI can name a list separator.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"
#include "hostsim/scripted_cmi.h"
#include "store/allocator.h"
#include "store/cmi_store.h"
#include "store/mem_handle.h"
#include "store/mode.h"
#include "store/session_state.h"
#include "store/session_testing.h"
#include "support/scoped_windows_dir.h"
#include "web/hacp.h"
#include "web/post_bridge.h"

namespace qv {

// One exchange run with every allocation failing in turn.
struct MemorySweepCase {
  const char* name;
  std::vector<std::string> replies;  // the CMI's answers, in order
  bool (*run)();
  // False where a lost allocation may pass unnoticed (the file paths of LoginSession,
  // the releases of FinalSend).
  bool fails_without_memory;
};

// The Web mode as the tests of the Web layer see it: the store's backend, the sender and
// the end of the session, without the session functions above this layer.
inline constexpr Mode kWebTestMode = {
    .name = "Web", .store = &kWebStore, .sender = &kWebSender, .end = FinalSend};

class WebTest : public testing::Test {
 protected:
  static constexpr char kServer[] = "http://srv/cgi/lms.exe";
  static constexpr char kSessionId[] = "S%2E1";
  static constexpr uint32_t kStop = 0x10;
  static constexpr uint32_t kExclamation = 0x30;

  void SetUp() override {
    ResetSessionState();
    alloc_test::Reset();
    SessionForTests().current_script_object = host_.script_instance();
    ASSERT_FALSE(windows_dir_.path().empty());
    live_blocks_ = alloc_test::LiveBlocks();
  }

  void TearDown() override {
    ResetSessionState();
    alloc_test::Reset();
    EXPECT_EQ(alloc_test::LiveBlocks(), live_blocks_) << "memory handles left behind";
  }

  // A running Web session with a server and a session id.
  void StartWeb(const char* server = kServer, const char* session_id = kSessionId) {
    SessionState& s = SessionForTests();
    SetSessionMode(&kWebTestMode);
    MemFree(s.server_url);
    s.server_url = server == nullptr ? nullptr : MemFromText(server);
    MemFree(s.session_id);
    s.session_id = session_id == nullptr ? nullptr : MemFromText(session_id);
  }

  void SetListSeparator(const std::string& separator) {
    windows_dir_.Write("WIN.INI", "[intl]\r\nsList=" + separator + "\r\n");
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& box : host_.message_boxes()) texts.push_back(box.text);
    return texts;
  }

  // Every message box shown carries the caption; returns the icons in order.
  std::vector<uint32_t> Icons() const {
    std::vector<uint32_t> icons;
    for (const auto& box : host_.message_boxes()) {
      EXPECT_EQ(box.caption, "Quorvane Message");
      icons.push_back(box.icon);
    }
    return icons;
  }

  // The expressions the host was asked to evaluate, in order.
  std::vector<std::string> Expressions() const {
    std::vector<std::string> texts;
    for (const auto& event : host_.events()) {
      if (const auto* eval = std::get_if<hostsim::ExpressionEvaluated>(&event)) {
        texts.push_back(eval->expression);
      }
    }
    return texts;
  }

  // Runs `sweep` in a fresh Web session with both documents held, failing its k-th
  // allocation for k = 1, 2, … until it makes fewer: no crash, nothing left behind, and
  // (where the case says so) the exchange fails. `prepare` adjusts each fresh session.
  void SweepEveryAllocation(const MemorySweepCase& sweep,
                            const std::function<void()>& prepare = nullptr) {
    for (int k = 1;; ++k) {
      ResetSessionState();
      SessionForTests().current_script_object = host_.script_instance();
      StartWeb();
      if (prepare) prepare();
      SessionForTests().output_document = MemFromText("[Core]\r\nScore=80\r\n");
      SessionForTests().interactions_document = MemFromText("x\r\n");
      hostsim::ScriptedCmi cmi(host_);
      for (const std::string& reply : sweep.replies) cmi.QueueReply(reply);
      alloc_test::Reset();
      alloc_test::FailAllocation(k);
      const bool ok = sweep.run();
      const int64_t made = alloc_test::AllocationCount();
      alloc_test::Reset();
      ResetSessionState();
      EXPECT_EQ(alloc_test::LiveBlocks(), live_blocks_) << "allocation " << k;
      if (made < k) {
        EXPECT_TRUE(ok) << "with every allocation granted";
        break;
      }
      if (sweep.fails_without_memory) {
        EXPECT_FALSE(ok) << "allocation " << k;
      }
    }
  }

  static std::string Taken(MemHandle handle) {
    UniqueMem owned(handle);
    return owned.str();
  }

  test_support::ScopedWindowsDir windows_dir_;
  hostsim::Host host_;
  hostsim::ScriptedCmi cmi_{host_};
  int64_t live_blocks_ = 0;
};

}  // namespace qv
