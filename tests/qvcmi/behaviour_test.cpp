/*
 * Checks the faults that can be set for a lesson or a single session. The first part reads the
 * text form of a behaviour and writes it back in canonical form. The second stores such a text
 * through store_, sends HACP requests for the session sid_, and looks at the reply, its delay and
 * drop marks, and what the record holds afterwards. Requests are counted, so the order of calls
 * within a test decides which of them is hit.
 */
#include "qvcmi/behaviour.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

struct TextCase {
  const char* name;
  const char* text;
  const char* canonical;  // "" when refused
};

// The canonical form uses the proper case of command names and a fixed order of parts, whatever
// order they came in: the All row gives lf-lines first and gets it back last. A refusal without an
// error number is written with 1.
const TextCase kTexts[] = {
    {"Refuse", "refuse=putparam:2:3", "refuse=PutParam:2:3"},
    {"RefuseDefaultError", "refuse=PutInteractions:1", "refuse=PutInteractions:1:1"},
    {"RefuseAndLater", "refuse=PutParam:2+:605", "refuse=PutParam:2+:605"},
    {"All", "lf-lines;slow=20;drop=GetParam:1;no-version",
     "drop=GetParam:1;slow=20;no-version;lf-lines"},
    {"Empty", "", ""},
    {"UnknownCommand", "refuse=Fetch:1", ""},
    {"ZerothRequest", "drop=PutParam:0", ""},
    {"ErrorOutOfRange", "refuse=PutParam:1:1000", ""},
    {"DropTakesNoError", "drop=PutParam:1:3", ""},
    {"TooSlow", "slow=30001", ""},
    {"Unknown", "explode", ""},
};

class BehaviourTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(BehaviourTextTest, ReadsAndWritesTheTextForm) {
  std::string error;
  std::optional<Behaviour> behaviour = ParseBehaviour(GetParam().text, &error);
  // An empty canonical text alone is ambiguous: the Empty row is accepted and also writes back as
  // "". Only a text that is not empty itself counts as refused.
  const bool refused = *GetParam().canonical == '\0' && *GetParam().text != '\0';
  ASSERT_EQ(behaviour.has_value(), !refused) << error;
  if (behaviour) {
    EXPECT_EQ(BehaviourText(*behaviour), GetParam().canonical);
  }
}

INSTANTIATE_TEST_SUITE_P(All, BehaviourTextTest, testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

class BehaviourTest : public LaunchedCmiTest {
 protected:
  // Returns the whole answer and not just its text, so that tests can look at drop and delay too.
  HacpAnswer Answer(std::string_view body) { return AnswerHacp(store_.get(), body); }
  HacpAnswer PutParam(std::string_view score) {
    return Answer("command=PutParam&version=2.0&session_id=" + sid_ +
                  "&aicc_data=" + FormEncode("[Core]\r\nScore=" + std::string(score)));
  }
};

TEST_F(BehaviourTest, RefusesTheNthPutParamAndStoresNothingOfIt) {
  // The second PutParam is refused with error 3. The score stays 10 after it, and the third
  // request is carried out again and stores 30.
  ASSERT_EQ(store_->SetLessonBehaviour("L1", "refuse=PutParam:2:3"), StoreStatus::kOk);
  EXPECT_EQ(PutParam("10").reply, kOk);
  EXPECT_EQ(PutParam("20").reply,
            "error=3\r\nerror_text=Refused by a qvcmi behaviour\r\nversion=2.0\r\n");
  EXPECT_EQ(Record("s1", "L1").score, "10");
  EXPECT_EQ(PutParam("30").reply, kOk);
  EXPECT_EQ(Record("s1", "L1").score, "30");
}

TEST_F(BehaviourTest, RefusesFromTheNthOnWithPlus) {
  // The plus keeps the refusal going: requests 2 and 3 both fail, with the default error 1.
  ASSERT_EQ(store_->SetLessonBehaviour("L1", "refuse=PutParam:2+"), StoreStatus::kOk);
  EXPECT_EQ(PutParam("10").reply, kOk);
  EXPECT_THAT(PutParam("20").reply, StartsWith("error=1\r\n"));
  EXPECT_THAT(PutParam("30").reply, StartsWith("error=1\r\n"));
}

TEST_F(BehaviourTest, DropCarriesTheRequestOutAndSendsNoReply) {
  ASSERT_EQ(store_->SetLessonBehaviour("L1", "drop=PutParam:1"), StoreStatus::kOk);
  // Dropping concerns the reply alone. The score 55 is stored although the answer is marked as
  // dropped, and the second request is answered as usual.
  HacpAnswer first = PutParam("55");
  EXPECT_TRUE(first.drop);
  EXPECT_EQ(Record("s1", "L1").score, "55");
  EXPECT_FALSE(PutParam("60").drop);
}

TEST_F(BehaviourTest, ShapesTheReplyAndHoldsIt) {
  ASSERT_EQ(store_->SetLessonBehaviour("L1", "slow=250;no-version;lf-lines"), StoreStatus::kOk);
  HacpAnswer answer = Answer("command=GetParam&version=2.0&session_id=" + sid_);
  EXPECT_EQ(answer.delay, std::chrono::milliseconds(250));
  EXPECT_THAT(answer.reply, StartsWith("error=0\nerror_text=Successful\naicc_data=\n[Core]\n"));
  EXPECT_THAT(answer.reply, Not(HasSubstr("version")));
  EXPECT_THAT(answer.reply, Not(HasSubstr("\r")));
}

TEST_F(BehaviourTest, ALaunchsOwnBehaviourReplacesItsLessons) {
  ASSERT_EQ(store_->SetLessonBehaviour("L1", "refuse=PutParam:1"), StoreStatus::kOk);
  std::string other = Launch("s1", "L1");
  // The session's behaviour replaces the lesson's as a whole and is not merged with it. The first
  // PutParam of this session therefore succeeds without a version line, though the lesson refuses
  // a first PutParam.
  ASSERT_EQ(store_->SetSessionBehaviour(other, "no-version"), StoreStatus::kOk);
  HacpAnswer answer = Answer("command=PutParam&version=2.0&session_id=" + other +
                             "&aicc_data=%5BCore%5D%0D%0AScore%3D5");
  EXPECT_EQ(answer.reply, "error=0\r\nerror_text=Successful\r\n");
  EXPECT_THAT(PutParam("7").reply, StartsWith("error=1\r\n"));  // the lesson's, for sid_
  ASSERT_EQ(store_->SetLessonBehaviour("L1", ""), StoreStatus::kOk);
  EXPECT_EQ(PutParam("8").reply, kOk);
}

TEST_F(BehaviourTest, EachCommandIsCountedOnItsOwn) {
  ASSERT_EQ(store_->SetLessonBehaviour("L1", "refuse=PutInteractions:2"), StoreStatus::kOk);
  const std::string interactions = "command=PutInteractions&version=2.0&session_id=" + sid_ +
                                   "&aicc_data=" + FormEncode("\"interaction_id\"\r\n\"Q1\"");
  // The two commands alternate on purpose. With one common count the first PutInteractions would
  // already be request 2 and be refused; counted apart, it is the second PutInteractions that
  // fails.
  EXPECT_EQ(PutParam("1").reply, kOk);
  EXPECT_EQ(Answer(interactions).reply, kOk);
  EXPECT_EQ(PutParam("2").reply, kOk);
  EXPECT_THAT(Answer(interactions).reply, StartsWith("error=1\r\n"));
}

}  // namespace
}  // namespace qv::cmi
