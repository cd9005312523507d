// A Web start with each of its allocations failing in turn: it either starts whole, in
// Web mode with its input, or fails as a start (LastError 609, nothing decided), and
// the next call starts anew and delivers what the lesson writes.
#include <gtest/gtest.h>

#include <string>

#include "lesson_fixture.h"
#include "script/session.h"

namespace qv {
namespace {

constexpr int32_t kStartNoMemory = 609;
constexpr int32_t kNoHostWindow = 601;

class StartMemoryTest : public LessonTest {};

TEST_F(StartMemoryTest, AWebStartWithoutMemoryFailsAsAStartAndIsTriedAgain) {
  const std::string input = "[Core]\r\nStudent_ID=S7\r\nLesson_Status=I\r\n";
  int failed_starts = 0;
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    NewSessionState();
    LaunchWeb(input);
    for (int i = 0; i < 6; ++i) {
      cmi_.QueueReply(hostsim::ScriptedCmi::OkReply("aicc_data=\r\n" + input));
    }
    alloc_test::Reset();
    alloc_test::FailAllocation(k);
    const std::optional<int32_t> initialized = Integer(fn::kQVInitialize);
    const int64_t made = alloc_test::AllocationCount();
    alloc_test::Reset();
    if (Session().host_window != 0) {
      // Started: in the mode of the launch, with its input and its file paths.
      EXPECT_EQ(Session().mode, &kWebMode);
      EXPECT_NE(Session().input_document, nullptr);
      EXPECT_FALSE(Session().output_file_path.empty());
      EXPECT_EQ(initialized, 1);
    } else {
      ++failed_starts;
      const int32_t code = Session().last_error;
      EXPECT_TRUE(code == kStartNoMemory || code == kNoHostWindow) << code;
      EXPECT_NE(initialized, 1);
    }
    Run(fn::kQVSetScore, {N(80)});
    EXPECT_EQ(Session().mode, &kWebMode);
    EXPECT_EQ(Integer(fn::kQVFinish), 1);
    const std::vector<std::string> sent = Sent("PutParam");
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent.back().find("Score=80"), std::string::npos) << sent.back();
    cmi_.ClearRequests();
    host_.ClearMessageBoxes();
    if (made < k) break;
  }
  EXPECT_GT(failed_starts, 0);
}

}  // namespace
}  // namespace qv
