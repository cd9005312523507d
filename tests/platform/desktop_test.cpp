/*
 * Checks that window messages and message boxes reach the callbacks registered for them, and what
 * happens when there is none. Both windows share the callback Proc and are told apart only by
 * their context pointer, a Seen that records what arrives. That record must outlive the
 * registration, so each test removes its callbacks before it ends.
 */
#include "platform/posix/desktop/desktop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

struct Seen {
  std::vector<uint32_t> messages;
  std::string text, caption;
  uint32_t icon = 0;
};

// Returns a sum of both parameters, so a sender that gets 5 for 2 and 3 knows that both arrived
// and that the result came back.
intptr_t Proc(void* context, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  static_cast<Seen*>(context)->messages.push_back(message);
  return static_cast<intptr_t>(wparam) + lparam;
}

void Box(void* context, const char* text, const char* caption, uint32_t icon) {
  auto* seen = static_cast<Seen*>(context);
  seen->text = text;
  seen->caption = caption;
  seen->icon = icon;
}

TEST(Desktop, MessagesReachTheirWindowSynchronously) {
  Seen a, b;
  const uint32_t wa = QvDesktopRegisterWindow(Proc, &a);
  const uint32_t wb = QvDesktopRegisterWindow(Proc, &b);
  ASSERT_NE(wa, 0u);
  ASSERT_NE(wa, wb);
  EXPECT_EQ(qv::platform::SendWindowMessage(wa, 0x6000, 2, 3), 5);
  EXPECT_EQ(QvDesktopSendMessage(wb, 0x600A, 1, 1), 2);
  EXPECT_EQ(a.messages, std::vector<uint32_t>{0x6000});
  EXPECT_EQ(b.messages, std::vector<uint32_t>{0x600A});
  QvDesktopUnregisterWindow(wa);
  // A removed window and window 0 answer 0, where a delivered message would give 5.
  EXPECT_EQ(QvDesktopSendMessage(wa, 0x6000, 2, 3), 0);
  EXPECT_EQ(QvDesktopSendMessage(0, 0x6000, 2, 3), 0);
  QvDesktopUnregisterWindow(wb);
}

TEST(Desktop, MessageBoxGoesToHandlerElseStandardError) {
  Seen seen;
  QvDesktopSetMessageBoxHandler(Box, &seen);
  qv::platform::ShowMessageBox("Text", "Quorvane Message", qv::platform::MessageIcon::kExclamation);
  EXPECT_EQ(seen.text, "Text");
  EXPECT_EQ(seen.caption, "Quorvane Message");
  EXPECT_EQ(seen.icon, 0x30u);
  // Without a handler the box is written to standard error as caption, icon word and text, with
  // line breaks and tabs kept.
  QvDesktopSetMessageBoxHandler(nullptr, nullptr);
  testing::internal::CaptureStderr();
  qv::platform::ShowMessageBox("Line one\n\tmore", "Quorvane Message",
                               qv::platform::MessageIcon::kStop);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Quorvane Message] (stop) Line one\n\tmore\n");
}

}  // namespace
