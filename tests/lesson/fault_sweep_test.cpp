// Every script function of the table, and the host's message 9, in both modes, on a
// running session and as the call that starts it, with each allocation failing in turn:
// the plug-in's own (its allocator) and the standard library's (operator new throws).
// Each run must give status 0, leave no block behind, and either write what the run
// without a fault writes or leave a LastError that tells the lesson something failed;
// message 9 and QVFinish end the session whole. The lesson then goes on without a fault
// (a write and QVFinish): what it has in the end holds all that it holds without the
// fault, or it was told (LastError after the call, or QVFinish false).
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "frame/callback.h"
#include "lesson_fixture.h"
#include "script/function_table.h"
#include "support/new_fault.h"

namespace qv {
namespace {

// Far beyond the allocations of any one call; a sweep that reaches it has a fault.
constexpr int64_t kMaxSweepSteps = 5000;
// The callback message that ends the session.
constexpr uint32_t kEndSessionMessage = 9;
// The row of message 9, beside the method indexes 1 to 55.
constexpr uint32_t kMessageNineRow = 0;

enum class Fault { kPluginAllocator, kStandardLibrary };
enum class Start { kRunning, kFresh };

struct SweepRow {
  uint32_t index;
  std::string name;
};

std::vector<SweepRow> Rows() {
  std::vector<SweepRow> rows;
  for (const FunctionSpec& function : FunctionTable()) {
    rows.push_back({function.index, std::string(function.name)});
  }
  rows.push_back({kMessageNineRow, "Message9"});
  return rows;
}

// Arguments for every function: texts that are valid input for each (custom data with
// pairs, a two-line text), integers that are valid indexes.
Args ArgumentsOf(uint32_t index) {
  Args args;
  const FunctionSpec* function = FindFunction(index);
  if (function == nullptr) return args;
  for (const ArgumentSpec& argument : function->arguments) {
    if (argument.kind == ArgumentKind::kText) {
      args.push_back(T("a=1\r\nb=2"));
    } else {
      args.push_back(N(1));
    }
  }
  return args;
}

void PrintTo(const SweepRow& row, std::ostream* out) { *out << row.index << " " << row.name; }

// Whether every line of `clean` is in `text`: nothing that the run without the fault
// kept is missing (a fault may leave more, e.g. a sign-on that fails without it).
bool KeepsAllLinesOf(const std::string& text, const std::string& clean) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  std::istringstream want(clean);
  for (std::string line; std::getline(want, line);) {
    if (lines.count(line) == 0) return false;
  }
  return true;
}

using SweepParam = std::tuple<SweepRow, LaunchMode, Start, Fault>;

std::string SweepName(const SweepParam& param) {
  const auto& [row, mode, start, fault] = param;
  return std::to_string(row.index) + "_" + row.name + "_" + ModeName(mode) +
         (start == Start::kRunning ? "_Running" : "_Fresh") +
         (fault == Fault::kPluginAllocator ? "_Allocator" : "_New");
}

class FaultSweepTest : public LessonTest, public testing::WithParamInterface<SweepParam> {
 protected:
  void Prepare(LaunchMode mode, Start start) {
    NewSessionState();
    std::filesystem::remove(OutputPath());
    std::filesystem::remove(JournalPath());
    const std::string core = "Student_ID=S7\r\nLesson_Status=I\r\n";
    const std::string rest =
        "Course_ID=C1\r\n[Objectives_Status]\r\nJ_ID.1=O\r\nJ_STATUS.1=N\r\n"
        "[Student_Data]\r\nLESSON_STATUS.1=P\r\n[Core_Lesson]\r\nline\r\n";
    Launch(mode, core, rest);
    const std::string input = "[Core]\r\n" + core + "[Evaluation]\r\n" + rest;
    for (int i = 0; i < 8; ++i) {
      cmi_.QueueReply(hostsim::ScriptedCmi::OkReply("aicc_data=\r\n" + input));
    }
    if (start == Start::kRunning) {
      Run(fn::kQVSetScore, {N(1)});
      Run(fn::kQVAddComment, {N(0), T("first")});
      Run(fn::kQVAddInteraction,
          {T("d"), T("t"), T("Q1"), T("O"), T("C"), T("a"), T("b"), T("W"), T("1"), T("l")});
    }
    cmi_.ClearRequests();
    host_.ClearMessageBoxes();
  }

  // What the lesson has written or sent: the output and the journal, and in Web mode
  // the documents sent.
  std::string Written(LaunchMode mode) const {
    std::string written = Output(mode) + "\n--\n" + Journal(mode);
    for (const char* command : {"PutParam", "PutInteractions"}) {
      for (const std::string& sent : Sent(command)) written += "\n--" + sent;
    }
    return written;
  }

  // Runs the call with allocation `k` failing (0: none), the fault armed only while the
  // plug-in runs; returns how many allocations of that kind the call made.
  int64_t RunWithFault(uint32_t index, Fault fault, int64_t k) {
    std::optional<hostsim::PreparedCall> call;
    if (index != kMessageNineRow) call.emplace(host_, index, ArgumentsOf(index));
    alloc_test::Reset();
    if (k > 0 && fault == Fault::kPluginAllocator) alloc_test::FailAllocation(k);
    if (fault == Fault::kStandardLibrary) test_support::FailNewFrom(k > 0 ? k : -1);
    const int32_t status =
        call ? Call(host_.script_instance(), call->record()) : QVProc(nullptr, kEndSessionMessage);
    const int64_t new_calls = test_support::DisarmNew();
    const int64_t made = alloc_test::AllocationCount();
    alloc_test::Reset();
    EXPECT_EQ(status, 0);
    return fault == Fault::kPluginAllocator ? made : new_calls;
  }

  // Whether the call ended the session whole: message 9, and QVFinish in Web mode.
  static bool EndsTheSession(uint32_t index, LaunchMode mode) {
    return index == kMessageNineRow || (index == fn::kQVFinish && mode == LaunchMode::kWeb);
  }

  // The lesson goes on without a fault: one more write, then QVFinish. Returns what
  // QVFinish answered.
  std::optional<int32_t> GoOn() {
    Run(fn::kQVSetLocation, {T("after")});
    return Integer(fn::kQVFinish);
  }
};

TEST_P(FaultSweepTest, EveryFailureIsKnownOrHarmless) {
  const auto& [row, mode, start, fault] = GetParam();
  Prepare(mode, start);
  RunWithFault(row.index, fault, 0);
  const std::string clean = Written(mode);
  GoOn();
  const std::string clean_after = Written(mode);
  int64_t k = 1;
  for (; k < kMaxSweepSteps; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    Prepare(mode, start);
    ASSERT_EQ(Session().last_error, 0);
    const int64_t made = RunWithFault(row.index, fault, k);
    const std::string written = Written(mode);
    const int32_t error = Session().last_error;
    if (written != clean) {
      EXPECT_NE(error, 0) << "a result was lost silently:\n"
                          << written << "\ninstead of\n"
                          << clean;
    }
    if (EndsTheSession(row.index, mode)) {
      // Ended whole, whatever failed on the way: nothing of the session is kept.
      EXPECT_EQ(Session().host_window, 0u);
      EXPECT_EQ(Session().output_document, nullptr);
      EXPECT_EQ(Session().interactions_document, nullptr);
      EXPECT_EQ(Session().input_document, nullptr);
      EXPECT_EQ(Session().session_id, nullptr);
    }
    // What the fault changed is still known when the lesson ends: LastError right after
    // the call, or QVFinish.
    const std::optional<int32_t> finished = GoOn();
    const std::string after = Written(mode);
    if (!KeepsAllLinesOf(after, clean_after)) {
      EXPECT_TRUE(error != 0 || finished != 1) << "the lesson ended with a result lost silently:\n"
                                               << after << "\ninstead of\n"
                                               << clean_after;
    }
    NewSessionState();
    EXPECT_EQ(alloc_test::LiveBlocks(), live_blocks_);
    if (made < k) break;
  }
  EXPECT_LT(k, kMaxSweepSteps);
}

INSTANTIATE_TEST_SUITE_P(
    All, FaultSweepTest,
    testing::Combine(testing::ValuesIn(Rows()), testing::Values(LaunchMode::kLan, LaunchMode::kWeb),
                     testing::Values(Start::kRunning, Start::kFresh),
                     testing::Values(Fault::kPluginAllocator, Fault::kStandardLibrary)),
    [](const auto& info) { return SweepName(info.param); });

}  // namespace
}  // namespace qv
