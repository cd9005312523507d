// Objectives and attempts through Call, in both modes: counting with gaps, the index
// table that outlives sessions, the range of indexes, QVSetObj with flags and with a
// status, and the attempt and mastery entries.
#include "lesson/objectives.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "lesson_fixture.h"

namespace qv {
namespace {

constexpr char kObjectives[] = "[Objectives_Status]\r\n";

class ObjectivesTest : public LessonTest, public testing::WithParamInterface<LaunchMode> {
 protected:
  LaunchMode mode() const { return GetParam(); }
  void LaunchWith(const std::string& sections) { Launch(mode(), "", sections); }
  std::string Objective(const char* key) const {
    return OutputValue(mode(), "Objectives_Status", key);
  }
};

// An entry with an empty value counts as absent; the numbers need not be contiguous,
// J_ID.0 counts and J_ID.100 is never found.
TEST_P(ObjectivesTest, CountsPresentObjectivesWithGaps) {
  LaunchWith(std::string(kObjectives) +
             "J_ID.1=OBJ-A\r\nJ_ID.2=\r\nJ_ID.3=OBJ-C\r\nJ_ID.0=OBJ-0\r\nJ_ID.99=OBJ-99\r\n"
             "J_ID.100=OBJ-100\r\nJ_SCORE.3=70\r\n");
  EXPECT_EQ(Integer(fn::kQVGetObjCount), 4);
  EXPECT_EQ(Text(fn::kQVGetObjID, {N(1)}), "OBJ-0");
  EXPECT_EQ(Text(fn::kQVGetObjID, {N(2)}), "OBJ-A");
  EXPECT_EQ(Text(fn::kQVGetObjID, {N(3)}), "OBJ-C");
  EXPECT_EQ(Text(fn::kQVGetObjID, {N(4)}), "OBJ-99");
  EXPECT_EQ(Integer(fn::kQVGetObjScore, {N(3)}), 70);
  // Beyond the count an index has a number of its own, the first that no counted
  // objective holds: 2, whose entry is empty.
  EXPECT_EQ(Text(fn::kQVGetObjID, {N(5)}), "");
}

TEST_P(ObjectivesTest, SparseNumbersMapToIndexes) {
  LaunchWith(std::string(kObjectives) + "J_ID.9=NINE\r\nJ_ID.5=FIVE\r\n");
  EXPECT_EQ(Integer(fn::kQVGetObjCount), 2);
  EXPECT_EQ(Text(fn::kQVGetObjID, {N(1)}), "FIVE");
  EXPECT_EQ(Text(fn::kQVGetObjID, {N(2)}), "NINE");
}

// A count during which one look-up gets no memory knows nothing of that objective: it
// fails (0) and leaves the numbers of the last full count, so no objective's results are
// written under another's number.
TEST_P(ObjectivesTest, ACountWithoutMemoryKeepsTheKnownNumbers) {
  LaunchWith(std::string(kObjectives) + "J_ID.1=OBJ-A\r\nJ_ID.2=OBJ-B\r\n");
  ASSERT_EQ(Integer(fn::kQVGetObjCount), 2);
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    alloc_test::Reset();
    alloc_test::FailAllocation(k);
    const std::optional<int32_t> count = Integer(fn::kQVGetObjCount);
    const int64_t made = alloc_test::AllocationCount();
    alloc_test::Reset();
    EXPECT_TRUE(count == 0 || count == 2) << *count;
    EXPECT_EQ(ObjectiveNumbers()[0], 1);
    EXPECT_EQ(ObjectiveNumbers()[1], 2);
    if (made < k) break;
  }
  Run(fn::kQVSetObj, {N(1), T("OBJ-A"), N(5), T("p"), N(0), N(0), N(0), N(0)});
  Run(fn::kQVSetObj, {N(2), T("OBJ-B"), N(6), T("f"), N(0), N(0), N(0), N(0)});
  EXPECT_EQ(Objective("J_ID.1"), "OBJ-A");
  EXPECT_EQ(Objective("J_ID.2"), "OBJ-B");
  EXPECT_EQ(Objective("J_ID.0"), "");
}

// The status and its tests; keys match without regard to case.
TEST_P(ObjectivesTest, ReadsStatusScoreAndTests) {
  LaunchWith(std::string(kObjectives) +
             "J_ID.1=OBJ-A\r\nJ_Status.1=passed\r\nJ_Score.1=88\r\nJ_ID.2=OBJ-B\r\n"
             "J_STATUS.2=incomplete\r\n");
  ASSERT_EQ(Integer(fn::kQVGetObjCount), 2);
  EXPECT_EQ(Text(fn::kQVGetObjStatus, {N(1)}), "passed");
  EXPECT_EQ(Integer(fn::kQVGetObjScore, {N(1)}), 88);
  EXPECT_EQ(Integer(fn::kQVIsObjPassed, {N(1)}), 1);
  EXPECT_EQ(Integer(fn::kQVIsObjCompleted, {N(1)}), 0);
  EXPECT_EQ(Integer(fn::kQVIsObjFailed, {N(1)}), 0);
  EXPECT_EQ(Integer(fn::kQVIsObjStarted, {N(2)}), 1);
  EXPECT_EQ(Integer(fn::kQVIsObjCompleted, {N(2)}), 0);
  EXPECT_EQ(Text(fn::kQVGetObjStatus, {N(2)}), "incomplete");
}

// Outside 1 to 100 nothing is read: no text, 0, false.
TEST_P(ObjectivesTest, IndexesOutsideRangeGiveNothing) {
  LaunchWith(std::string(kObjectives) + "J_ID.0=OBJ-0\r\nJ_SCORE.0=50\r\nJ_STATUS.0=C\r\n");
  for (const int32_t index : {0, 101, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(Run(fn::kQVGetObjID, {N(index)}).has_result);
    EXPECT_FALSE(Run(fn::kQVGetObjStatus, {N(index)}).has_result);
    EXPECT_EQ(Integer(fn::kQVGetObjScore, {N(index)}), 0);
    EXPECT_EQ(Integer(fn::kQVIsObjCompleted, {N(index)}), 0);
  }
  // The first call in range counts first: index 1 is J_ID.0, index 100 a number of its own.
  EXPECT_EQ(Integer(fn::kQVGetObjScore, {N(100)}), 0);
  EXPECT_EQ(Integer(fn::kQVGetObjScore, {N(1)}), 50);
  EXPECT_EQ(Integer(fn::kQVIsObjCompleted, {N(1)}), 1);
}

// The table outlives the session: a new session with fewer objectives leaves the
// later entries as the earlier count set them.
TEST_P(ObjectivesTest, StaleNumbersSurviveANewSession) {
  LaunchWith(std::string(kObjectives) + "J_ID.1=A\r\nJ_ID.2=B\r\nJ_ID.3=C\r\n");
  ASSERT_EQ(Integer(fn::kQVGetObjCount), 3);
  NewSessionState();
  LaunchWith(std::string(kObjectives) + "J_ID.7=G\r\nJ_ID.2=B2\r\n");
  EXPECT_EQ(Integer(fn::kQVGetObjCount), 2);
  EXPECT_EQ(Text(fn::kQVGetObjID, {N(1)}), "B2");
  EXPECT_EQ(Text(fn::kQVGetObjID, {N(2)}), "G");
  EXPECT_EQ(Text(fn::kQVGetObjID, {N(3)}), "");  // Still n = 3, absent from this input.
  EXPECT_EQ(ObjectiveNumbers()[2], 3);
}

INSTANTIATE_TEST_SUITE_P(All, ObjectivesTest, testing::Values(LaunchMode::kLan, LaunchMode::kWeb),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

// ---- QVSetObj.

struct SetObjCase {
  const char* name;
  const char* input_status;  // J_STATUS.1 of the input
  const char* status;        // the status argument
  int32_t started, completed, passed, failed;
  const char* want;
};

const SetObjCase kSetObjs[] = {
    {"completed_flag", "N", "", 0, 1, 0, 0, "c"},
    {"started_before_completed", "N", "", 1, 1, 0, 0, "i"},
    {"passed_flag", "N", "", 0, 0, 1, 0, "p"},
    {"no_flag_is_failed", "N", "", 0, 0, 0, 0, "f"},
    {"failed_flag_not_consulted", "N", "", 0, 0, 0, 1, "f"},
    {"any_non_zero_counts", "N", "", 0, -7, 0, 0, "c"},
    {"status_given_ignores_flags", "N", "passed", 1, 1, 1, 1, "passed"},
    {"flag_of_input_kept", "I,T", "", 0, 1, 0, 0, "T,c"},
    {"no_input_status", "", "", 0, 0, 1, 0, "p"},
};

class SetObjTest : public LessonTest,
                   public testing::WithParamInterface<std::tuple<SetObjCase, LaunchMode>> {};

TEST_P(SetObjTest, WritesStatus) {
  const auto& [c, mode] = GetParam();
  Launch(mode, "",
         std::string(kObjectives) + "J_ID.1=OBJ-A\r\nJ_STATUS.1=" + c.input_status + "\r\n");
  ASSERT_EQ(Integer(fn::kQVGetObjCount), 1);
  Run(fn::kQVSetObj, {N(1), T("OBJ-A"), N(85), T(c.status), N(c.started), N(c.completed),
                      N(c.passed), N(c.failed)});
  EXPECT_EQ(OutputValue(mode, "Objectives_Status", "J_STATUS.1"), c.want);
  EXPECT_EQ(OutputValue(mode, "Objectives_Status", "J_ID.1"), "OBJ-A");
  EXPECT_EQ(OutputValue(mode, "Objectives_Status", "J_SCORE.1"), "85");
}

INSTANTIATE_TEST_SUITE_P(All, SetObjTest,
                         testing::Combine(testing::ValuesIn(kSetObjs),
                                          testing::Values(LaunchMode::kLan, LaunchMode::kWeb)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  ModeName(std::get<1>(info.param));
                         });

Args SetObjArgs(int32_t index, const char* id, int32_t score) {
  return {N(index), T(id), N(score), T(""), N(0), N(1), N(0), N(0)};
}

// Id, status and score, in that order; the derived status starts from the input,
// not from what an earlier call wrote.
TEST_F(LessonTest, LanSetObjFileBytes) {
  LaunchLan("", std::string(kObjectives) + "J_ID.1=OBJ-A\r\nJ_STATUS.1=N\r\n");
  ASSERT_EQ(Integer(fn::kQVGetObjCount), 1);
  Run(fn::kQVSetObj, SetObjArgs(1, "OBJ-A", 85));
  Run(fn::kQVSetObj, {N(1), T(""), N(-3), T(""), N(1), N(0), N(0), N(0)});
  EXPECT_EQ(Output(LaunchMode::kLan),
            "[Objectives_Status]\r\nJ_ID.1=\r\nJ_STATUS.1=i\r\nJ_SCORE.1=-3\r\n");
}

TEST_F(LessonTest, WebSetObjDocumentAsSent) {
  LaunchWeb(std::string(kObjectives) + "J_ID.1=OBJ-A\r\nJ_STATUS.1=N\r\n");
  ASSERT_EQ(Integer(fn::kQVGetObjCount), 1);
  Run(fn::kQVSetObj, SetObjArgs(1, "OBJ-A", 85));
  AcceptPosts(1);
  ASSERT_EQ(Integer(fn::kQVFlush), 1);
  EXPECT_EQ(Sent("PutParam"),
            std::vector<std::string>{"[Objectives_Status]\r\nJ_ID.1=OBJ-A\r\nJ_STATUS.1=c\r\n"
                                     "J_SCORE.1=85"});
}

// One outside 1 to 100 writes nothing.
TEST_F(LessonTest, SetObjOutsideTheRangeWritesNothing) {
  LaunchLan("", std::string(kObjectives) + "J_ID.1=A\r\nJ_ID.2=B\r\nJ_ID.3=C\r\n");
  Run(fn::kQVSetObj, SetObjArgs(3, "third", 3));
  EXPECT_EQ(OutputValue(LaunchMode::kLan, "Objectives_Status", "J_ID.3"), "third");
  const std::string before = Output(LaunchMode::kLan);
  for (const int32_t index : {0, 101, -1, INT32_MIN}) Run(fn::kQVSetObj, SetObjArgs(index, "x", 9));
  EXPECT_EQ(Output(LaunchMode::kLan), before);
}

// ---- Which number an index stands for. An index whose entry a count filled is the
// number that count found; any other index gets a number that no counted objective
// holds, so two objectives never share one. The first objective call before any
// count counts first.

struct NumberingStep {
  enum Kind { kCount, kReadComplete, kGetId, kSet } kind;
  int32_t index = 0;
  const char* text = "";  // kGetId: the id wanted; kSet: the id written
  int32_t lan_count = 0;  // kCount: the count wanted (Lan mode)
  int32_t web_count = 0;  // ... and in Web mode, where QVReadComplete keeps the input
};

struct NumberingCase {
  const char* name;
  const char* input;  // lines of [Objectives_Status]
  std::vector<NumberingStep> steps;
  const char* want;  // the output's [Objectives_Status], without its last line end
};

NumberingStep Count(int32_t lan, int32_t web) { return {NumberingStep::kCount, 0, "", lan, web}; }
NumberingStep Count(int32_t count) { return Count(count, count); }
NumberingStep GetId(int32_t index, const char* want) {
  return {NumberingStep::kGetId, index, want};
}
NumberingStep Set(int32_t index, const char* id) { return {NumberingStep::kSet, index, id}; }

const NumberingCase kNumberings[] = {
    {"never_counted_no_input",
     "",
     {Set(1, "OBJ-A"), Set(2, "OBJ-B")},
     "J_ID.1=OBJ-A\r\nJ_STATUS.1=passed\r\nJ_SCORE.1=1\r\n"
     "J_ID.2=OBJ-B\r\nJ_STATUS.2=passed\r\nJ_SCORE.2=2"},
    {"past_the_count",
     "J_ID.1=A\r\nJ_ID.2=B\r\nJ_ID.3=C\r\n",
     {Count(3), Set(4, "X")},
     "J_ID.4=X\r\nJ_STATUS.4=passed\r\nJ_SCORE.4=4"},
    {"first_call_counts_first",
     "J_ID.0=Z\r\nJ_ID.7=G\r\nJ_ID.99=L\r\n",
     {GetId(1, "Z"), Set(4, "X")},
     "J_ID.1=X\r\nJ_STATUS.1=passed\r\nJ_SCORE.1=4"},
    {"filled_entries_kept_by_a_later_count",
     "J_ID.5=E\r\nJ_ID.9=I\r\n",
     {Count(2), {NumberingStep::kReadComplete}, Count(0, 2), Set(1, "E"), Set(3, "N")},
     "J_ID.5=E\r\nJ_STATUS.5=passed\r\nJ_SCORE.5=1\r\n"
     "J_ID.1=N\r\nJ_STATUS.1=passed\r\nJ_SCORE.1=3"},
    {"uncounted_indexes_take_the_free_numbers_in_order",
     "J_ID.2=B\r\nJ_ID.3=C\r\n",
     {Count(2), Set(5, "Q"), Set(3, "O"), Set(4, "P")},
     "J_ID.5=Q\r\nJ_STATUS.5=passed\r\nJ_SCORE.5=5\r\n"
     "J_ID.1=O\r\nJ_STATUS.1=passed\r\nJ_SCORE.1=3\r\n"
     "J_ID.4=P\r\nJ_STATUS.4=passed\r\nJ_SCORE.4=4"},
};

void PrintTo(const NumberingCase& c, std::ostream* os) { *os << c.name; }

class ObjectiveNumberingTest
    : public LessonTest,
      public testing::WithParamInterface<std::tuple<NumberingCase, LaunchMode>> {};

// LAN file bytes and the Web PutParam body alike.
TEST_P(ObjectiveNumberingTest, EveryObjectiveKeepsItsOwnNumber) {
  const auto& [c, mode] = GetParam();
  Launch(mode, "", std::string(kObjectives) + c.input);
  for (const NumberingStep& step : c.steps) {
    switch (step.kind) {
      case NumberingStep::kCount:
        EXPECT_EQ(Integer(fn::kQVGetObjCount),
                  mode == LaunchMode::kLan ? step.lan_count : step.web_count);
        break;
      case NumberingStep::kReadComplete:
        Run(fn::kQVReadComplete);
        break;
      case NumberingStep::kGetId:
        EXPECT_EQ(Text(fn::kQVGetObjID, {N(step.index)}), step.text);
        break;
      case NumberingStep::kSet:
        Run(fn::kQVSetObj,
            {N(step.index), T(step.text), N(step.index), T("passed"), N(0), N(0), N(0), N(0)});
        break;
    }
  }
  const std::string want = std::string(kObjectives) + c.want;
  if (mode == LaunchMode::kLan) {
    EXPECT_EQ(Output(mode), want + "\r\n");
  } else {
    AcceptPosts(2);
    ASSERT_EQ(Integer(fn::kQVFlush), 1);
    EXPECT_EQ(Sent("PutParam"), std::vector<std::string>{want});
  }
  EXPECT_EQ(Integer(fn::kQVGetLastError), 0);
}

INSTANTIATE_TEST_SUITE_P(All, ObjectiveNumberingTest,
                         testing::Combine(testing::ValuesIn(kNumberings),
                                          testing::Values(LaunchMode::kLan, LaunchMode::kWeb)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  ModeName(std::get<1>(info.param));
                         });

// ---- Attempts and mastery score.

struct AttemptCase {
  const char* name;
  uint32_t index;
  int32_t attempt;
  std::optional<std::string> text;
  std::optional<int32_t> integer;
};

const AttemptCase kAttempts[] = {
    {"score_of_attempt", fn::kQVGetAttemptScore, 2, std::nullopt, 72},
    {"status_of_attempt", fn::kQVGetAttemptStatus, 2, "failed", std::nullopt},
    {"negative_attempt_number", fn::kQVGetAttemptStatus, -1, "minus one", std::nullopt},
    {"number_taken_as_16_bits", fn::kQVGetAttemptScore, 65538, std::nullopt, 72},
    {"missing_attempt", fn::kQVGetAttemptScore, 9, std::nullopt, 0},
    {"attempt_zero", fn::kQVGetAttemptStatus, 0, "zero", std::nullopt},
    {"attempt_failed", fn::kQVIsAttemptFailed, 2, std::nullopt, 1},
    {"attempt_not_passed", fn::kQVIsAttemptPassed, 2, std::nullopt, 0},
    {"attempt_completed", fn::kQVIsAttemptCompleted, 3, std::nullopt, 1},
    {"attempt_started", fn::kQVIsAttemptStarted, 4, std::nullopt, 1},
    {"mastery_score", fn::kQVGetMasteryScore, 0, std::nullopt, 75},
};

class AttemptTest : public LessonTest,
                    public testing::WithParamInterface<std::tuple<AttemptCase, LaunchMode>> {};

TEST_P(AttemptTest, ReadsStudentData) {
  const auto& [c, mode] = GetParam();
  Launch(mode, "",
         "[Student_Data]\r\nMastery_Score=75\r\nSCORE.2=72\r\nLESSON_STATUS.2=failed\r\n"
         "LESSON_STATUS.-1=minus one\r\nLESSON_STATUS.0=zero\r\nLesson_Status.3=T,C\r\n"
         "LESSON_STATUS.4=incomplete\r\n");
  const Outcome got = Run(c.index, {N(c.attempt)});
  if (c.text) {
    EXPECT_EQ(got.text, c.text);
  } else {
    EXPECT_EQ(got.integer, c.integer);
  }
}

INSTANTIATE_TEST_SUITE_P(All, AttemptTest,
                         testing::Combine(testing::ValuesIn(kAttempts),
                                          testing::Values(LaunchMode::kLan, LaunchMode::kWeb)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  ModeName(std::get<1>(info.param));
                         });

TEST_F(LessonTest, MasteryScoreMissingIsZero) {
  LaunchLan("", "[Student_Data]\r\nAttempt_Number=1\r\n");
  EXPECT_EQ(Integer(fn::kQVGetMasteryScore), 0);
}

}  // namespace
}  // namespace qv
