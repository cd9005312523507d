// Every lesson-data function with each of its allocations failing in turn, in both
// modes: no crash, no block left behind, and no message shown.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "lesson_fixture.h"

namespace qv {
namespace {

struct SweepCase {
  const char* name;
  uint32_t index;
  Args args;
};

const Args kTen = {T("12/05/98"), T("10:15:00"), T("Q1"), T("OBJ1"), T("C"),
                   T("a"),        T("b"),        T("W"),  T("1"),    T("00:00:05")};

Args Eleven() {
  Args args = kTen;
  args.push_back(T("score=5\r\nattempt=2"));
  return args;
}

const SweepCase kSweeps[] = {
    {"get_user_id", fn::kGetUserID, {}},
    {"get_data", fn::kGetData, {}},
    {"get_path", fn::kGetPath, {}},
    {"get_time", fn::kGetTime, {}},
    {"is_completed", fn::kIsCompleted, {}},
    {"set_location", fn::kSetLocation, {T("p3")}},
    {"set_score", fn::kSetScore, {N(80)}},
    {"set_data", fn::kSetData, {T("a\rb")}},
    {"set_time", fn::kSetTime, {N(5415)}},
    {"set_completed", fn::kSetCompleted, {}},
    {"set_timed_out", fn::kSetTimedOut, {}},
    {"read_complete", fn::kReadComplete, {}},
    {"get_custom_field", fn::kGetCustomField, {T("Custom"), T("Color")}},
    {"set_custom_field", fn::kSetCustomField, {T("Custom"), T("Color"), T("red")}},
    {"get_obj_count", fn::kGetObjCount, {}},
    {"get_obj_id", fn::kGetObjID, {N(1)}},
    {"is_obj_passed", fn::kIsObjPassed, {N(1)}},
    {"get_attempt_status", fn::kGetAttemptStatus, {N(2)}},
    {"get_mastery_score", fn::kGetMasteryScore, {}},
    {"set_obj_with_flags", fn::kSetObj, {N(1), T("O"), N(5), T(""), N(0), N(1), N(0), N(0)}},
    {"set_obj_with_status", fn::kSetObj, {N(1), T("O"), N(5), T("p"), N(0), N(0), N(0), N(0)}},
    {"add_comment", fn::kAddComment, {N(1), T("x\r\ny")}},
    {"add_interaction", fn::kAddInteraction, kTen},
    {"add_interaction_ex", fn::kAddInteractionEx, Eleven()},
};

class MemorySweepTest : public LessonTest,
                        public testing::WithParamInterface<std::tuple<SweepCase, LaunchMode>> {};

TEST_P(MemorySweepTest, SurvivesEveryFailedAllocation) {
  const auto& [c, mode] = GetParam();
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    NewSessionState();
    Launch(mode, "Student_ID=S7\r\nLesson_Status=I\r\n",
           "Course_ID=C1\r\n[Objectives_Status]\r\nJ_ID.1=O\r\nJ_STATUS.1=N\r\n"
           "[Student_Data]\r\nLESSON_STATUS.2=P\r\n[Core_Lesson]\r\nline\r\n");
    Run(fn::kSetScore, {N(1)});  // Starts the session; the output exists.
    Run(fn::kAddComment, {N(0), T("first")});
    Run(fn::kAddInteraction, kTen);
    host_.ClearMessageBoxes();
    alloc_test::Reset();
    alloc_test::FailAllocation(k);
    Run(c.index, c.args);
    const int64_t made = alloc_test::AllocationCount();
    alloc_test::Reset();
    EXPECT_TRUE(host_.message_boxes().empty());
    NewSessionState();
    EXPECT_EQ(alloc_test::LiveBlocks(), live_blocks_);
    std::filesystem::remove(OutputPath());
    std::filesystem::remove(JournalPath());
    if (made < k) break;
  }
}

INSTANTIATE_TEST_SUITE_P(All, MemorySweepTest,
                         testing::Combine(testing::ValuesIn(kSweeps),
                                          testing::Values(LaunchMode::kLan, LaunchMode::kWeb)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  ModeName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace qv
