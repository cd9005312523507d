// A result that cannot be written: the old file stays byte for byte, the student sees
// nothing, and the lesson learns of it (LastError 608, QVFlush and QVFinish false).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "lesson_fixture.h"
#include "support/full_disk.h"

namespace qv {
namespace {

// Makes one result write fail and checks that only the lesson's return values show it, in LAN mode
// with its files and in Web mode with results in memory. Each failure test launches a session,
// makes good writes, takes a copy of the output, runs a single call under the fault and then
// compares. The same table of calls feeds both modes, and LAN mode crosses it with each kind of
// fault. A last test without a fault shows that the same closing calls can succeed.
constexpr int32_t kWriteFailed = 608;

// Used both for the good record that comes before the fault and for the add_interaction row. It
// must stay above kWrites, which copies it during initialization.
const Args kTen = {T("12/05/98"), T("10:15:00"), T("Q1"), T("OBJ1"), T("C"),
                   T("a"),        T("b"),        T("W"),  T("1"),    T("00:00:05")};

struct WriteCall {
  const char* name;
  uint32_t index;
  Args args;
};

// The set_obj row names objective O, the one that the launch text of both failure tests already
// holds.
const WriteCall kWrites[] = {
    {"set_score", fn::kQVSetScore, {N(80)}},
    {"set_completed", fn::kQVSetCompleted, {}},
    {"set_data", fn::kQVSetData, {T("a\rb")}},
    {"add_comment", fn::kQVAddComment, {N(1), T("well done")}},
    {"set_obj", fn::kQVSetObj, {N(1), T("O"), N(5), T(""), N(0), N(1), N(0), N(0)}},
    {"add_interaction", fn::kQVAddInteraction, kTen},
};

// What stops the write, set up once the session runs and the files exist.
enum class Fault { kFullDisk, kReadOnlyFiles, kNoMemory };

// The result becomes part of a test name, so a new fault needs a distinct text of letters, digits
// and underscores.
const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kFullDisk:
      return "full_disk";
    case Fault::kReadOnlyFiles:
      return "read_only_files";
    case Fault::kNoMemory:
      return "no_memory";
  }
  return "";
}

class WriteFailureTest : public LessonTest,
                         public testing::WithParamInterface<std::tuple<WriteCall, Fault>> {};

TEST_P(WriteFailureTest, LeavesTheFilesAndIsReported) {
  const auto& [call, fault] = GetParam();
  Launch(LaunchMode::kLan, "Lesson_Status=I\r\nStudent_ID=S7\r\n",
         "Course_ID=C1\r\n[Objectives_Status]\r\nJ_ID.1=O\r\nJ_STATUS.1=N\r\n");
  // These writes must succeed first: they give both files content to compare, and chmod below
  // needs the files to exist. Score 1 differs from the 80 of the set_score row, so a write that
  // got through would show.
  Run(fn::kQVSetScore, {N(1)});
  Run(fn::kQVAddInteraction, kTen);
  const std::string output = Output(LaunchMode::kLan);
  const std::string journal = Journal(LaunchMode::kLan);
  ASSERT_EQ(Integer(fn::kQVGetObjCount), 1);
  // Starting from 0 ties the 608 checked later to the call under the fault.
  ASSERT_EQ(Integer(fn::kQVGetLastError), 0);
  {
    // The pointer lets the guard exist for one fault only and still live to the end of the block,
    // so the disk is usable again before the files are read back.
    std::unique_ptr<test_support::ScopedFullDisk> disk;
    if (fault == Fault::kFullDisk) disk = std::make_unique<test_support::ScopedFullDisk>(0);
    if (fault == Fault::kReadOnlyFiles) {
      // Unlike the other two faults, this one outlasts the block: the files are still read-only
      // when QVFlush and QVFinish run.
      ASSERT_EQ(chmod(OutputPath().c_str(), 0444), 0);
      ASSERT_EQ(chmod(JournalPath().c_str(), 0444), 0);
    }
    if (fault == Fault::kNoMemory) alloc_test::FailAllocation(1, true);
    Run(call.index, call.args);
    alloc_test::Reset();
  }
  EXPECT_EQ(Output(LaunchMode::kLan), output);
  EXPECT_EQ(Journal(LaunchMode::kLan), journal);
  EXPECT_TRUE(host_.message_boxes().empty());
  EXPECT_EQ(Integer(fn::kQVGetLastError), kWriteFailed);
  // For a full disk or lacking memory the fault is over by now, so the 0 shows that the earlier
  // failure is remembered.
  EXPECT_EQ(Integer(fn::kQVFlush), 0);
  EXPECT_EQ(Integer(fn::kQVFinish), 0);
}

// Six calls times three faults give 18 tests, with names such as set_score_full_disk.
INSTANTIATE_TEST_SUITE_P(Lan, WriteFailureTest,
                         testing::Combine(testing::ValuesIn(kWrites),
                                          testing::Values(Fault::kFullDisk, Fault::kReadOnlyFiles,
                                                          Fault::kNoMemory)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  FaultName(std::get<1>(info.param));
                         });

class WebWriteFailureTest : public LessonTest, public testing::WithParamInterface<WriteCall> {};

// Web mode keeps results in memory: an edit that gets no memory is lost, and the sends
// that follow report it, though they go through.
TEST_P(WebWriteFailureTest, AnEditWithoutMemoryIsReportedBySendingFunctions) {
  Launch(LaunchMode::kWeb, "Lesson_Status=I\r\nStudent_ID=S7\r\n",
         "Course_ID=C1\r\n[Objectives_Status]\r\nJ_ID.1=O\r\nJ_STATUS.1=N\r\n");
  Run(fn::kQVSetScore, {N(1)});
  ASSERT_EQ(Integer(fn::kQVGetObjCount), 1);
  const std::string output = Output(LaunchMode::kWeb);
  alloc_test::FailAllocation(1, true);
  Run(GetParam().index, GetParam().args);
  alloc_test::Reset();
  EXPECT_EQ(Output(LaunchMode::kWeb), output);
  // Read before anything is sent, so the code comes from the lost edit itself.
  EXPECT_EQ(Integer(fn::kQVGetLastError), kWriteFailed);
  AcceptPosts(4);
  EXPECT_EQ(Integer(fn::kQVFlush), 0);
  EXPECT_EQ(Integer(fn::kQVFinish), 0);
  EXPECT_TRUE(host_.message_boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Web, WebWriteFailureTest, testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards the expectations above: if QVFlush and QVFinish returned 0 whatever happened, the failure
// tests would still pass, but this one would not.
TEST_F(LessonTest, ALanFlushAfterGoodWritesReportsSuccess) {
  Launch(LaunchMode::kLan, "Lesson_Status=I\r\n");
  Run(fn::kQVSetScore, {N(1)});
  EXPECT_EQ(Integer(fn::kQVFlush), 1);
  EXPECT_EQ(Integer(fn::kQVFinish), 1);
}

}  // namespace
}  // namespace qv
