/*
 * Drives the calls that carry a POST through the host's script interface, against an in-process
 * host and a scripted server, and compares returned texts, message boxes and the host's count of
 * live values. On the full path StartWeb puts a server address in the session, a host variable
 * gets the body, a reply is queued, and PostThroughHost evaluates a PostURL expression, takes the
 * reply and then checks the status. Failures come from host_.Fail, from interface pointers set to
 * null, or from a queued failed post. Boxes pile up in host_ until cleared, so expected texts
 * follow call order.
 */
#include "web/post_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostlink/message.h"
#include "store/session_testing.h"
#include "web_fixture.h"

namespace qv {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using PostBridgeTest = WebTest;

TEST_F(PostBridgeTest, ValueToTextAndIntegerReadHostValues) {
  HostValue text = host_.NewText("a b\r\nc");
  HostValue empty = host_.NewText("");
  HostValue number = host_.NewInteger(-42);
  UniqueMem read(ValueToText(&text));
  EXPECT_EQ(read.str(), "a b\r\nc");
  // The text has six characters and the block eight bytes, so the block size must not be used as
  // the text length.
  EXPECT_EQ(MemSize(read.get()), 8u);
  EXPECT_EQ(Taken(ValueToText(&empty)), "");
  EXPECT_EQ(ValueToInteger(&number), -42);
  // The test owns the host values it made and gives them back itself; the texts read from them are
  // separate blocks, freed by UniqueMem and Taken.
  host_.ReleaseHostValue(text);
  host_.ReleaseHostValue(empty);
  host_.ReleaseHostValue(number);
}

TEST_F(PostBridgeTest, ReadHostVariableGivesTextOrShowsTheHostCode) {
  host_.SetVariableText("NetLocation", "http://srv/");
  EXPECT_EQ(Taken(ReadHostVariable("NetLocation")), "http://srv/");
  EXPECT_THAT(Messages(), IsEmpty());

  host_.Fail("GetVariable", "FileName", 77);
  EXPECT_EQ(ReadHostVariable("FileName"), nullptr);
  EXPECT_THAT(Messages(),
              ElementsAre("Unable to read Korimbo variable: FileName\n\tKorimbo error: 77"));
  EXPECT_THAT(Icons(), ElementsAre(kStop));
}

TEST_F(PostBridgeTest, AssignHostVariableSetsAndReleasesTheValue) {
  UniqueMem body(MemFromText("Command=PutParam&x=1"));
  EXPECT_TRUE(AssignHostVariable(body.get(), "QVInternalAICCPData"));
  EXPECT_EQ(host_.VariableText("QVInternalAICCPData"), "Command=PutParam&x=1");
  // Assigning again leaves no more live values: the plug-in's own value was released.
  const int64_t values = host_.LiveValues();
  EXPECT_TRUE(AssignHostVariable(body.get(), "QVInternalAICCPData"));
  // The baseline was taken after the first call, when the variable already held a value, so the
  // second call replaces one value by another and the count must not move.
  EXPECT_EQ(host_.LiveValues(), values);
  EXPECT_EQ(host_.BadReleases(), 0);
  EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(PostBridgeTest, AssignHostVariableFailuresNameTextOrVariable) {
  UniqueMem body(MemFromText("the body"));
  // The last argument limits the failure to one call: the second assignment below gets past
  // StringToValue and fails in SetVariable instead.
  host_.Fail("StringToValue", "", 5, 1);
  EXPECT_FALSE(AssignHostVariable(body.get(), "V1"));
  host_.Fail("SetVariable", "V2", 6, 1);
  const int64_t values = host_.LiveValues();
  EXPECT_FALSE(AssignHostVariable(body.get(), "V2"));
  // A failed set leaves the variable absent, not present with empty text.
  EXPECT_EQ(host_.VariableText("V2"), std::nullopt);
  EXPECT_EQ(host_.LiveValues(), values) << "the unassigned value is released";
  EXPECT_THAT(Messages(),
              ElementsAre("Unable to convert StringToValue: the body\n\tKorimbo error: 5",
                          "Unable to set Korimbo variable: V2\n\tKorimbo error: 6"));
}

// Without a reachable host every call acts as a host failure with status -1.
struct MissingHostCase {
  const char* name;
  // Gets the session's own pointer by reference, so a case can either null that pointer or reach
  // through it and change the host's instance.
  void (*cut)(ScriptInstance*&);
};

const MissingHostCase kMissingHosts[] = {
    {"no_script_object", [](ScriptInstance*& object) { object = nullptr; }},
    {"no_variables_interface", [](ScriptInstance*& object) { object->variables = nullptr; }},
};

class MissingHostTest : public WebTest, public testing::WithParamInterface<MissingHostCase> {};

TEST_P(MissingHostTest, ActsAsAFailedHostOperation) {
  // The second case changes the host's instance in place, so its contents are copied here and
  // written back before the boxes are examined.
  ScriptInstance saved = *host_.script_instance();
  ScriptInstance*& object = SessionForTests().current_script_object;
  GetParam().cut(object);
  // The session needs a server address here, because PostThroughHost without one returns null
  // before it reaches the host and shows no box.
  StartWeb();
  UniqueMem body(MemFromText("x"));
  EXPECT_EQ(ReadHostVariable("FileName"), nullptr);
  EXPECT_FALSE(AssignHostVariable(body.get(), "V"));
  EXPECT_EQ(PostThroughHost("V"), nullptr);
  EXPECT_FALSE(CheckPostStatus());
  *host_.script_instance() = saved;
  // Four calls give four boxes, and the size is asserted first because the lines below index them.
  // Box 1, from AssignHostVariable, is not compared: with no script object the conversion to a
  // value fails, while with only the variables interface gone the value is made and setting it
  // fails, so the wording differs between the cases.
  ASSERT_EQ(Messages().size(), 4u);
  EXPECT_EQ(Messages()[0], "Unable to read Korimbo variable: FileName\n\tKorimbo error: -1");
  EXPECT_EQ(Messages()[2],
            "Unable to EvalExpression: PostURL(\"http://srv/cgi/lms.exe\",V)\n\tKorimbo error: -1");
  EXPECT_EQ(Messages()[3], "Unable to check the PostURL IOStatus.\n\tKorimbo error: -1");
}

INSTANTIATE_TEST_SUITE_P(All, MissingHostTest, testing::ValuesIn(kMissingHosts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostBridgeTest, NoValuesInterfaceFailsStringToValue) {
  // The session points at the host's own instance, so this takes the interface from the host as
  // well, and it has to be put back by hand below.
  Session().current_script_object->values = nullptr;
  UniqueMem body(MemFromText("x"));
  EXPECT_FALSE(AssignHostVariable(body.get(), "V"));
  host_.script_instance()->values = host_.values();
  EXPECT_THAT(Messages(), ElementsAre("Unable to convert StringToValue: x\n\tKorimbo error: -1"));
}

struct ExpressionCase {
  const char* name;
  const char* separator;  // null: no WIN.INI entry
  // Goes into the expression as it stands: a bare word names a host variable, and a literal body
  // must bring its own double quotes.
  const char* argument;
  const char* want;
};

const ExpressionCase kExpressions[] = {
    {"default_comma_variable", nullptr, "QVInternalAICCPData",
     "PostURL(\"http://srv/cgi/lms.exe\",QVInternalAICCPData)"},
    {"semicolon_variable", ";", "QVInternalAICCPData",
     "PostURL(\"http://srv/cgi/lms.exe\";QVInternalAICCPData)"},
    {"comma_literal", ",", "\"Command=GetParam&Version=2%2E0&Session_ID=S%2E1\"",
     "PostURL(\"http://srv/cgi/lms.exe\",\"Command=GetParam&Version=2%2E0&Session_ID=S%2E1\")"},
    {"semicolon_literal", ";", "\"Command=LogOff\"",
     "PostURL(\"http://srv/cgi/lms.exe\";\"Command=LogOff\")"},
};

class PostExpressionTest : public WebTest, public testing::WithParamInterface<ExpressionCase> {};

TEST_P(PostExpressionTest, FormsTheExactExpression) {
  // A null separator leaves WIN.INI unwritten, so that row shows the comma used as the fallback.
  if (GetParam().separator != nullptr) SetListSeparator(GetParam().separator);
  StartWeb();
  host_.SetVariableText("QVInternalAICCPData", "body");
  cmi_.QueueReply("error=0");
  EXPECT_EQ(Taken(PostThroughHost(GetParam().argument)), "error=0");
  EXPECT_THAT(Expressions(), ElementsAre(GetParam().want));
  ASSERT_EQ(cmi_.requests().size(), 1u);
  // The host parsed the expression and posted to the plain address, so the quotes around it belong
  // to the expression and not to the URL.
  EXPECT_EQ(cmi_.requests()[0].url, kServer);
}

INSTANTIATE_TEST_SUITE_P(All, PostExpressionTest, testing::ValuesIn(kExpressions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostBridgeTest, RefusesToPostOutsideWebModeOrWithoutUsableServer) {
  StartWeb();
  // The server address stays set, so the missing mode is the one reason for this refusal.
  SetSessionMode(nullptr);
  EXPECT_EQ(PostThroughHost("V"), nullptr);
  EXPECT_THAT(Messages(), ElementsAre("The lesson is not running via HTTP."));
  host_.ClearMessageBoxes();

  // A missing address is refused silently, unlike the other two refusals. The boxes were cleared
  // above so that this check sees just this call.
  StartWeb(nullptr);
  EXPECT_EQ(PostThroughHost("V"), nullptr);
  EXPECT_THAT(Messages(), IsEmpty());

  StartWeb("http://srv/cgi\"),Evil(\"x");
  EXPECT_EQ(PostThroughHost("V"), nullptr);
  EXPECT_THAT(Messages(), ElementsAre("Bad HTTP URL format: Double quote found in the server "
                                      "address: \n\thttp://srv/cgi\"),Evil(\"x"));
  EXPECT_THAT(Icons(), ElementsAre(kStop));
  EXPECT_THAT(Expressions(), IsEmpty());
  EXPECT_TRUE(cmi_.requests().empty());
}

TEST_F(PostBridgeTest, EvalFailureShowsExpressionWithPasswordMasked) {
  StartWeb();
  host_.Fail("EvalExpression", "", 9, 1);
  const char* body =
      "\"Command=SignOn&Version=2%2E0&Lesson_Id=L1&SignOn_Name=Ann&SignOn_Password=s%26cret\"";
  // The box repeats the whole expression, so the password has to be masked in the copy that is
  // shown. The rest of the body stays readable, up to the closing quote and bracket.
  EXPECT_EQ(PostThroughHost(body), nullptr);
  EXPECT_THAT(
      Messages(),
      ElementsAre("Unable to EvalExpression: PostURL(\"http://srv/cgi/lms.exe\",\"Command=SignOn"
                  "&Version=2%2E0&Lesson_Id=L1&SignOn_Name=Ann&SignOn_Password=********\")"
                  "\n\tKorimbo error: 9"));
  EXPECT_TRUE(cmi_.requests().empty());
}

TEST_F(PostBridgeTest, FailedPostShowsStatusAndMessageAndGivesNoReply) {
  StartWeb();
  host_.SetVariableText("V", "body");
  // The failed post still carries a well-formed reply with error=0. The result must be null all
  // the same, because IOStatus decides and not the reply text.
  cmi_.QueueFailure(12, "timed out", "error=0\r\nversion=2.0\r\n");
  EXPECT_EQ(PostThroughHost("V"), nullptr);
  EXPECT_THAT(Messages(),
              ElementsAre("Korimbo PostURL() failed.  \n\tIOStatus: 12 \n\tIOMessage: timed out"));
  EXPECT_THAT(Icons(), ElementsAre(kStop));
}

// Forwards the host operations that a POST uses to the real host and logs them in
// order, so that a test can see when the reply is read.
struct OrderSpy {
  HostValueInterface values{&kValueOps};
  HostVariablesInterface variables{&kVariablesOps};
  ScriptInstance instance{};
  // The operations are plain functions with no room for a context, so the target and the log are
  // static and only one spy can be in use at a time.
  static inline ScriptInstance* real = nullptr;
  static inline std::vector<std::string>* log = nullptr;

  static int32_t QV_CALL TextLength(HostValueInterface*, HostValue* value, uint32_t* out) {
    log->push_back("GetValueTextLength");
    // Passes the host's own interface and not the spy's, which was the argument, because the
    // host's operation belongs with the host's object.
    return real->values->ops->GetValueTextLength(real->values, value, out);
  }
  static int32_t QV_CALL Text(HostValueInterface*, HostValue* value, char* buffer,
                              uint32_t capacity) {
    log->push_back("GetValueText");
    return real->values->ops->GetValueText(real->values, value, buffer, capacity);
  }
  static int32_t QV_CALL Integer(HostValueInterface*, HostValue* value, int32_t* out) {
    log->push_back("GetValueInteger");
    return real->values->ops->GetValueInteger(real->values, value, out);
  }
  static int32_t QV_CALL Eval(HostVariablesInterface*, const char* expression, HostValue* out,
                              int32_t zero, uint32_t* word1, uint32_t* word2) {
    log->push_back("EvalExpression");
    return real->variables->ops->EvalExpression(real->variables, expression, out, zero, word1,
                                                word2);
  }
  static int32_t QV_CALL Get(HostVariablesInterface*, const char* name, int32_t zero,
                             HostValue* out) {
    log->push_back(std::string("GetVariable ") + name);
    return real->variables->ops->GetVariable(real->variables, name, zero, out);
  }
  static HostValueOps MakeValueOps() {
    // Operations not assigned here stay null, so code run under the spy may call just the ones set
    // below. A new host call on the POST path needs a forwarder too.
    HostValueOps ops{};
    ops.GetValueTextLength = TextLength;
    ops.GetValueText = Text;
    ops.GetValueInteger = Integer;
    return ops;
  }
  static HostVariablesOps MakeVariablesOps() {
    HostVariablesOps ops{};
    ops.EvalExpression = Eval;
    ops.GetVariable = Get;
    return ops;
  }
  static inline const HostValueOps kValueOps = MakeValueOps();
  static inline const HostVariablesOps kVariablesOps = MakeVariablesOps();

  OrderSpy(ScriptInstance* host_instance, std::vector<std::string>* calls) {
    real = host_instance;
    log = calls;
    // Copies the host's instance and then redirects two interfaces to members of this spy. The
    // instance therefore points into the object, which must stay where it is while the session
    // uses it.
    instance = *host_instance;
    instance.values = &values;
    instance.variables = &variables;
  }
};

// The expression's value is the host's and may be reused for the next value the host
// hands out, so the reply is read from it before IOStatus is asked for.
TEST_F(PostBridgeTest, ReplyIsTakenBeforeTheStatusIsRead) {
  StartWeb();
  host_.SetVariableText("V", "body");
  cmi_.QueueReply("error=0");
  std::vector<std::string> calls;
  OrderSpy spy(host_.script_instance(), &calls);
  SessionForTests().current_script_object = &spy.instance;
  EXPECT_EQ(Taken(PostThroughHost("V")), "error=0");
  // Put back before the spy goes out of scope, so that the session is not left with a pointer to a
  // dead local.
  SessionForTests().current_script_object = host_.script_instance();
  // The length is asked for first and the text second. With IOStatus at 0 there is no read of
  // IOMessage.
  EXPECT_THAT(calls, ElementsAre("EvalExpression", "GetValueTextLength", "GetValueText",
                                 "GetVariable IOStatus", "GetValueInteger"));
}

TEST_F(PostBridgeTest, EmptyReplyIsEmptyTextNotNull) {
  StartWeb();
  host_.SetVariableText("V", "body");
  cmi_.QueueReply("");
  UniqueMem reply(PostThroughHost("V"));
  // The handle itself is tested because null means a failed post to the caller. Taken would give
  // only a string and hide the difference.
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply.str(), "");
}

TEST_F(PostBridgeTest, CheckPostStatusReportsUnreadableVariables) {
  host_.SetVariableInteger("IOStatus", 0);
  EXPECT_TRUE(CheckPostStatus());
  host_.Fail("GetVariable", "IOStatus", 21, 1);
  EXPECT_FALSE(CheckPostStatus());
  // Any status other than 0 counts as a failure, negative ones too, and only then is IOMessage
  // read. That makes the second injected failure reachable.
  host_.SetVariableInteger("IOStatus", -3);
  host_.Fail("GetVariable", "IOMessage", 22, 1);
  EXPECT_FALSE(CheckPostStatus());
  EXPECT_THAT(Messages(),
              ElementsAre("Unable to check the PostURL IOStatus.\n\tKorimbo error: 21",
                          "Unable to check the PostURL IOMessage.\n\tKorimbo error: 22"));
}

TEST_F(PostBridgeTest, CheckPostStatusWithoutMemoryForTheMessageSaysFailed) {
  host_.SetVariableInteger("IOStatus", 7);
  host_.SetVariableText("IOMessage", "refused");
  // Armed after the variables are set, so the allocation that fails is the first one
  // CheckPostStatus makes. The status is still reported, with a placeholder for the message.
  alloc_test::FailAllocation(1);
  EXPECT_FALSE(CheckPostStatus());
  alloc_test::Reset();
  EXPECT_THAT(Messages(),
              ElementsAre("Korimbo PostURL() failed.  \n\tIOStatus: 7 \n\tIOMessage: <FAILED>"));
}

TEST_F(PostBridgeTest, LongMessagesAreCutAtTheirBuffers) {
  host_.SetVariableInteger("IOStatus", 7);
  host_.SetVariableText("IOMessage", std::string(5000, 'm'));
  EXPECT_FALSE(CheckPostStatus());
  UniqueMem body(MemFromText(std::string(5000, 'b')));
  host_.Fail("StringToValue", "", 5, 1);
  EXPECT_FALSE(AssignHostVariable(body.get(), "V"));
  ASSERT_EQ(Messages().size(), 2u);
  // One byte of each buffer goes to the terminating null, so the longest text is one less than the
  // buffer size.
  EXPECT_EQ(Messages()[0].size(), kPostStatusMessageBufferSize - 1);
  EXPECT_EQ(Messages()[1].size(), kMessageBufferSize - 1);
  // The 34 characters are 33 of fixed wording and the first b of the body: the cut keeps the start
  // of the message.
  EXPECT_EQ(Messages()[1].substr(0, 34), "Unable to convert StringToValue: b");
}

}  // namespace
}  // namespace qv
