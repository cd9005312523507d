// qvhost's warnings of what a CMI refuses: one row per rule with the exact text, the
// values that pass beside them, and the session rules over a sequence of calls.
#include "qvhost/cmi_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qv::qvhost;

// One call and the warnings it should give. An empty `want` states that the call passes, which
// matters as much as the refusals: a rule that is too strict would trouble good lessons.
struct ValueCase {
  const char* name;
  const char* function;
  std::vector<Value> args;
  std::vector<std::string> want;
};

// The ten texts of an interaction with one of them replaced.
std::vector<Value> Interaction(size_t position = 0, std::string value = "") {
  // A valid interaction. On its own it must give no warning, as the row interaction_good checks,
  // so a warning in another row can come only from the one replaced text.
  std::vector<Value> args = {"22/12/26", "10:15:02", "Q1", "OBJ-A", "C",
                             "b",        "b",        "C",  "1",     "00:00:12"};
  // Positions count from 1, as in the messages about arguments, and 0 replaces nothing.
  // Interaction(5, \"X\") sets args[4], the type.
  if (position > 0) args[position - 1] = std::move(value);
  return args;
}

// Only the score and the status are of interest to the rules tested here; the other six values
// stay fixed and acceptable.
std::vector<Value> Objective(int32_t score, std::string status) {
  return {1, "OBJ-A", score, std::move(status), 1, 1, 1, 0};
}

// QVAddInteractionEx takes one text more than QVAddInteraction. Adding it at the end leaves the
// positions of the other ten as they are, so the same rules apply to them.
std::vector<Value> WithCustomData(std::vector<Value> args) {
  args.push_back("hint=none");
  return args;
}

// The times show how a negative value would be written: -3725 is -(1 * 3600 + 2 * 60 + 5), and
// each part keeps its sign, hence -1:-2:-5. The row with all five errors calls the function in
// lower case and still expects the declared spelling in the warnings. QVGetObjID with 150 passes,
// since that call reads and its number is no score.
const ValueCase kValues[] = {
    // Lesson status: the AICC words and letters, with an exit word after a comma.
    {"status_misspelt",
     "QVSetStatus",
     {"passd"},
     {"QVSetStatus: status \"passd\" is not an AICC status: use passed, completed, failed, "
      "incomplete, browsed or not attempted (or P, C, F, I, B, N), optionally followed by \", "
      "logout\", \", time-out\" or \", suspend\""}},
    {"status_empty",
     "QVSetStatus",
     {""},
     {"QVSetStatus: status \"\" is not an AICC status: use passed, completed, failed, "
      "incomplete, browsed or not attempted (or P, C, F, I, B, N), optionally followed by \", "
      "logout\", \", time-out\" or \", suspend\""}},
    {"status_two_statuses",
     "QVSetStatus",
     {"passed, failed"},
     {"QVSetStatus: status \"passed, failed\" is not an AICC status: use passed, completed, "
      "failed, incomplete, browsed or not attempted (or P, C, F, I, B, N), optionally followed "
      "by \", logout\", \", time-out\" or \", suspend\""}},
    {"status_word", "QVSetStatus", {"passed"}, {}},
    {"status_letter_any_case", "QVSetStatus", {"i"}, {}},
    {"status_two_words", "QVSetStatus", {"not attempted"}, {}},
    {"status_with_exit", "QVSetStatus", {"passed, logout"}, {}},
    {"status_letters_with_exit", "QVSetStatus", {"I,T"}, {}},
    // Scores: 0 to 100.
    {"score_above", "QVSetScore", {150}, {"QVSetScore: score 150 is outside 0 to 100"}},
    {"score_below", "QVSetScore", {-1}, {"QVSetScore: score -1 is outside 0 to 100"}},
    {"score_bounds", "QVSetScore", {100}, {}},
    {"objective_score",
     "QVSetObj",
     Objective(101, "passed"),
     {"QVSetObj: objective score 101 is outside 0 to 100"}},
    {"objective_status",
     "QVSetObj",
     Objective(90, "done"),
     {"QVSetObj: objective status \"done\" is not an AICC status: use passed, completed, "
      "failed, incomplete, browsed or not attempted (or P, C, F, I, B, N), or leave it empty "
      "for the flags"}},
    {"objective_status_no_exit",
     "QVSetObj",
     Objective(90, "passed, logout"),
     {"QVSetObj: objective status \"passed, logout\" is not an AICC status: use passed, "
      "completed, failed, incomplete, browsed or not attempted (or P, C, F, I, B, N), or leave "
      "it empty for the flags"}},
    {"objective_from_flags", "QVSetObj", Objective(0, ""), {}},
    // Times.
    {"time_negative",
     "QVSetTime",
     {-5},
     {"QVSetTime: time -5 is negative: the plug-in writes Time=00:00:-5, which a CMI refuses"}},
    {"time_negative_hours",
     "QVSetTime",
     {-3725},
     {"QVSetTime: time -3725 is negative: the plug-in writes Time=-1:-2:-5, which a CMI "
      "refuses"}},
    {"time_zero", "QVSetTime", {0}, {}},
    // Interactions: date, time, type, result and latency in the AICC forms.
    {"interaction_date",
     "QVAddInteraction",
     Interaction(1, "2026-12-22"),
     {"QVAddInteraction: date \"2026-12-22\" is not in DD/MM/YY"}},
    {"interaction_date_month",
     "QVAddInteraction",
     Interaction(1, "22/13/26"),
     {"QVAddInteraction: date \"22/13/26\" is not in DD/MM/YY"}},
    {"interaction_time",
     "QVAddInteraction",
     Interaction(2, "10:15"),
     {"QVAddInteraction: time \"10:15\" is not in HH:MM:SS"}},
    {"interaction_type",
     "QVAddInteraction",
     Interaction(5, "X"),
     {"QVAddInteraction: type \"X\" is not an AICC interaction type (T, C, F, M, P, S, L or N)"}},
    {"interaction_result",
     "QVAddInteraction",
     Interaction(8, "ok"),
     {"QVAddInteraction: result \"ok\" is not an AICC result (C, W, U, N or a number)"}},
    {"interaction_latency",
     "QVAddInteraction",
     Interaction(10, "12s"),
     {"QVAddInteraction: latency \"12s\" is not a time span in HH:MM:SS"}},
    {"interaction_ex_date",
     "QVAddInteractionEx",
     WithCustomData(Interaction(1, "22.12.26")),
     {"QVAddInteractionEx: date \"22.12.26\" is not in DD/MM/YY"}},
    {"interaction_good", "QVAddInteraction", Interaction(), {}},
    {"interaction_words_and_numbers", "QVAddInteraction", Interaction(8, "0.75"), {}},
    {"interaction_type_word", "QVAddInteraction", Interaction(5, "fill-in"), {}},
    {"interaction_empty_optional", "QVAddInteraction", Interaction(10, ""), {}},
    // The core entries that QVSetCustomField can write.
    {"custom_score_not_number",
     "QVSetCustomField",
     {"Core", "Score", "high"},
     {"QVSetCustomField: [Core] Score \"high\" is not a number"}},
    {"custom_score_outside",
     "QVSetCustomField",
     {"core", "score", "150"},
     {"QVSetCustomField: [Core] score \"150\" is outside 0 to 100"}},
    {"custom_time",
     "QVSetCustomField",
     {"Core", "Time", "00:00:-5"},
     {"QVSetCustomField: [Core] Time \"00:00:-5\" is not a time in HH:MM:SS"}},
    {"custom_status",
     "QVSetCustomField",
     {"Core", "Lesson_Status", "passd"},
     {"QVSetCustomField: [Core] Lesson_Status \"passd\" is not an AICC status: use passed, "
      "completed, failed, incomplete, browsed or not attempted (or P, C, F, I, B, N)"}},
    {"custom_other_section", "QVSetCustomField", {"Core_Lesson", "Score", "high"}, {}},
    {"custom_good_time", "QVSetCustomField", {"Core", "Time", "0001:02:03.5"}, {}},
    // Several at once, in the order of the arguments.
    {"interaction_all_wrong",
     "qvaddinteraction",
     {"today", "now", "Q1", "OBJ-A", "Z", "b", "b", "?", "1", "soon"},
     {"QVAddInteraction: date \"today\" is not in DD/MM/YY",
      "QVAddInteraction: time \"now\" is not in HH:MM:SS",
      "QVAddInteraction: type \"Z\" is not an AICC interaction type (T, C, F, M, P, S, L or N)",
      "QVAddInteraction: result \"?\" is not an AICC result (C, W, U, N or a number)",
      "QVAddInteraction: latency \"soon\" is not a time span in HH:MM:SS"}},
    {"reads_are_not_checked", "QVGetObjID", {150}, {}},
};

class CallValuesTest : public testing::TestWithParam<ValueCase> {};

TEST_P(CallValuesTest, WarnsWithTheExactText) {
  // Compares the whole list, so the number of warnings, their order and their exact wording all
  // count. The check sees a single call and needs no session, unlike the rules further down.
  EXPECT_EQ(GetParam().want, CheckCallValues(GetParam().function, GetParam().args));
}

INSTANTIATE_TEST_SUITE_P(Rules, CallValuesTest, testing::ValuesIn(kValues),
                         [](const auto& info) { return std::string(info.param.name); });

// A step of a lesson: a call (or the host's final send) and what it posted.
struct Step {
  // For the host's final send this is a label such as \"proc 9\" and not a function of the lesson.
  const char* function;
  // Empty when the step sent nothing to a server, as for calls in a LAN session or a call that
  // merely changes a value.
  std::vector<PostedCommand> posted;
};

// A whole lesson as a list of steps, because these warnings depend on what came before and cannot
// be judged from one call.
struct SessionCase {
  const char* name;
  std::vector<Step> steps;
  // Each warning with the number of the step (1 for the first) that gave it; step 0 is
  // the end of the run.
  std::vector<std::pair<int, std::string>> want;
};

// The second value tells whether the server accepted the command. An accepted GetParam opens the
// session on the server; a refused one opens nothing, so there is nothing to close later.
const PostedCommand kGetParam{"GetParam", true};
const PostedCommand kRefusedGetParam{"GetParam", false};
const PostedCommand kPutParam{"PutParam", true};
const PostedCommand kLogOff{"LogOff", true};
const PostedCommand kExitAu{"ExitAU", true};

// Given by a step that ends the session, such as QVFinish or the host's final send, when neither
// LogOff nor ExitAU was posted.
constexpr char kLeftOpen[] =
    "the Web session ends without QVLogout, so the server keeps it open (the default server "
    "profile does not end it): call QVLogout() before QVFinish()";
// Given when the lesson simply runs out with the session still open, so there is no step to blame
// and it is filed under 0.
constexpr char kEndsOpen[] =
    "the lesson ends with its Web session open on the server (the default server profile does "
    "not end it): call QVLogout() before QVFinish()";

// In finish_without_logout, step 1 opens the session with GetParam and step 3 posts PutParam
// alone, so the warning belongs to 3. In write_after_finish, QVSetScore at step 3 is warned of but
// QVGetScore at step 4 is not, because it only reads. In the last row a new QVInitialize lifts the
// ended state, so the write after it passes.
const SessionCase kSessions[] = {
    {"finish_without_logout",
     {{"QVInitialize", {kGetParam}}, {"QVSetScore", {}}, {"QVFinish", {kPutParam}}},
     {{3, kLeftOpen}}},
    {"logout_then_finish",
     {{"QVInitialize", {kGetParam}}, {"QVLogout", {kPutParam, kLogOff}}, {"QVFinish", {}}},
     {}},
    {"standard_profile_finish_exits",
     {{"QVInitialize", {kGetParam}}, {"QVFinish", {kPutParam, kExitAu}}},
     {}},
    {"lesson_ends_open", {{"QVInitialize", {kGetParam}}, {"QVSetScore", {}}}, {{0, kEndsOpen}}},
    {"final_send_leaves_open",
     {{"QVInitialize", {kGetParam}}, {"proc 9", {kPutParam}}},
     {{2, kLeftOpen}}},
    {"refused_start_opens_nothing", {{"QVInitialize", {kRefusedGetParam}}}, {}},
    {"lan_has_no_server_session", {{"QVInitialize", {}}, {"QVFinish", {}}}, {}},
    {"write_after_finish",
     {{"QVInitialize", {}}, {"QVFinish", {}}, {"QVSetScore", {}}, {"QVGetScore", {}}},
     {{3,
       "QVSetScore writes after the session ended (QVFinish at line 2): the CMI gets nothing "
       "more from this session"}}},
    {"write_after_logout",
     {{"QVInitialize", {kGetParam}},
      {"QVLogout", {kLogOff}},
      {"QVAddComment", {}},
      {"QVFinish", {}}},
     {{3,
       "QVAddComment writes after the session ended (QVLogout at line 2): the CMI gets "
       "nothing more from this session"}}},
    {"new_session_takes_writes", {{"QVFinish", {}}, {"QVInitialize", {}}, {"QVSetTime", {}}}, {}},
};

class SessionWatchTest : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionWatchTest, WarnsAtTheStepThatCausedIt) {
  // One watch for the whole lesson, since it remembers whether a session is open and where it
  // ended. A new one for each step would find nothing.
  SessionWatch watch;
  std::vector<std::pair<int, std::string>> got;
  int line = 0;
  for (const Step& step : GetParam().steps) {
    ++line;
    // Asked before the call with nothing but the function and its line, as what the call will post
    // is not known yet.
    for (const std::string& text : watch.BeforeCall(step.function, line)) {
      got.emplace_back(line, text);
    }
    // The posted commands are handed over here, since they decide whether a session on the server
    // was opened or closed. The order before, then after, must be kept for each step.
    for (const std::string& text : watch.AfterCall(step.function, line, step.posted)) {
      got.emplace_back(line, text);
    }
  }
  // Called once after the last step, with no further posts. `line` still holds the last step's
  // number, but the result is recorded under 0 to tell it from a warning of that step.
  for (const std::string& text : watch.AtEnd(line, {})) got.emplace_back(0, text);
  // Pairs are compared in order, so the right text at the wrong step fails as well.
  EXPECT_EQ(GetParam().want, got);
}

INSTANTIATE_TEST_SUITE_P(Rules, SessionWatchTest, testing::ValuesIn(kSessions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
