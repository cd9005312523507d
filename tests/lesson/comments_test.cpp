// Comments: the one-line encoding, and how QVAddComment builds the comments section
// of the output file in both modes.
#include "lesson/comments.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lesson_fixture.h"

namespace qv {
namespace {

struct EncodeCase {
  const char* name;
  int32_t number;
  const char* text;
  const char* want;
};

const EncodeCase kEncodings[] = {
    {"plain", 1, "Good start", "<1>Good start<e.1>"},
    {"cr_lf_is_one_marker", 2, "First line\r\nsecond line", "<2>First line<cr>second line<e.2>"},
    {"line_feeds_removed", 7, "a\n\nb", "<7>ab<e.7>"},
    {"each_cr_is_a_marker", 7, "a\r\rb", "<7>a<cr><cr>b<e.7>"},
    {"lf_cr_pair", 7, "a\n\rb", "<7>a<cr>b<e.7>"},
    {"empty", 5, "", "<5><e.5>"},
    {"negative_number", -1, "x", "<-1>x<e.-1>"},
    {"zero", 0, "x", "<0>x<e.0>"},
    {"markers_in_text_unchanged", 3, "<e.3> <cr> [x]", "<3><e.3> <cr> [x]<e.3>"},
    {"smallest_number", INT32_MIN, "", "<-2147483648><e.-2147483648>"},
};

class EncodeCommentTest : public testing::TestWithParam<EncodeCase> {};
TEST_P(EncodeCommentTest, Encodes) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(EncodeComment(c.number, c.text), c.want);
}
INSTANTIATE_TEST_SUITE_P(All, EncodeCommentTest, testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.name); });

class CommentsTest : public LessonTest {
 protected:
  void Add(int32_t number, const char* text) { Run(fn::kQVAddComment, {N(number), T(text)}); }
};

// Lan mode: the first comment creates the output file with the comment alone; later
// comments follow, one per line, in the order of the calls, repeated numbers included.
TEST_F(CommentsTest, LanCommentsWithoutOutputFile) {
  LaunchLan();
  Add(1, "Good start");
  EXPECT_EQ(Output(LaunchMode::kLan), "[comments]\r\n<1>Good start<e.1>");
  Add(2, "Line one\r\nLine two");
  Add(2, "again");
  EXPECT_EQ(Output(LaunchMode::kLan),
            "[comments]\r\n<1>Good start<e.1>\r\n<2>Line one<cr>Line two<e.2>\r\n"
            "<2>again<e.2>");
}

// An output file that exists without a comments section: the section's text begins
// with an empty line, as the present (empty) text is followed by a CR.
TEST_F(CommentsTest, LanFirstCommentIntoExistingOutputFile) {
  LaunchLan();
  Run(fn::kQVSetScore, {N(80)});
  Add(1, "Good start");
  EXPECT_EQ(Output(LaunchMode::kLan),
            "[Core]\r\nScore=80\r\n\r\n[comments]\r\n\r\n<1>Good start<e.1>");
}

// Comments land in the section, not around it: values written after them keep the
// section whole.
TEST_F(CommentsTest, LanCommentsBesideValues) {
  LaunchLan();
  Add(1, "a");
  Run(fn::kQVSetScore, {N(5)});
  Add(2, "b");
  EXPECT_EQ(Output(LaunchMode::kLan),
            "[comments]\r\n<1>a<e.1>\r\n<2>b<e.2>\r\n[Core]\r\nScore=5\r\n");
}

// Without an output file name nothing is written anywhere.
TEST_F(CommentsTest, LanWithoutOutputFileNameWritesNothing) {
  LaunchLanRaw("[Core]\r\nStudent_ID=S7\r\n");
  Add(1, "lost");
  EXPECT_FALSE(Exists(OutputPath()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);
}

// Web mode: the OutputDocument has no comments yet, so the first text passed on
// begins with a CR; the document goes to the server whole with the next flush.
TEST_F(CommentsTest, WebCommentsGoWithPutParam) {
  LaunchWeb("[Core]\r\nStudent_ID=S7\r\n");
  Add(1, "Good start");
  EXPECT_EQ(Output(LaunchMode::kWeb), "[comments]\r\n\r\n<1>Good start<e.1>");
  Add(2, "Line one\r\nLine two");
  AcceptPosts(1);
  ASSERT_EQ(Integer(fn::kQVFlush), 1);
  EXPECT_EQ(Sent("PutParam"),
            std::vector<std::string>{
                "[comments]\r\n\r\n<1>Good start<e.1>\r\n<2>Line one<cr>Line two<e.2>"});
}

// A bracket in a comment, or in a value written before the comments, begins no
// section: a header stands at the start of a line. Every comment and value stays whole.
struct BracketCase {
  const char* name;
  std::vector<std::pair<uint32_t, Args>> calls;
  const char* lan_want;
  const char* web_want;
};

const BracketCase kBrackets[] = {
    {"in_comments",
     {{fn::kQVAddComment, {N(1), T("see [ref] ok")}},
      {fn::kQVAddComment, {N(2), T("and [comments] too")}},
      {fn::kQVAddComment, {N(3), T("b")}}},
     "[comments]\r\n<1>see [ref] ok<e.1>\r\n<2>and [comments] too<e.2>\r\n<3>b<e.3>",
     "[comments]\r\n\r\n<1>see [ref] ok<e.1>\r\n<2>and [comments] too<e.2>\r\n<3>b<e.3>"},
    {"in_a_value_before_the_comments",
     {{fn::kQVSetLocation, {T("see [comments] x")}},
      {fn::kQVSetScore, {N(5)}},
      {fn::kQVAddComment, {N(1), T("c")}},
      {fn::kQVAddComment, {N(2), T("d")}}},
     "[Core]\r\nLesson_Location=see [comments] x\r\nScore=5\r\n\r\n[comments]\r\n\r\n"
     "<1>c<e.1>\r\n<2>d<e.2>",
     "[Core]\r\nLesson_Location=see [comments] x\r\nScore=5\r\n[comments]\r\n\r\n"
     "<1>c<e.1>\r\n<2>d<e.2>"},
};

class CommentBracketTest : public CommentsTest,
                           public testing::WithParamInterface<std::tuple<BracketCase, LaunchMode>> {
};

TEST_P(CommentBracketTest, EveryCommentAndValueStaysWhole) {
  const auto& [c, mode] = GetParam();
  if (mode == LaunchMode::kLan) {
    LaunchLan();
  } else {
    LaunchWeb("[Core]\r\nStudent_ID=S7\r\n");
  }
  for (const auto& [index, args] : c.calls) Run(index, args);
  EXPECT_EQ(Output(mode), mode == LaunchMode::kLan ? c.lan_want : c.web_want);
}

INSTANTIATE_TEST_SUITE_P(All, CommentBracketTest,
                         testing::Combine(testing::ValuesIn(kBrackets),
                                          testing::Values(LaunchMode::kLan, LaunchMode::kWeb)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  ModeName(std::get<1>(info.param));
                         });

// The comments section is read whole before it is written back: a comment longer than
// a line of the section reader, and comments past the length of its section text, all
// stay whole and in order.
struct LongCommentCase {
  const char* name;
  size_t length;  // of each comment's text
  int count;
};

const LongCommentCase kLongComments[] = {
    {"comment_longer_than_a_read_line", 1500, 3},
    {"comments_past_the_section_limit", 1000, 40},
};

class LongCommentTest
    : public CommentsTest,
      public testing::WithParamInterface<std::tuple<LongCommentCase, LaunchMode>> {};

TEST_P(LongCommentTest, EveryEarlierCommentStaysWhole) {
  const auto& [c, mode] = GetParam();
  if (mode == LaunchMode::kLan) {
    LaunchLan();
  } else {
    LaunchWeb("[Core]\r\nStudent_ID=S7\r\n");
  }
  std::string want = mode == LaunchMode::kLan ? "[comments]\r\n" : "[comments]\r\n\r\n";
  for (int i = 1; i <= c.count; ++i) {
    const std::string text(c.length, static_cast<char>('a' + i % 26));
    Add(i, text.c_str());
    if (i > 1) want += "\r\n";
    want += EncodeComment(i, text);
  }
  EXPECT_EQ(Output(mode), want);
}

INSTANTIATE_TEST_SUITE_P(All, LongCommentTest,
                         testing::Combine(testing::ValuesIn(kLongComments),
                                          testing::Values(LaunchMode::kLan, LaunchMode::kWeb)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  ModeName(std::get<1>(info.param));
                         });

// The getters keep their limits: a section read for the lesson is cut as before, while
// the comments in the output stay whole.
TEST_F(CommentsTest, SectionReadsKeepTheirLimits) {
  LaunchLan();
  const std::string text(1500, 'x');
  Add(1, text.c_str());
  UniqueMem read(ProfileGetSection(OutputPath().c_str(), "comments"));
  EXPECT_EQ(read.str(), "<1>" + std::string(1020, 'x') + "\r" + std::string(480, 'x') + "<e.1>");
}

// Whatever allocation fails while a comment is added, the comments already written
// stay: the section holds the old comments, or the old ones and the new one.
TEST_F(CommentsTest, FailedMemoryNeverDropsEarlierComments) {
  for (const LaunchMode mode : {LaunchMode::kLan, LaunchMode::kWeb}) {
    for (int64_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(ModeName(mode)) + " allocation " + std::to_string(k));
      NewSessionState();
      std::filesystem::remove(OutputPath());
      if (mode == LaunchMode::kLan) {
        // A bare output name, so that the Windows directory is looked up as well.
        LaunchLanRaw("[Core]\r\nOutput_file=results.out\r\n");
      } else {
        LaunchWeb("[Core]\r\n");
      }
      Add(1, "one");
      Add(2, "two");
      const std::string before = Output(mode);
      alloc_test::Reset();
      alloc_test::FailAllocation(k);
      Add(3, "three");
      const int64_t made = alloc_test::AllocationCount();
      alloc_test::Reset();
      const std::string after = Output(mode);
      EXPECT_TRUE(after == before || after == before + "\r\n<3>three<e.3>") << after;
      if (made < k) break;  // The call made fewer allocations: all were swept.
    }
  }
}

}  // namespace
}  // namespace qv
