// Every lesson-data function with each of its allocations failing in turn, in both
// modes: no crash, no block left behind, and no message shown.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "lesson_fixture.h"

namespace qv {
namespace {

// Each case is one script call, repeated with its first allocation failing, then its second, and
// so on, in a Lan and a Web launch. Every round builds the session, the input and some earlier
// output anew, so the failure meets the same state each time. Only the swept call runs with a
// failure armed.
struct SweepCase {
  const char* name;
  uint32_t index;
  Args args;
};

// Stands above kSweeps because that table copies it during initialization, which follows the order
// of definition within a file.
const Args kTen = {T("12/05/98"), T("10:15:00"), T("Q1"), T("OBJ1"), T("C"),
                   T("a"),        T("b"),        T("W"),  T("1"),    T("00:00:05")};

Args Eleven() {
  Args args = kTen;
  args.push_back(T("score=5\r\nattempt=2"));
  return args;
}

// QVSetObj appears twice: an empty status is derived from the flags, a given one is written as it
// stands.
const SweepCase kSweeps[] = {
    {"get_user_id", fn::kQVGetUserID, {}},
    {"get_data", fn::kQVGetData, {}},
    {"get_path", fn::kQVGetPath, {}},
    {"get_time", fn::kQVGetTime, {}},
    {"is_completed", fn::kQVIsCompleted, {}},
    {"set_location", fn::kQVSetLocation, {T("p3")}},
    {"set_score", fn::kQVSetScore, {N(80)}},
    {"set_data", fn::kQVSetData, {T("a\rb")}},
    {"set_time", fn::kQVSetTime, {N(5415)}},
    {"set_completed", fn::kQVSetCompleted, {}},
    {"set_timed_out", fn::kQVSetTimedOut, {}},
    {"read_complete", fn::kQVReadComplete, {}},
    {"get_custom_field", fn::kQVGetCustomField, {T("Custom"), T("Color")}},
    {"set_custom_field", fn::kQVSetCustomField, {T("Custom"), T("Color"), T("red")}},
    {"get_obj_count", fn::kQVGetObjCount, {}},
    {"get_obj_id", fn::kQVGetObjID, {N(1)}},
    {"is_obj_passed", fn::kQVIsObjPassed, {N(1)}},
    {"get_attempt_status", fn::kQVGetAttemptStatus, {N(2)}},
    {"get_mastery_score", fn::kQVGetMasteryScore, {}},
    {"set_obj_with_flags", fn::kQVSetObj, {N(1), T("O"), N(5), T(""), N(0), N(1), N(0), N(0)}},
    {"set_obj_with_status", fn::kQVSetObj, {N(1), T("O"), N(5), T("p"), N(0), N(0), N(0), N(0)}},
    {"add_comment", fn::kQVAddComment, {N(1), T("x\r\ny")}},
    {"add_interaction", fn::kQVAddInteraction, kTen},
    {"add_interaction_ex", fn::kQVAddInteractionEx, Eleven()},
};

class MemorySweepTest : public LessonTest,
                        public testing::WithParamInterface<std::tuple<SweepCase, LaunchMode>> {};

TEST_P(MemorySweepTest, SurvivesEveryFailedAllocation) {
  const auto& [c, mode] = GetParam();
  // A call that makes three allocations runs with k = 1 to 4; in the fourth round nothing fails, 3
  // < 4, and the loop ends.
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    NewSessionState();
    Launch(mode, "Student_ID=S7\r\nLesson_Status=I\r\n",
           "Course_ID=C1\r\n[Objectives_Status]\r\nJ_ID.1=O\r\nJ_STATUS.1=N\r\n"
           "[Student_Data]\r\nLESSON_STATUS.2=P\r\n[Core_Lesson]\r\nline\r\n");
    Run(fn::kQVSetScore, {N(1)});  // Starts the session; the output exists.
    // With a comment and a record already there, the swept call adds to existing output.
    Run(fn::kQVAddComment, {N(0), T("first")});
    Run(fn::kQVAddInteraction, kTen);
    host_.ClearMessageBoxes();
    alloc_test::Reset();
    alloc_test::FailAllocation(k);
    Run(c.index, c.args);
    const int64_t made = alloc_test::AllocationCount();
    // Disarms the failure, once the count is read, so that the checks and the next round's setup
    // allocate normally.
    alloc_test::Reset();
    EXPECT_TRUE(host_.message_boxes().empty());
    // The session owns blocks such as the Web documents, so it is reset before live blocks are
    // compared.
    NewSessionState();
    EXPECT_EQ(alloc_test::LiveBlocks(), live_blocks_);
    // Lan files would otherwise carry over into the next round; in Web mode removing an absent
    // file does nothing.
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
