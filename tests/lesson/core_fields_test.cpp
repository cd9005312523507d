// The core lesson fields through Call, in Lan mode (PARAM.CMI and a real output file)
// and Web mode (the input of GetParam and the OutputDocument): the getters and their
// inputs, the setters and their text forms, the status letters, QVReadComplete and
// the custom fields.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "lesson_fixture.h"
#include "store/session_testing.h"

namespace qv {
namespace {

struct GetterCase {
  const char* name;
  std::string core;  // further lines of [Core]
  std::string rest;  // lines of [Evaluation], then further sections
  uint32_t index;
  Args args;
  // A text result, or an integer (booleans 1 and 0).
  std::optional<std::string> text;
  std::optional<int32_t> integer;
};

GetterCase TextGetter(const char* name, std::string core, std::string rest, uint32_t index,
                      Args args, std::string want) {
  return {name,        std::move(core), std::move(rest), index, std::move(args), std::move(want),
          std::nullopt};
}
GetterCase IntegerGetter(const char* name, std::string core, std::string rest, uint32_t index,
                         int32_t want) {
  return {name, std::move(core), std::move(rest), index, {}, std::nullopt, want};
}

const GetterCase kGetters[] = {
    TextGetter("user_id", "Student_ID=S7\r\n", "", fn::kQVGetUserID, {}, "S7"),
    TextGetter("user_name", "Student_Name=Doe, Jane\r\n", "", fn::kQVGetUserName, {}, "Doe, Jane"),
    TextGetter("location", "Lesson_Location=page3\r\n", "", fn::kQVGetLocation, {}, "page3"),
    TextGetter("status_unchanged", "Lesson_Status=passed, logout\r\n", "", fn::kQVGetStatus, {},
               "passed, logout"),
    TextGetter("names_without_case", "student_id=S8\r\n", "", fn::kQVGetUserID, {}, "S8"),
    TextGetter("missing_key_is_empty", "", "", fn::kQVGetLocation, {}, ""),
    TextGetter("key_of_next_section_not_found", "", "Student_ID=S9\r\n", fn::kQVGetUserID, {}, ""),
    TextGetter("course", "", "Course_ID=C101\r\n", fn::kQVGetCourseID, {}, "C101"),
    TextGetter("private_path_first", "Path=D:\\S1\r\n", "[Private_Area]\r\nPath=E:\\P\r\n",
               fn::kQVGetPath, {}, "E:\\P"),
    TextGetter("core_path_when_private_empty", "Path=D:\\S1\r\n", "[Private_Area]\r\nPath=\r\n",
               fn::kQVGetPath, {}, "D:\\S1"),
    TextGetter("no_path", "", "", fn::kQVGetPath, {}, ""),
    TextGetter("lesson_data_lines_by_cr", "", "[Core_Lesson]\r\nline one\r\nline two\r\n[X]\r\n",
               fn::kQVGetData, {}, "line one\rline two"),
    TextGetter("vendor_data", "", "[Core_Vendor]\r\nmode=demo\r\n", fn::kQVGetConfig, {},
               "mode=demo"),
    TextGetter("no_lesson_data", "", "", fn::kQVGetData, {}, ""),
    // A line that holds only LF before a header (CR LF LF) hides no header, and its LF
    // is no line of the body: the reading ends where the section writer ends it.
    TextGetter("lesson_data_before_lf_only_line", "", "[Core_Lesson]\r\na\r\n\n[X]", fn::kQVGetData,
               {}, "a"),
    TextGetter("vendor_data_before_lf_only_line", "", "[Core_Vendor]\r\nm=d\r\n\n[X]\r\n",
               fn::kQVGetConfig, {}, "m=d"),
    TextGetter("custom_field_before_lf_only_line", "", "[Custom]\r\nColor=blue\r\n\n[X]\r\n",
               fn::kQVGetCustomField, {T("custom"), T("color")}, "blue"),
    TextGetter("vendor_data_after_lf_only_line", "", "[Core_Lesson]\r\na\r\n\n[Core_Vendor]\r\nm=d",
               fn::kQVGetConfig, {}, "m=d"),
    TextGetter("custom_field_stops_at_header_after_lf_only_line", "",
               "[Custom]\r\nA=1\r\n\n[Other]\r\nColor=blue\r\n", fn::kQVGetCustomField,
               {T("custom"), T("color")}, ""),
    TextGetter("custom_field_in_section_after_lf_only_line", "",
               "[X]\r\nA=1\r\n\n[Custom]\r\nColor=blue\r\n", fn::kQVGetCustomField,
               {T("custom"), T("color")}, "blue"),
    TextGetter("custom_field", "", "[Custom]\r\nColor=blue\r\n", fn::kQVGetCustomField,
               {T("custom"), T("color")}, "blue"),
    TextGetter("custom_field_of_standard_section", "Student_ID=S7\r\n", "", fn::kQVGetCustomField,
               {T("Core"), T("Student_ID")}, "S7"),
    TextGetter("demographics", "", "[Student_Demographics]\r\nCity=Ghent\r\n",
               fn::kQVGetDemographics, {T("City")}, "Ghent"),
    TextGetter("demographics_other_section_not_read", "City=Bruges\r\n", "", fn::kQVGetDemographics,
               {T("City")}, ""),
    IntegerGetter("score", "Score=80\r\n", "", fn::kQVGetScore, 80),
    IntegerGetter("negative_score", "Score=-5\r\n", "", fn::kQVGetScore, -5),
    IntegerGetter("score_with_text_after", "Score=75.5 points\r\n", "", fn::kQVGetScore, 75),
    IntegerGetter("no_score", "", "", fn::kQVGetScore, 0),
    IntegerGetter("attempt", "", "[Student_Data]\r\nAttempt_Number=3\r\n", fn::kQVGetAttempt, 3),
    IntegerGetter("time", "Time=01:30:15\r\n", "", fn::kQVGetTime, 5415),
    IntegerGetter("time_hours_minutes", "Time=1:30\r\n", "", fn::kQVGetTime, 5400),
    IntegerGetter("time_fraction_dropped", "Time=00:02:05.50\r\n", "", fn::kQVGetTime, 125),
    IntegerGetter("no_time", "", "", fn::kQVGetTime, 0),
    IntegerGetter("passed_logout_is_passed", "Lesson_Status=passed, logout\r\n", "",
                  fn::kQVIsPassed, 1),
    IntegerGetter("passed_logout_not_completed", "Lesson_Status=passed, logout\r\n", "",
                  fn::kQVIsCompleted, 0),
    IntegerGetter("incomplete_is_started", "Lesson_Status=incomplete\r\n", "", fn::kQVIsStarted, 1),
    IntegerGetter("incomplete_not_completed", "Lesson_Status=incomplete\r\n", "",
                  fn::kQVIsCompleted, 0),
    IntegerGetter("completed", "Lesson_Status=C\r\n", "", fn::kQVIsCompleted, 1),
    IntegerGetter("failed_with_flag", "Lesson_Status=f,T\r\n", "", fn::kQVIsFailed, 1),
    IntegerGetter("no_status_not_started", "", "", fn::kQVIsStarted, 0),
};

class GetterTest : public LessonTest,
                   public testing::WithParamInterface<std::tuple<GetterCase, LaunchMode>> {};

TEST_P(GetterTest, ReadsInput) {
  const auto& [c, mode] = GetParam();
  Launch(mode, c.core, c.rest);
  const Outcome got = Run(c.index, c.args);
  if (c.text) {
    EXPECT_EQ(got.text, c.text);
  } else {
    EXPECT_EQ(got.integer, c.integer);
  }
  EXPECT_TRUE(host_.message_boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(All, GetterTest,
                         testing::Combine(testing::ValuesIn(kGetters),
                                          testing::Values(LaunchMode::kLan, LaunchMode::kWeb)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  ModeName(std::get<1>(info.param));
                         });

// Lan mode reads PARAM.CMI with the platform's profile rules, Web mode the document as
// it stands: blanks around the equals sign make the difference.
TEST_F(LessonTest, BlanksAroundEqualsSignDependOnMode) {
  LaunchLan("Score = 80\r\n");
  EXPECT_EQ(Integer(fn::kQVGetScore), 80);
  NewSessionState();
  LaunchWeb("[Core]\r\nScore = 80\r\n");
  EXPECT_EQ(Integer(fn::kQVGetScore), 0);
}

// Lan mode: without PARAM.CMI every getter finds nothing; the data sections give no
// text at all.
TEST_F(LessonTest, LanWithoutInputFileFindsNothing) {
  host_.SetLaunchUrl(kLanLaunch);
  EXPECT_EQ(Text(fn::kQVGetUserID), "");
  EXPECT_EQ(Integer(fn::kQVGetScore), 0);
  EXPECT_EQ(Integer(fn::kQVIsStarted), 0);
  EXPECT_FALSE(Run(fn::kQVGetData).has_result);
  EXPECT_FALSE(Run(fn::kQVGetConfig).has_result);
}

// ---- Setters.

struct SetterCase {
  const char* name;
  std::vector<std::pair<uint32_t, Args>> calls;
  const char* section;
  const char* key;
  const char* want;
};

const SetterCase kSetters[] = {
    {"location", {{fn::kQVSetLocation, {T("page 3")}}}, "Core", "Lesson_Location", "page 3"},
    {"status_unchanged",
     {{fn::kQVSetStatus, {T("passed, logout")}}},
     "Core",
     "Lesson_Status",
     "passed, logout"},
    {"score", {{fn::kQVSetScore, {N(80)}}}, "Core", "Score", "80"},
    {"negative_score", {{fn::kQVSetScore, {N(-5)}}}, "Core", "Score", "-5"},
    {"time_zero", {{fn::kQVSetTime, {N(0)}}}, "Core", "Time", "00:00:00"},
    {"time", {{fn::kQVSetTime, {N(5415)}}}, "Core", "Time", "01:30:15"},
    {"time_beyond_99_hours", {{fn::kQVSetTime, {N(360000)}}}, "Core", "Time", "100:00:00"},
    {"value_replaced",
     {{fn::kQVSetScore, {N(1)}}, {fn::kQVSetScore, {N(90)}}},
     "Core",
     "Score",
     "90"},
    {"custom_field",
     {{fn::kQVSetCustomField, {T("Custom"), T("Color"), T("red")}}},
     "custom",
     "color",
     "red"},
    {"custom_field_of_standard_section",
     {{fn::kQVSetCustomField, {T("Core"), T("Lesson_Location"), T("p9")}}},
     "Core",
     "Lesson_Location",
     "p9"},
};

class SetterTest : public LessonTest,
                   public testing::WithParamInterface<std::tuple<SetterCase, LaunchMode>> {};

TEST_P(SetterTest, WritesOutput) {
  const auto& [c, mode] = GetParam();
  Launch(mode, "Lesson_Status=I\r\nScore=10\r\n");
  Run(fn::kQVGetUserID);  // Starts the session, so that every setter writes by the mode.
  for (const auto& [index, args] : c.calls) Run(index, args);
  EXPECT_EQ(OutputValue(mode, c.section, c.key), c.want);
}

INSTANTIATE_TEST_SUITE_P(All, SetterTest,
                         testing::Combine(testing::ValuesIn(kSetters),
                                          testing::Values(LaunchMode::kLan, LaunchMode::kWeb)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  ModeName(std::get<1>(info.param));
                         });

// The exact bytes that the CMI system reads: the Lan output file, and in Web mode the
// OutputDocument as PutParam sends it.
TEST_F(LessonTest, LanOutputFileBytes) {
  LaunchLan();
  Run(fn::kQVSetLocation, {T("p3")});
  Run(fn::kQVSetScore, {N(80)});
  Run(fn::kQVSetTime, {N(5415)});
  Run(fn::kQVSetData, {T("line one\rline two")});
  EXPECT_EQ(Output(LaunchMode::kLan),
            "[Core]\r\nLesson_Location=p3\r\nScore=80\r\nTime=01:30:15\r\n\r\n"
            "[Core_Lesson]\r\nline one\r\nline two");
}

TEST_F(LessonTest, WebOutputDocumentAsSent) {
  LaunchWeb("[Core]\r\nStudent_ID=S7\r\n");
  Run(fn::kQVSetLocation, {T("p3")});
  Run(fn::kQVSetScore, {N(80)});
  Run(fn::kQVSetTime, {N(5415)});
  Run(fn::kQVSetData, {T("line one\rline two")});
  AcceptPosts(1);
  ASSERT_EQ(Integer(fn::kQVFlush), 1);
  EXPECT_EQ(Sent("PutParam"),
            std::vector<std::string>{"[Core]\r\nLesson_Location=p3\r\nScore=80\r\nTime=01:30:15\r\n"
                                     "[Core_Lesson]\r\nline one\r\nline two"});
}

// A value that holds a lone LF stays one value of the CR LF document: a later edit
// replaces all of it, as a read gives it, and leaves no piece behind.
struct LoneLineFeedCase {
  const char* name;
  std::vector<std::pair<uint32_t, Args>> calls;
  const char* want_sent;
};

const LoneLineFeedCase kLoneLineFeeds[] = {
    {"custom_field_replaced_whole",
     {{fn::kQVSetCustomField, {T("Extra"), T("LF"), T("a\nb")}},
      {fn::kQVSetCustomField, {T("Extra"), T("LF"), T("c")}}},
     "[Extra]\r\nLF=c"},
    {"status_rewritten_whole",
     {{fn::kQVSetStatus, {T("I\nX")}}, {fn::kQVSetCompleted, {}}},
     "[Core]\r\nLesson_Status=X,C"},
    {"key_behind_lone_lf_is_no_entry",
     {{fn::kQVSetLocation, {T("p1\nScore=99")}}, {fn::kQVSetScore, {N(5)}}},
     "[Core]\r\nLesson_Location=p1\nScore=99\r\nScore=5"},
};

class WebLoneLineFeedTest : public LessonTest,
                            public testing::WithParamInterface<LoneLineFeedCase> {};

TEST_P(WebLoneLineFeedTest, DocumentAsSent) {
  LaunchWeb("[Core]\r\nStudent_ID=S7\r\n");
  Run(fn::kQVGetUserID);  // Starts the session, which a custom field alone does not.
  for (const auto& [index, args] : GetParam().calls) Run(index, args);
  AcceptPosts(1);
  ASSERT_EQ(Integer(fn::kQVFlush), 1);
  EXPECT_EQ(Sent("PutParam"), std::vector<std::string>{GetParam().want_sent});
}

INSTANTIATE_TEST_SUITE_P(All, WebLoneLineFeedTest, testing::ValuesIn(kLoneLineFeeds),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Status letters and exit flags.

struct StatusCase {
  const char* name;
  std::string input_status;
  std::vector<std::pair<uint32_t, Args>> calls;
  std::string want;
};

const std::string kLongStatus = std::string(120, 'x');

const StatusCase kStatuses[] = {
    {"completed_without_output", "I", {{fn::kQVSetCompleted, {}}}, "C"},
    {"completed_then_passed", "I", {{fn::kQVSetCompleted, {}}, {fn::kQVSetPassed, {}}}, "P"},
    {"then_logged_out_from_input",
     "N",
     {{fn::kQVSetCompleted, {}}, {fn::kQVSetPassed, {}}, {fn::kQVSetLoggedOut, {}}},
     "N,L"},
    {"started", "N", {{fn::kQVSetStarted, {}}}, "I"},
    {"failed", "N", {{fn::kQVSetFailed, {}}}, "F"},
    {"timed_out", "I", {{fn::kQVSetTimedOut, {}}}, "I,T"},
    {"timed_out_twice", "I", {{fn::kQVSetTimedOut, {}}, {fn::kQVSetTimedOut, {}}}, "I,T"},
    {"logged_out_replaces_timed_out", "I,T", {{fn::kQVSetLoggedOut, {}}}, "I,L"},
    {"flag_kept_by_status_letter",
     "I",
     {{fn::kQVSetTimedOut, {}}, {fn::kQVSetCompleted, {}}},
     "T,C"},
    {"flag_ignores_what_was_written",
     "I",
     {{fn::kQVSetCompleted, {}}, {fn::kQVSetTimedOut, {}}},
     "I,T"},
    {"letter_after_set_status",
     "",
     {{fn::kQVSetStatus, {T("browsed")}}, {fn::kQVSetPassed, {}}},
     "browsed,P"},
    {"word_of_set_status_replaced",
     "",
     {{fn::kQVSetStatus, {T("incomplete, logout")}}, {fn::kQVSetCompleted, {}}},
     "logout,C"},
    {"long_status_rewritten_whole",
     "",
     {{fn::kQVSetStatus, {T((kLongStatus + ",I").c_str())}}, {fn::kQVSetCompleted, {}}},
     kLongStatus + ",C"},
    {"long_input_status_flag", kLongStatus + ",L", {{fn::kQVSetTimedOut, {}}}, kLongStatus + ",T"},
};

class StatusTest : public LessonTest,
                   public testing::WithParamInterface<std::tuple<StatusCase, LaunchMode>> {};

TEST_P(StatusTest, WritesStatus) {
  const auto& [c, mode] = GetParam();
  Launch(mode, "Lesson_Status=" + c.input_status + "\r\n");
  for (const auto& [index, args] : c.calls) Run(index, args);
  EXPECT_EQ(OutputValue(mode, "Core", "Lesson_Status"), c.want);
}

INSTANTIATE_TEST_SUITE_P(All, StatusTest,
                         testing::Combine(testing::ValuesIn(kStatuses),
                                          testing::Values(LaunchMode::kLan, LaunchMode::kWeb)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  ModeName(std::get<1>(info.param));
                         });

// The tests answer from the input, not from what the lesson has just written.
TEST_F(LessonTest, StatusTestsReadInputNotOutput) {
  LaunchLan("Lesson_Status=I\r\n");
  Run(fn::kQVSetCompleted);
  EXPECT_EQ(OutputValue(LaunchMode::kLan, "Core", "Lesson_Status"), "C");
  EXPECT_EQ(Integer(fn::kQVIsCompleted), 0);
  EXPECT_EQ(Integer(fn::kQVIsStarted), 1);
}

// ---- QVReadComplete.

// Lan mode: PARAM.CMI goes; the output file and the journal are still found, while
// every other input value is gone.
TEST_F(LessonTest, LanReadCompleteRemembersFilesAndDeletesInput) {
  LaunchLan("Student_ID=S7\r\n");
  Run(fn::kQVReadComplete);
  EXPECT_FALSE(Exists(PathOf("PARAM.CMI")));
  EXPECT_EQ(Text(fn::kQVGetUserID), "");
  EXPECT_EQ(Text(fn::kQVGetCustomField, {T("Core"), T("Output_file")}), OutputPath());
  EXPECT_EQ(Text(fn::kQVGetCustomField, {T("Any"), T("interactions_file")}), JournalPath());
  Run(fn::kQVSetScore, {N(80)});
  EXPECT_EQ(Output(LaunchMode::kLan), "[Core]\r\nScore=80\r\n");
}

// Without Output_file in PARAM.CMI nothing is remembered, and later writes go nowhere.
TEST_F(LessonTest, LanReadCompleteWithoutOutputFile) {
  LaunchLanRaw("[Core]\r\nStudent_ID=S7\r\n");
  Run(fn::kQVReadComplete);
  EXPECT_TRUE(Session().output_file_path.empty());
  EXPECT_FALSE(Exists(PathOf("PARAM.CMI")));
  Run(fn::kQVSetScore, {N(80)});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            0);
}

// A read that fails for want of memory must not delete PARAM.CMI while forgetting the
// output file: whatever allocation fails, either both names are remembered and the
// input is gone, or everything stays as it was.
TEST_F(LessonTest, LanReadCompleteNeverForgetsOutputFile) {
  LaunchLan("Student_ID=S7\r\n");
  Run(fn::kQVGetUserID);
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    LaunchLan("Student_ID=S7\r\n");
    SessionForTests().output_file_path.clear();
    SessionForTests().interactions_file_path.clear();
    alloc_test::Reset();
    alloc_test::FailAllocation(k);
    Run(fn::kQVReadComplete);
    const int64_t made = alloc_test::AllocationCount();
    alloc_test::Reset();
    if (!Exists(PathOf("PARAM.CMI"))) {
      EXPECT_EQ(Session().output_file_path, OutputPath());
      EXPECT_EQ(Session().interactions_file_path, JournalPath());
    }
    if (made < k) break;
  }
}

// Web mode: the input stays readable and the output document is still written; only
// a PARAM.CMI lying in the Windows directory is removed.
TEST_F(LessonTest, WebReadCompleteOnlyRemovesParamFile) {
  LaunchWeb("[Core]\r\nStudent_ID=S7\r\n");
  WriteFile(PathOf("PARAM.CMI"), "[Core]\r\nStudent_ID=other\r\n");
  Run(fn::kQVReadComplete);
  EXPECT_FALSE(Exists(PathOf("PARAM.CMI")));
  EXPECT_EQ(Text(fn::kQVGetUserID), "S7");
  EXPECT_EQ(Session().output_file_path, PathOf("PARAM.CBT"));
  EXPECT_EQ(Session().interactions_file_path, PathOf("ITEMS.VAR"));
  Run(fn::kQVSetScore, {N(80)});
  EXPECT_EQ(Output(LaunchMode::kWeb), "[Core]\r\nScore=80");
}

// ---- The session starts after the arguments are fetched.

// A text argument that gets no memory skips the call whole: the session is not
// started, and a later call starts it as the first one would have.
struct UnfetchedCase {
  const char* name;
  uint32_t index;
  Args args;
};

const UnfetchedCase kUnfetched[] = {
    {"set_location", fn::kQVSetLocation, {T("page 3")}},
    {"get_demographics", fn::kQVGetDemographics, {T("city")}},
    {"add_comment_text_before_integer", fn::kQVAddComment, {N(1), T("fine")}},
    {"login_host_link", 53, {T("ann"), T("pw"), T("L1"), T("http://cmi/")}},
};

class UnfetchedArgumentTest : public LessonTest,
                              public testing::WithParamInterface<UnfetchedCase> {};

TEST_P(UnfetchedArgumentTest, StartsNoSession) {
  const UnfetchedCase& c = GetParam();
  LaunchLan("Student_ID=S7\r\n");
  alloc_test::FailAllocation(1);
  Run(c.index, c.args);
  alloc_test::Reset();
  EXPECT_EQ(Session().host_window, 0u);
  EXPECT_TRUE(host_.window_requests().empty());
  EXPECT_EQ(Text(fn::kQVGetUserID), "S7");
  EXPECT_EQ(host_.window_requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(All, UnfetchedArgumentTest, testing::ValuesIn(kUnfetched),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- QVSetCustomField before the session starts.

// It starts nothing: in a Lan launch it writes into the output file that PARAM.CMI
// names without the host window being asked for.
TEST_F(LessonTest, LanSetCustomFieldFirstStartsNothing) {
  LaunchLan();
  Run(fn::kQVSetCustomField, {T("Custom"), T("Color"), T("red")});
  EXPECT_EQ(Session().host_window, 0u);
  EXPECT_TRUE(host_.window_requests().empty());
  EXPECT_EQ(Output(LaunchMode::kLan), "[Custom]\r\nColor=red\r\n");
}

// In a Web launch it writes by the Lan rules (no PARAM.CMI: nowhere) and sends nothing;
// once a getter has started the session it writes into the OutputDocument.
TEST_F(LessonTest, WebSetCustomFieldBeforeAndAfterStart) {
  LaunchWeb("[Core]\r\nStudent_ID=S7\r\n");
  Run(fn::kQVSetCustomField, {T("Custom"), T("Color"), T("red")});
  EXPECT_TRUE(cmi_.requests().empty());
  EXPECT_EQ(Session().output_document, nullptr);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            0);
  EXPECT_EQ(Text(fn::kQVGetUserID), "S7");
  Run(fn::kQVSetCustomField, {T("Custom"), T("Color"), T("blue")});
  EXPECT_EQ(Output(LaunchMode::kWeb), "[Custom]\r\nColor=blue");
}

// The statuses that the plug-in composes itself (the status calls, the exit flags, an
// objective's status from its flags) go out as AICC words in a Web session under the
// standard-HACP profile, in the same status,exit form; LAN files and the default
// profile keep the letters, and a text that the lesson gives goes unchanged.
struct StatusWordsCase {
  const char* name;
  const char* input_status;  // [Core] Lesson_Status of the input
  std::vector<std::pair<uint32_t, Args>> calls;
  const char* key;  // the output entry of [Core], or of [Objectives_Status] for J_STATUS.1
  const char* want_letters;
  const char* want_words;
};

const StatusWordsCase kStatusWords[] = {
    {"failed", "N", {{fn::kQVSetFailed, {}}}, "Lesson_Status", "F", "failed"},
    {"completed_then_passed",
     "N",
     {{fn::kQVSetCompleted, {}}, {fn::kQVSetPassed, {}}},
     "Lesson_Status",
     "P",
     "passed"},
    {"started", "N", {{fn::kQVSetStarted, {}}}, "Lesson_Status", "I", "incomplete"},
    {"timed_out", "I", {{fn::kQVSetTimedOut, {}}}, "Lesson_Status", "I,T", "incomplete,time-out"},
    {"logged_out",
     "passed",
     {{fn::kQVSetLoggedOut, {}}},
     "Lesson_Status",
     "passed,L",
     "passed,logout"},
    {"completed_after_timed_out",
     "I",
     {{fn::kQVSetTimedOut, {}}, {fn::kQVSetCompleted, {}}},
     "Lesson_Status",
     "T,C",
     "time-out,completed"},
    {"lesson_text_unchanged", "N", {{fn::kQVSetStatus, {T("p")}}}, "Lesson_Status", "p", "p"},
    {"objective_from_flags",
     "N",
     {{fn::kQVSetObj, {N(1), T("O"), N(5), T(""), N(0), N(1), N(0), N(0)}}},
     "J_STATUS.1",
     "c",
     "completed"},
    {"objective_failed_from_no_flag",
     "N",
     {{fn::kQVSetObj, {N(1), T("O"), N(5), T(""), N(0), N(0), N(0), N(1)}}},
     "J_STATUS.1",
     "f",
     "failed"},
    {"objective_status_given",
     "N",
     {{fn::kQVSetObj, {N(1), T("O"), N(5), T("p"), N(0), N(1), N(0), N(0)}}},
     "J_STATUS.1",
     "p",
     "p"},
};

void PrintTo(const StatusWordsCase& c, std::ostream* os) { *os << c.name; }

class StatusWordsTest
    : public LessonTest,
      public testing::WithParamInterface<std::tuple<StatusWordsCase, LaunchMode, bool>> {};

TEST_P(StatusWordsTest, ComposedStatusesAsTheProfileWants) {
  const auto& [c, mode, standard] = GetParam();
  WriteFile(PathOf("WIN.INI"), standard ? "[QVInt]\r\nServerProfile=standard-hacp\r\n" : "");
  Launch(mode, std::string("Lesson_Status=") + c.input_status + "\r\n",
         "[Objectives_Status]\r\nJ_ID.1=O\r\nJ_STATUS.1=N\r\n");
  ASSERT_EQ(Integer(fn::kQVGetObjCount), 1);
  for (const auto& [index, args] : c.calls) Run(index, args);
  const bool objective = std::string_view(c.key).starts_with("J_");
  const std::string got = OutputValue(mode, objective ? "Objectives_Status" : "Core", c.key);
  EXPECT_EQ(got, standard && mode == LaunchMode::kWeb ? c.want_words : c.want_letters);
}

INSTANTIATE_TEST_SUITE_P(All, StatusWordsTest,
                         testing::Combine(testing::ValuesIn(kStatusWords),
                                          testing::Values(LaunchMode::kLan, LaunchMode::kWeb),
                                          testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  ModeName(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) ? "_standard_hacp" : "_default");
                         });

}  // namespace
}  // namespace qv
