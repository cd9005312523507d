// The host's PostURL expression, IOStatus and IOMessage, the scripted CMI and the
// masking of sign-on passwords in what the host records.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hostsim/host_impl.h"
#include "hostsim/hostsim.h"
#include "hostsim/scripted_cmi.h"
#include "support/scoped_windows_dir.h"

namespace hostsim {
namespace {

// Evaluates PostURL expressions on the simulated host and checks the returned status, the request
// the scripted CMI receives, the IOStatus and IOMessage variables and the events the host records.
// The fixture joins a temporary Windows directory, a host and a CMI that answers the host's posts
// from a queue, so a test queues replies before it evaluates. Tables drive the grammar, the
// outcomes of a POST and the masking rules, and single tests cover value ownership, faults and
// request order. The last tests follow a password through expressions, replies and variables and
// check that it shows in no recorded event.
class PostUrlTest : public testing::Test {
 protected:
  // Calls through the function table in ops, as the plug-in does, and returns the raw status. 0
  // means the expression was evaluated, even when the POST itself failed; the result is in out.
  int32_t Eval(const std::string& expression, qv::HostValue* out) {
    qv::HostVariablesInterface* vars = host_.variables();
    uint32_t word1 = 0xFFFFFFFF;
    uint32_t word2 = 0xFFFFFFFF;
    return vars->ops->EvalExpression(vars, expression.c_str(), out, 0, &word1, &word2);
  }
  int32_t Eval(const std::string& expression) {
    qv::HostValue out{};
    return Eval(expression, &out);
  }
  // A value the host can give no text for becomes "<dead>", which matches no expected reply, so
  // the comparison fails with a readable message.
  std::string Text(qv::HostValue value) { return host_.ValueText(value).value_or("<dead>"); }

  qv::test_support::ScopedWindowsDir windir_;
  Host host_;
  // Declared after host_ because it is built on it. Members are destroyed in reverse order, so the
  // CMI takes its handler off a host that still exists.
  ScriptedCmi cmi_{host_};
};

struct GrammarCase {
  const char* name;
  const char* win_ini;  // null: no WIN.INI
  const char* expression;
  bool accepted;
  // In refused rows url and body stay empty and are not compared, as no request may exist.
  const char* url;
  const char* body;
};

// The accepted rows fix the grammar: a quoted URL, one separator, then a quoted literal or the
// name of an existing variable, then a closing parenthesis that ends the text. The separator is
// sList from WIN.INI, or a comma without that entry. With sList=; the call PostURL("u";"x=1")
// posts x=1 to u, while PostURL("u","x") is refused. No blank is skipped after the separator, and
// the function name must match in case.
const GrammarCase kGrammar[] = {
    {"literal", nullptr, R"(PostURL("http://h/cgi","command=GetParam&session_id=7"))", true,
     "http://h/cgi", "command=GetParam&session_id=7"},
    {"variable", nullptr, R"(PostURL("http://h/cgi",QVInternalAICCPData))", true, "http://h/cgi",
     "command=PutParam&aicc_data=%5BCore%5D"},
    {"empty_literal", nullptr, R"(PostURL("u",""))", true, "u", ""},
    {"semicolon_from_win_ini", "[intl]\r\nsList=;\r\n", R"(PostURL("u";"x=1"))", true, "u", "x=1"},
    {"semicolon_with_variable", "[intl]\r\nsList=;\r\n", R"(PostURL("u";QVInternalAICCPData))",
     true, "u", "command=PutParam&aicc_data=%5BCore%5D"},
    {"comma_without_slist_entry", "[intl]\r\niCountry=1\r\n", R"(PostURL("u","x"))", true, "u",
     "x"},
    {"comma_refused_under_semicolon", "[intl]\r\nsList=;\r\n", R"(PostURL("u","x"))", false, "",
     ""},
    {"unknown_variable", nullptr, R"(PostURL("u",NoSuchVariable))", false, "", ""},
    {"other_function", nullptr, R"(GetURL("u","x"))", false, "", ""},
    {"case_of_function_name", nullptr, R"(posturl("u","x"))", false, "", ""},
    {"unquoted_url", nullptr, R"(PostURL(u,"x"))", false, "", ""},
    {"no_closing_parenthesis", nullptr, R"(PostURL("u","x")", false, "", ""},
    {"text_after_call", nullptr, R"(PostURL("u","x");)", false, "", ""},
    {"quote_inside_literal", nullptr, R"(PostURL("u","a"b"))", false, "", ""},
    {"unterminated_literal", nullptr, R"(PostURL("u","ab))", false, "", ""},
    {"blank_after_separator", nullptr, R"(PostURL("u", "x"))", false, "", ""},
    {"missing_argument", nullptr, R"(PostURL("u",))", false, "", ""},
    {"one_argument", nullptr, R"(PostURL("u"))", false, "", ""},
    {"variable_name_with_blank", nullptr, R"(PostURL("u",QVInternal AICCPData))", false, "", ""},
    {"empty", nullptr, "", false, "", ""},
};

// WithParamInterface adds the row to a fixture that already derives from testing::Test;
// TestWithParam would bring in a second testing::Test base.
class GrammarTest : public PostUrlTest, public testing::WithParamInterface<GrammarCase> {};

TEST_P(GrammarTest, PostsOnlyWellFormedCalls) {
  const GrammarCase& c = GetParam();
  if (c.win_ini != nullptr) windir_.Write("WIN.INI", c.win_ini);
  host_.SetVariableText("QVInternalAICCPData", "command=PutParam&aicc_data=%5BCore%5D");
  // Starts at -1 so that both outcomes show: an accepted call must set it to 0, a refused one must
  // leave it at -1.
  host_.SetVariableInteger("IOStatus", -1);
  // Queued for refused rows too, so that a missing request there comes from the refusal and not
  // from an empty queue.
  cmi_.QueueReply("reply");

  // Marker words that reveal a write to the value when the expression is refused.
  qv::HostValue out{{0xAAAA, 0xBBBB}};
  const int32_t status = Eval(c.expression, &out);

  if (c.accepted) {
    EXPECT_EQ(0, status);
    // ASSERT rather than EXPECT, because the next lines index the first request.
    ASSERT_EQ(1u, cmi_.requests().size());
    EXPECT_EQ(c.url, cmi_.requests()[0].url);
    EXPECT_EQ(c.body, cmi_.requests()[0].body);
    EXPECT_EQ("reply", Text(out));
    EXPECT_EQ(0, host_.VariableInteger("IOStatus"));
  } else {
    EXPECT_EQ(kStatusBadExpression, status);
    EXPECT_TRUE(cmi_.requests().empty());
    EXPECT_EQ(0xAAAAu, out.word[0]) << "a refused expression leaves the value untouched";
    EXPECT_EQ(-1, host_.VariableInteger("IOStatus"));
  }
  ASSERT_FALSE(host_.events().empty());
  // An accepted call records the evaluation and then the POST, so the evaluation is next to last;
  // a refused call records no POST, so it is last. With two events the index is 0 for an accepted
  // row and 1 for a refused one.
  const HostEvent& event =
      host_.events()[c.accepted ? host_.events().size() - 2 : host_.events().size() - 1];
  const auto* eval = std::get_if<ExpressionEvaluated>(&event);
  ASSERT_NE(nullptr, eval);
  EXPECT_EQ(c.expression, eval->expression);
  EXPECT_EQ(status, eval->status);
}

// The row name becomes part of the test name, so within a table it must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, GrammarTest, testing::ValuesIn(kGrammar),
                         [](const auto& info) { return std::string(info.param.name); });

// WIN.INI changes between two evaluations on one host, so a separator kept from the first call
// would fail here. Three evaluations give two requests, as the middle one is refused.
TEST_F(PostUrlTest, SeparatorIsReadForEveryEvaluation) {
  cmi_.QueueReply("");
  cmi_.QueueReply("");
  EXPECT_EQ(0, Eval(R"(PostURL("u","x"))"));
  windir_.Write("WIN.INI", "[intl]\r\nsList=;\r\n");
  EXPECT_EQ(kStatusBadExpression, Eval(R"(PostURL("u","x"))"));
  EXPECT_EQ(0, Eval(R"(PostURL("u";"x"))"));
  EXPECT_EQ(2u, cmi_.requests().size());
}

// The same expression evaluated again posts what its variable holds at that time, and
// is refused once the variable is gone.
TEST_F(PostUrlTest, SameExpressionPostsTheVariableAsItIsNow) {
  cmi_.QueueReply("");
  cmi_.QueueReply("");
  const std::string expression = R"(PostURL("u",Body))";
  host_.SetVariableText("Body", "a=1");
  EXPECT_EQ(0, Eval(expression));
  // Replaces the text with an integer under the same name; the body is then its decimal text, "7".
  host_.SetVariableInteger("Body", 7);
  EXPECT_EQ(0, Eval(expression));
  host_.UnsetVariable("Body");
  EXPECT_EQ(kStatusBadExpression, Eval(expression));
  ASSERT_EQ(2u, cmi_.requests().size());
  EXPECT_EQ("a=1", cmi_.requests()[0].body);
  EXPECT_EQ("7", cmi_.requests()[1].body);
}

struct OutcomeCase {
  const char* name;
  int queue;  // 0: a reply, 1: a failure, 2: nothing queued, 3: no handler, 4: PostURL fault
  int32_t want_io_status;
  const char* want_io_message;
  const char* want_reply;
  // True when the CMI records a request. An empty queue still counts, since the CMI is asked and
  // answers with 12029; a missing handler or a PostURL fault stops the call before it.
  bool reaches_server;
};

// A failure may still carry a body: server_failure sets IOStatus to 12002 and yet returns
// "partial" as the value of the expression.
const OutcomeCase kOutcomes[] = {
    {"success", 0, 0, "", "error=0\r\n", true},
    {"server_failure", 1, 12002, "The operation timed out", "partial", true},
    {"nothing_queued", 2, 12029, "no reply queued", "", true},
    {"no_handler", 3, 12029, "no PostURL handler", "", false},
    {"post_fault", 4, 12007, "PostURL failed", "", false},
};

class OutcomeTest : public PostUrlTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, SetsIoStatusAndIoMessage) {
  const OutcomeCase& c = GetParam();
  // Old text that a successful POST must clear to an empty string, not leave in place.
  host_.SetVariableText("IOMessage", "stale");
  switch (c.queue) {
    case 0:
      cmi_.QueueReply("error=0\r\n");
      break;
    case 1:
      cmi_.QueueFailure(12002, "The operation timed out", "partial");
      break;
    case 3:
      host_.SetPostHandler(nullptr);
      break;
    case 4:
      // This reply must stay unused: the fault on the next line acts before the handler is called,
      // so the result is empty and no request is recorded.
      cmi_.QueueReply("never sent");
      host_.Fail("PostURL", "", 12007);
      break;
    default:
      break;
  }
  qv::HostValue out{};
  EXPECT_EQ(0, Eval(R"(PostURL("http://h/c","command=GetParam"))", &out))
      << "a failed POST is not a failed evaluation";
  EXPECT_EQ(c.want_io_status, host_.VariableInteger("IOStatus"));
  EXPECT_EQ(c.want_io_message, host_.VariableText("IOMessage"));
  EXPECT_EQ(c.want_reply, Text(out));
  EXPECT_EQ(c.reaches_server ? 1u : 0u, cmi_.requests().size());

  // The POST is recorded last in all five cases, even when no handler was there to take it, and
  // its reply must agree with the two variables and the returned value.
  const auto* post = std::get_if<PostMade>(&host_.events().back());
  ASSERT_NE(nullptr, post);
  EXPECT_EQ("http://h/c", post->url);
  EXPECT_EQ("command=GetParam", post->body);
  EXPECT_EQ(c.want_io_status, post->reply.io_status);
  EXPECT_EQ(c.want_reply, post->reply.body);
  EXPECT_EQ(c.want_io_message, post->reply.io_message);
}

INSTANTIATE_TEST_SUITE_P(All, OutcomeTest, testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

// The host owns the text of a result. The count of live values does not rise, and a release by the
// caller is refused with a nonzero status and counted as a bad one. The second evaluation shows
// that the host still works after that, with the same out reused.
TEST_F(PostUrlTest, ResultIsHostKeptAndNotCounted) {
  cmi_.QueueReply("first");
  cmi_.QueueReply("second");
  const int64_t live = host_.LiveValues();
  qv::HostValue out{};
  ASSERT_EQ(0, Eval(R"(PostURL("u","a"))", &out));
  EXPECT_EQ(live, host_.LiveValues());
  qv::HostValueInterface* values = host_.values();
  EXPECT_NE(0, values->ops->ReleaseValue(values, &out)) << "the plug-in must not release it";
  EXPECT_EQ(1, host_.BadReleases());
  ASSERT_EQ(0, Eval(R"(PostURL("u","b"))", &out));
  EXPECT_EQ("second", Text(out));
}

TEST_F(PostUrlTest, EvalFaultPostsNothing) {
  cmi_.QueueReply("x");
  // The second argument limits the fault to expressions containing that text: the GetParam call
  // passes, and the SignOn call returns 31 before anything is posted.
  host_.Fail("EvalExpression", "Command=SignOn", 31, 1);
  EXPECT_EQ(0, Eval(R"(PostURL("u","Command=GetParam"))"));
  EXPECT_EQ(31, Eval(R"(PostURL("u","Command=SignOn"))"));
  EXPECT_EQ(1u, cmi_.requests().size());
  EXPECT_EQ("Command=GetParam", cmi_.requests()[0].body);
}

// Two answers serve three calls, so the third gets the empty-queue status 12029, yet all three
// requests are kept in order.
TEST_F(PostUrlTest, ScriptedCmiAnswersInOrderAndRecordsEveryRequest) {
  cmi_.QueueReply(ScriptedCmi::OkReply("aicc_data=[Core]"));
  cmi_.QueueFailure(500, "Internal Server Error");
  host_.SetVariableText("Body", "command=PutParam");
  qv::HostValue out{};

  ASSERT_EQ(0, Eval(R"(PostURL("http://a/1","command=GetParam"))", &out));
  EXPECT_EQ("error=0\r\nerror_text=Successful\r\nversion=2.0\r\naicc_data=[Core]", Text(out));
  ASSERT_EQ(0, Eval(R"(PostURL("http://a/2",Body))", &out));
  EXPECT_EQ(500, host_.VariableInteger("IOStatus"));
  ASSERT_EQ(0, Eval(R"(PostURL("http://a/3","command=LogOff"))", &out));
  EXPECT_EQ(12029, host_.VariableInteger("IOStatus"));

  ASSERT_EQ(3u, cmi_.requests().size());
  EXPECT_EQ("http://a/1", cmi_.requests()[0].url);
  EXPECT_EQ("command=PutParam", cmi_.requests()[1].body);
  EXPECT_EQ("command=LogOff", cmi_.requests()[2].body);
  cmi_.ClearRequests();
  EXPECT_TRUE(cmi_.requests().empty());
}

TEST(ScriptedCmiTest, OkReplyBytes) {
  EXPECT_EQ("error=0\r\nerror_text=Successful\r\nversion=2.0\r\n", ScriptedCmi::OkReply());
}

TEST(ScriptedCmiTest, GoingAwayRemovesItsHandler) {
  Host host;
  {
    ScriptedCmi cmi(host);
    cmi.QueueReply("x");
  }
  qv::HostVariablesInterface* vars = host.variables();
  qv::HostValue out{};
  ASSERT_EQ(0, vars->ops->EvalExpression(vars, R"(PostURL("u","b"))", &out, 0, nullptr, nullptr));
  EXPECT_EQ("no PostURL handler", host.VariableText("IOMessage"));
}

struct MaskCase {
  const char* name;
  const char* text;
  const char* want;
};

// The value runs up to an ampersand, a double quote or the end of the text, so the escaped pw%26x
// is masked as one piece. The mask has eight asterisks whatever the length, and an empty value
// gets none.
const MaskCase kMasks[] = {
    {"before_ampersand", "a=1&SignOn_Password=pw%26x&b=2", "a=1&SignOn_Password=********&b=2"},
    {"before_quote", R"(PostURL("u","Command=SignOn&SignOn_Password=s+e"))",
     R"(PostURL("u","Command=SignOn&SignOn_Password=********"))"},
    {"at_end", "SignOn_Password=abc", "SignOn_Password=********"},
    {"empty_value", "SignOn_Password=&x=1", "SignOn_Password=&x=1"},
    {"twice", "SignOn_Password=a&SignOn_Password=b",
     "SignOn_Password=********&SignOn_Password=********"},
    {"no_password", "Command=GetParam&Session_ID=1", "Command=GetParam&Session_ID=1"},
    {"empty", "", ""},
};

class MaskTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, HidesThePassword) { EXPECT_EQ(GetParam().want, MaskPassword(GetParam().text)); }

INSTANTIATE_TEST_SUITE_P(All, MaskTest, testing::ValuesIn(kMasks),
                         [](const auto& info) { return std::string(info.param.name); });

// A watched password counts where it stands as a text of its own, not inside a longer
// word of the plug-in's fixed messages: only there is it masked, the rest stays as it is.
struct WatchedMaskCase {
  const char* name;
  const char* password;
  const char* text;
  const char* want;
};

// An end of the password that is a letter or digit must not touch another one: 12 stays in 3120,
// but b is masked in (b). An end that is punctuation needs no such border, so -x! is masked
// between the letters of a-x!b.
const WatchedMaskCase kWatchedMasks[] = {
    {"letter_inside_words_stays", "b",
     "Unable to get the Korimbo WindowHandle variable.\n\tKorimbo error: -5",
     "Unable to get the Korimbo WindowHandle variable.\n\tKorimbo error: -5"},
    {"letter_as_a_word", "b", "Error: b", "Error: ********"},
    {"between_punctuation", "b", "x=b&y=(b)", "x=********&y=(********)"},
    {"digits_inside_number_stay", "12", "Error: 3120", "Error: 3120"},
    {"at_both_ends", "pw", "pw and pw", "******** and ********"},
    {"prefix_of_a_longer_word", "Hunter", "Hunters", "Hunters"},
    {"punctuation_edges_match_anywhere", "-x!", "a-x!b", "a********b"},
    {"inside_and_outside", "b", "bb b", "bb ********"},
};

class WatchedMaskTest : public testing::TestWithParam<WatchedMaskCase> {};

TEST_P(WatchedMaskTest, MasksOnlyTheWordsOfThePassword) {
  const WatchedMaskCase& c = GetParam();
  EXPECT_EQ(c.want, MaskPasswords(c.text, {c.password}));
}

INSTANTIATE_TEST_SUITE_P(All, WatchedMaskTest, testing::ValuesIn(kWatchedMasks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostUrlTest, PasswordNeverReachesAnEvent) {
  const std::string secret = "Hunter2%26x";
  const std::string body =
      "Command=SignOn&Version=2%2E0&Lesson_Id=L1&SignOn_Name=Ann+Lee"
      "&SignOn_Password=" +
      secret;
  host_.SetVariableText("SignOnBody", body);
  // The server echoes the whole body, so the recorded reply must be masked as well as the request.
  cmi_.QueueReply("error=1\r\nerror_text=" + body);
  ASSERT_EQ(0, Eval("PostURL(\"http://h/c\",\"" + body + "\")"));
  // The second evaluation fails with 9, which covers the expression recorded for a call that posts
  // nothing.
  host_.Fail("EvalExpression", "", 9, 1);
  ASSERT_EQ(9, Eval("PostURL(\"http://h/c\",\"" + body + "\")"));
  qv::HostVariablesInterface* vars = host_.variables();
  // SetVariable is a further way into the events. The value from NewText belongs to this test,
  // which releases it after the call.
  qv::HostValue value = host_.NewText(body);
  ASSERT_EQ(0, vars->ops->SetVariable(vars, "Copy", 0, 1, &value));
  host_.ReleaseHostValue(value);

  ASSERT_EQ(body, cmi_.requests().at(0).body) << "the server gets what was sent";
  for (const HostEvent& event : host_.events()) {
    ForEachText(event, [&](const std::string& text) {
      EXPECT_EQ(std::string::npos, text.find("Hunter2"))
          << "event " << event.index() << ": " << text;
    });
  }
  const auto* first = std::get_if<ExpressionEvaluated>(&host_.events().front());
  ASSERT_NE(nullptr, first);
  // The closing quote in the searched text shows that masking stopped at the end of the literal
  // and kept the rest of the expression.
  EXPECT_NE(std::string::npos, first->expression.find("SignOn_Password=********\""));
}

// A watched password that the plug-in shows or keeps in a variable is a leak; a
// variable posted with it as the body is the POST data.
struct LeakCase {
  const char* name;
  std::vector<std::string> values;  // set into the variable V, in order
  bool post;                        // then PostURL("u",V)
  bool want_leak;
};

// A later harmless value does not undo a leak: set_overwritten_then_posted stores the password,
// replaces it with "nothing" and posts that, so one leak remains. In set_and_posted the text
// holding it is itself the body, so none is counted.
const LeakCase kLeakCases[] = {
    {"set_and_kept", {"pw=Hunter 2"}, false, true},
    {"set_and_posted", {"SignOn_Password=Hunter+2"}, true, false},
    {"set_overwritten_then_posted", {"Hunter 2", "nothing"}, true, true},
    {"never_holds_it", {"Score=80"}, false, false},
};

// GoogleTest finds this by its name and prints the row's name instead of the raw bytes of the
// struct.
void PrintTo(const LeakCase& c, std::ostream* os) { *os << c.name; }

class PasswordLeakTest : public PostUrlTest, public testing::WithParamInterface<LeakCase> {};

TEST_P(PasswordLeakTest, VariableHoldingThePasswordIsALeakUnlessPosted) {
  const LeakCase& c = GetParam();
  // Must come before the values are set, as those calls are the ones being watched.
  host_.WatchPassword("Hunter 2");
  cmi_.QueueReply(ScriptedCmi::OkReply());
  qv::HostVariablesInterface* vars = host_.variables();
  for (const std::string& text : c.values) {
    qv::HostValue value = host_.NewText(text);
    ASSERT_EQ(0, vars->ops->SetVariable(vars, "V", 0, 1, &value));
    host_.ReleaseHostValue(value);
  }
  if (c.post) {
    ASSERT_EQ(0, Eval(R"(PostURL("u",V))"));
  }
  // Taken after the optional POST, because posting the variable decides whether its text counts as
  // a leak.
  const std::vector<PasswordLeak> leaks = host_.TakeLeaks();
  ASSERT_EQ(c.want_leak ? 1u : 0u, leaks.size());
  if (c.want_leak) {
    EXPECT_EQ(PasswordLeak::Where::kSetVariable, leaks[0].where);
    EXPECT_EQ("V", leaks[0].variable);
    // The leak report must not repeat the password either.
    EXPECT_EQ(std::string::npos, leaks[0].text.find("Hunter")) << leaks[0].text;
  }
  EXPECT_TRUE(host_.TakeLeaks().empty()) << "taken once";
  for (const HostEvent& event : host_.events()) {
    ForEachText(event, [&](const std::string& text) {
      EXPECT_EQ(std::string::npos, text.find("Hunter")) << "event " << event.index();
    });
  }
}

INSTANTIATE_TEST_SUITE_P(All, PasswordLeakTest, testing::ValuesIn(kLeakCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hostsim
