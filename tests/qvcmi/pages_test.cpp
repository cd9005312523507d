/*
 * Checks the HTML and CSV that the results pages consist of, from escaping one string up to a
 * reply over HTTP. Tables of cases drive the helpers for escaping and scores, and the chart is
 * read back from its SVG as points. The other tests start from a fixture that stores two attempts
 * through AICC messages, then ask for pages straight from the same database file; one test puts a
 * running server in between. Expected strings are compared after Plain has removed layout markup,
 * and streamed downloads after Drained has joined their chunks. Changing the fixture's ids, scores
 * or times changes the expected text in many tests.
 */
#include "qvcmi/pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qvcmi/server.h"
#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Bounds both connecting and reading, so a server that hangs fails the HTTP test instead of
// blocking the run.
constexpr auto kClientTimeout = std::chrono::seconds(20);

// The texts are string_views because one case holds a zero byte in its middle of the data, which a
// plain C string would end at.
struct EscapeCase {
  const char* name;
  std::string_view text;
  std::string_view html;
};

// Bytes from 0x80 to 0x9F are read as Windows-1252, so 0x80 gives U+20AC and 0x9F gives U+0178,
// while 0x8D, which has no character there, keeps its own number. Control characters become
// visible backslash text. The Controls case gives its length, 9, so that the last zero byte counts
// as data.
const EscapeCase kEscapes[] = {
    {"Markup", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
    {"Quotes", "a\"b'c&d", "a&quot;b&#39;c&amp;d"},
    {"Latin1", "caf\xE9", "caf&#xE9;"},
    {"Cp1252", "\x80 \x9F \x8D", "&#x20AC; &#x178; &#x8D;"},
    {"Controls", std::string_view("a\r\nb\tc\x01\x7F\0", 9), "a\\r\\nb\\tc\\x01\\x7F\\x00"},
    {"Plain", "S1042 Lee, Ann 85%", "S1042 Lee, Ann 85%"},
};

class HtmlEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(HtmlEscapeTest, LeavesNoMarkupAndNoRawByte) {
  EXPECT_EQ(HtmlEscape(GetParam().text), GetParam().html);
}

// The last argument names each test after its case, as in
// All/HtmlEscapeTest.LeavesNoMarkupAndNoRawByte/Latin1. GoogleTest takes letters, digits and
// underscores there, and the names within a suite have to differ.
INSTANTIATE_TEST_SUITE_P(All, HtmlEscapeTest, testing::ValuesIn(kEscapes),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty optional stands for text that is not a usable score, which keeps it apart from a score
// of 0.
struct ScoreCase {
  const char* name;
  std::string_view text;
  std::optional<double> value;
};

// What counts is the part before the first comma, so "85,100,0" gives 85. Blanks around the number
// are allowed, but other trailing text, as in "85x", rejects the whole score. Infinity, NaN and
// 1e400, which is beyond the range of a double, are rejected too, so that no such value reaches
// the chart or the figures.
const ScoreCase kScores[] = {
    {"Integer", "85", 85},
    {"RawMaxMin", "85,100,0", 85},
    {"Fraction", " 7.5 ", 7.5},
    {"Negative", "-3", -3},
    {"Empty", "", std::nullopt},
    {"Word", "high", std::nullopt},
    {"Trailing", "85x", std::nullopt},
    {"Infinite", "inf", std::nullopt},
    {"NotANumber", "nan", std::nullopt},
    {"OutOfRange", "1e400", std::nullopt},
};

class ScoreValueTest : public testing::TestWithParam<ScoreCase> {};

// Comparing doubles exactly is fine here, because 85, 7.5 and -3 have exact binary forms.
TEST_P(ScoreValueTest, ReadsTheRawScore) {
  EXPECT_EQ(ScoreValue(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(All, ScoreValueTest, testing::ValuesIn(kScores),
                         [](const auto& info) { return std::string(info.param.name); });

// The attempt stays the text of its attribute, as it is compared and not calculated with.
struct ChartPoint {
  std::string attempt;
  double cx;
  double cy;
};

// Reads the points back out of the chart's markup. A circle is found when its attributes come in
// the order class, cx, cy, data-attempt and its coordinates have no minus sign; others are skipped
// without an error. Callers therefore assert the number of points before they index into the
// result.
std::vector<ChartPoint> Points(const std::string& svg) {
  // Static, so that the expression is compiled once and not at each call.
  static const std::regex kCircle(
      R"re(<circle class="point" cx="([0-9.]+)" cy="([0-9.]+)"[^>]* data-attempt="([0-9]+)")re");
  std::vector<ChartPoint> points;
  // The iterator refers into svg and to kCircle, so both have to outlive the loop.
  for (std::sregex_iterator it(svg.begin(), svg.end(), kCircle), end; it != end; ++it) {
    points.push_back({(*it)[3], std::stod((*it)[1]), std::stod((*it)[2])});
  }
  return points;
}

// Attempts 2 and 3 have no score or one that is not a number. They must leave no point, and the
// points of 1 and 4 must keep their own attempt numbers.
TEST(ScoreChartTest, PlotsEachNumericScoreInAttemptOrder) {
  // The values are positional: the first is the attempt number and the fourth the score as text. A
  // change to the order of AttemptResult's members has to be followed here.
  std::vector<AttemptResult> attempts = {
      {1, false, "F", "50", 60, {}, {}, {}, {}, 0},
      {2, false, "I", std::nullopt, 90, {}, {}, {}, {}, 0},
      {3, false, "I", "pending", 100, {}, {}, {}, {}, 0},
      {4, true, "P", "100,100,0", 120, {}, {}, {}, {}, 0},
  };
  // The second argument is the mastery score, which the chart marks with a line of its own class.
  const std::string svg = ScoreChart(attempts, 80);
  const std::vector<ChartPoint> points = Points(svg);
  ASSERT_EQ(points.size(), 2u) << svg;
  EXPECT_EQ(points[0].attempt, "1");
  EXPECT_EQ(points[1].attempt, "4");
  EXPECT_LT(points[0].cx, points[1].cx);
  // SVG's y grows downwards: the full score is higher up than half of it, and the
  // plot runs from 16 (score 100) to 172 (score 0).
  EXPECT_DOUBLE_EQ(points[1].cy, 16.0);
  // The plot is 172 - 16 = 156 high, so a score of 50 lies at 172 - 156 * 50 / 100 = 94.
  EXPECT_DOUBLE_EQ(points[0].cy, 94.0);
  EXPECT_THAT(svg, HasSubstr("<polyline"));
  EXPECT_THAT(svg, HasSubstr("class=\"mastery\""));
  // The attribute holds the score as it was sent, with its maximum and minimum, although the point
  // is placed by the 100 alone.
  EXPECT_THAT(svg, HasSubstr("data-score=\"100,100,0\""));
}

// Both ends are clamped. Without that, 150 would lie at 172 - 234 = -62 and -50 at 172 + 78 = 250,
// outside the plot. Points would not even match the negative coordinate, so the count would fail
// first.
TEST(ScoreChartTest, ScoresAboveTheFullScoreStayInsideTheChart) {
  const std::vector<ChartPoint> points =
      Points(ScoreChart({{1, false, "P", "150", 10, {}, {}, {}, {}, 0},
                         {2, false, "P", "-50", 20, {}, {}, {}, {}, 0}},
                        std::nullopt));
  ASSERT_EQ(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points[0].cy, 16.0);
  EXPECT_DOUBLE_EQ(points[1].cy, 172.0);
}

// A mastery score alone is no reason for a chart: with no attempts, or with none that has a
// numeric score, the result is an empty string and not an empty svg element.
TEST(ScoreChartTest, NoChartWithoutANumericScore) {
  EXPECT_EQ(ScoreChart({}, 80), "");
  EXPECT_EQ(ScoreChart({{1, true, "I", std::nullopt, 10, {}, {}, {}, {}, 0},
                        {2, true, "I", "?", 10, {}, {}, {}, {}, 0}},
                       80),
            "");
}

// An array and not a pointer, so that sizeof gives its length: 25 characters and the terminating
// zero. The test of cut lesson data calculates with that.
constexpr char kHostile[] = "<script>alert(1)</script>";

// A page's HTML with what serves the layout and the screen reader taken out (the
// cells' data-label and class, the visually hidden words of links, the links' tags),
// so that a test can read its text and cells.
std::string Plain(const std::string& html, bool keep_links = false) {
  // The link tags are removed but the words between them stay, so a linked attempt number reads as
  // <td>2</td>. With keep_links the tags stay too, for tests that look at the links between pages.
  static const std::regex kHidden(R"re(<span class="vh">[^<]*</span>|<a href="[^"]*">|</a>)re");
  static const std::regex kHiddenOnly(R"re(<span class="vh">[^<]*</span>)re");
  // Matches a cell or table tag when all its attributes are among these three. A tag with some
  // other attribute stays whole, and so do the classes of table rows, which is why a test can look
  // for <tr class="failed">.
  static const std::regex kCell(R"re(<(td|th|table)( (data-label|class|scope)="[^"]*")+>)re");
  // The inner replacement takes out the hidden words and links, then the outer one reduces the
  // cell tags to their names.
  return std::regex_replace(std::regex_replace(html, keep_links ? kHiddenOnly : kHidden, ""), kCell,
                            "<$1>");
}

// The download as the server sends it: the body, then each chunk of `more`.
std::string Drained(Page page) {
  // A page without a stream has an empty `more` and comes back unchanged. Otherwise `more` is
  // called until it returns false, and what it wrote in that last call is dropped.
  while (page.more) {
    std::string chunk;
    if (!page.more(&chunk)) break;
    page.body += chunk;
  }
  return page.body;
}

// A student, a lesson and two attempts whose every stored text holds markup.
class PagesTest : public CmiTest {
 protected:
  // Attempt 1 fails with 40 and attempt 2 passes with 90, against a mastery score of 80. Student
  // s2 and lesson L2 stay without attempts for the tests of empty sections. A failed assertion in
  // here makes GoogleTest skip the test's body, so no test runs on half the data.
  void SetUp() override {
    CmiTest::SetUp();
    AddStudent(student_, "Ann " + std::string(kHostile), "a password");
    AddStudent("s2", "Bob Quiet");
    AddLesson(lesson_, "C<b>101</b>", 80);
    AddLesson("L2", "C102");
    // Launch returns the session id that the messages name. Both ids are kept, since some tests
    // send more in the session and one checks that no page shows them.
    first_ = Launch(student_, lesson_);
    ASSERT_EQ(SendPutParam(first_, "[Core]\r\nLesson_Location=" + std::string(kHostile) +
                                       "\r\nLesson_Status=failed\r\nScore=40\r\nTime=00:01:00\r\n"
                                       "[Core_Lesson]\r\nnote=" +
                                       kHostile +
                                       "\r\n"
                                       "[Objectives_Status]\r\nJ_ID.1=" +
                                       kHostile +
                                       "\r\n"
                                       "J_Status.1=f\r\nJ_Score.1=40\r\n"
                                       "[Comments]\r\n<1>" +
                                       kHostile + "<e.1>"),
              kOk);
    // The hint is a column beyond the thirteen usual ones. Its value holds a comma and a bare
    // quote inside its quotes, and it has to be read as the single field x,y"z.
    ASSERT_EQ(SendPutInteractions(first_, std::string(kInteractionsHeaderWithHint) + "\r\n" +
                                              "\"C1\",\"" + student_ +
                                              "\",\"\",\"22/12/26\","
                                              "\"10:00:00\",\"Q1\",\"O1\",\"C\",\"a\",\"" +
                                              kHostile + "\",\"W\",\"1\",\"00:00:05\",\"x,y\"z\""),
              kOk);
    second_ = Launch(student_, lesson_);
    ASSERT_EQ(SendPutParam(second_, "[Core]\r\nLesson_Status=passed\r\nScore=90\r\nTime=00:02:00"),
              kOk);
  }

  // Calls the page code without HTTP. Query values are given decoded, such as s<1>, whereas the
  // path is passed as it stands in the URL.
  Page Get(std::string_view path, const PageQuery& query = {}) {
    return ServePage(db_, path, query);
  }

  // The download repeats these column names word for word, so the same constant serves to send the
  // records and to check the CSV header.
  static constexpr char kInteractionsHeaderWithHint[] =
      "\"course_id\",\"student_id\",\"lesson_id\",\"date\",\"time\",\"interaction_id\","
      "\"objective_id\",\"type_interaction\",\"correct_response\",\"student_response\","
      "\"result\",\"weighting\",\"latency\",\"hint\"";

  // Ids that need a different treatment in each place: s<1> becomes s&lt;1&gt; in text and
  // s%3C1%3E in a link, and L&1 becomes L&amp;1 and L%261. An id without such characters would not
  // show a mix-up of the two.
  std::string student_ = "s<1>";
  std::string lesson_ = "L&1";
  std::string first_;
  std::string second_;
};

// Looks for raw forms of each kind of stored text: the script tag from names and answers, <b> from
// the course id and <1> from the student id. The password hash and the session ids must not appear
// in any form.
TEST_F(PagesTest, EveryPageEscapesWhatTheDatabaseHolds) {
  const std::vector<std::pair<std::string, PageQuery>> pages = {
      {"/", {}},
      {"/student", {{"id", student_}}},
      {"/lesson", {{"id", lesson_}}},
      {"/results", {{"student", student_}, {"lesson", lesson_}}},
  };
  std::string hash;
  {
    Student student;
    // The hash is read from the store to have something to look for. It has to be non-empty,
    // because an empty string is contained in every page and the checks below could not pass.
    ASSERT_EQ(store_->FindStudent(student_, &student), StoreStatus::kOk);
    hash = student.password_hash.value_or("");
    ASSERT_FALSE(hash.empty());
  }
  for (const auto& [path, query] : pages) {
    SCOPED_TRACE(path);
    Page page = Get(path, query);
    EXPECT_EQ(page.status, kStatusOk);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    // No page may have a script element or a <b> of its own, or these checks would fail for
    // harmless markup. The first 20 characters of the hash are looked for as well, which finds a
    // shortened one.
    EXPECT_THAT(page.body,
                AllOf(Not(HasSubstr("<script")), Not(HasSubstr("<b>")), Not(HasSubstr("<1>")),
                      Not(HasSubstr(hash)), Not(HasSubstr(first_)), Not(HasSubstr(second_)),
                      Not(HasSubstr(hash.substr(0, 20)))));
  }
  EXPECT_THAT(Get("/").body, AllOf(HasSubstr("Ann &lt;script&gt;"), HasSubstr("Bob Quiet"),
                                   HasSubstr("C&lt;b&gt;101&lt;/b&gt;"),
                                   HasSubstr("href=\"/student?id=s%3C1%3E\""),
                                   HasSubstr("href=\"/lesson?id=L%261\"")));
}

// Goes through one results page section by section. Cells are read through Plain, links from the
// untouched HTML.
TEST_F(PagesTest, ResultsPageShowsAttemptsChartObjectivesCommentsAndInteractions) {
  // The latest attempt is shown unless another is asked for.
  const std::string latest =
      Plain(Get("/results", {{"student", student_}, {"lesson", lesson_}}).body);
  EXPECT_THAT(latest, HasSubstr("<h2 id=\"attempt\">Attempt 2 (the latest)</h2>"));
  EXPECT_THAT(latest, HasSubstr("No objectives in this attempt."));
  EXPECT_THAT(latest, HasSubstr("No interactions in this attempt."));
  const std::string body =
      Plain(Get("/results", {{"student", student_}, {"lesson", lesson_}, {"attempt", "1"}}).body);
  EXPECT_THAT(body, HasSubstr("<h2 id=\"attempt\">Attempt 1</h2>"));
  // Codes spelled out; an attempt that reported a final status is finished.
  EXPECT_THAT(body, HasSubstr("<tr><td><strong>1 (shown)</strong></td><td>finished</td>"
                              "<td>failed</td><td>40</td><td>00:01:00</td>"));
  EXPECT_THAT(body, HasSubstr("<tr><td>2</td><td>finished</td><td>passed</td><td>90</td>"
                              "<td>00:02:00</td>"));
  // The chart covers the pair's attempts and not just the one shown, so a page opened for attempt
  // 1 still has two points.
  const std::vector<ChartPoint> points = Points(body);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_GT(points[0].cy, points[1].cy);  // 40, then 90 higher up
  EXPECT_THAT(body, HasSubstr("<td>1</td><td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"
                              "<td>failed</td><td>40</td>"));
  // The comment's markup is read: its number apart, its text as text.
  EXPECT_THAT(body, HasSubstr("<li><span class=\"empty\">(1)</span> &lt;script&gt;"));
  // The end mark of the comment's markup is left out instead of being shown escaped.
  EXPECT_THAT(body, Not(HasSubstr("&lt;e.1&gt;")));
  // The interactions: type and result in words, the ids of the pair left out, the
  // further columns in one cell.
  EXPECT_THAT(body, HasSubstr("<td>choice</td><td>a</td><td>&lt;script&gt;alert(1)&lt;/script&gt;"
                              "</td><td>wrong</td>"));
  EXPECT_THAT(body, HasSubstr("<td>hint=x,y&quot;z</td>"));
  EXPECT_THAT(body, Not(HasSubstr("<th>course_id</th>")));
  // Fetched again without Plain, which removes the very link tags that are checked here. In these
  // attributes the & between parameters is written &amp;, while the one inside the lesson id is
  // %26.
  const std::string links =
      Get("/results", {{"student", student_}, {"lesson", lesson_}, {"attempt", "1"}}).body;
  EXPECT_THAT(links, HasSubstr("href=\"/interactions.csv?student=s%3C1%3E&amp;lesson=L%261\""));
  EXPECT_THAT(links,
              HasSubstr("href=\"/attempt?student=s%3C1%3E&amp;lesson=L%261&amp;attempt=2\""));
  EXPECT_THAT(links, HasSubstr("href=\"/results?student=s%3C1%3E&amp;lesson=L%261&amp;"
                               "attempt=2\">2<span class=\"vh\"> show attempt 2</span></a>"));
}

TEST_F(PagesTest, InteractionsDownloadIsTheCsv) {
  Page page = Get("/interactions.csv", {{"student", student_}, {"lesson", lesson_}});
  // The download is streamed: its body goes on with what `more` gives.
  ASSERT_TRUE(static_cast<bool>(page.more));
  // `more` appends to the string it gets, so the body itself can be passed, and the header already
  // in it stays in front.
  while (page.more(&page.body)) {
  }
  EXPECT_EQ(page.status, kStatusOk);
  EXPECT_EQ(page.content_type, "text/csv");
  EXPECT_EQ(page.download_name, "interactions.csv");
  // The two leading columns are added by the download. The record came from attempt 1 and was sent
  // once, so they hold "1" and nothing.
  EXPECT_THAT(page.body,
              HasSubstr("\"attempt\",\"repeat\"," + std::string(kInteractionsHeaderWithHint) +
                        "\r\n\"1\",\"\",\"C1\","));
  // In the CSV markup stays as it was sent, because HTML escaping would change the data. Just the
  // quote inside a field is doubled, so x,y"z is written "x,y""z".
  std::string record = std::string("\"") + kHostile;
  record += "\",\"W\",\"1\",\"00:00:05\",\"x,y\"\"z\"\r\n";
  EXPECT_THAT(page.body, HasSubstr(record));
}

// The query holds decoded values, as Get expects them.
struct ProblemCase {
  const char* name;
  std::string_view path;
  PageQuery query;
  int status;
};

// A parameter that is absent gives a bad request, and one that names nothing stored gives not
// found. Student s2 and lesson L2 exist, so each case that uses them fails for the one reason its
// name gives.
const ProblemCase kProblems[] = {
    {"UnknownPath", "/admin", {}, kStatusNotFound},
    {"AttemptWithoutNumber", "/attempt", {{"student", "s2"}, {"lesson", "L2"}}, kStatusBadRequest},
    {"AttemptNeverMade",
     "/attempt",
     {{"student", "s2"}, {"lesson", "L2"}, {"attempt", "1"}},
     kStatusNotFound},
    {"LessonCsvOfUnknownLesson", "/lesson.csv", {{"id", "nothing"}}, kStatusNotFound},
    {"StudentWithoutId", "/student", {}, kStatusBadRequest},
    {"UnknownStudent", "/student", {{"id", "nobody"}}, kStatusNotFound},
    {"UnknownLesson", "/lesson", {{"id", "nothing"}}, kStatusNotFound},
    {"ResultsWithoutLesson", "/results", {{"student", "s2"}}, kStatusBadRequest},
    {"ResultsOfUnknownPair", "/results", {{"student", "s2"}, {"lesson", "L9"}}, kStatusNotFound},
    {"CsvOfUnknownPair",
     "/interactions.csv",
     {{"student", "s9"}, {"lesson", "L2"}},
     kStatusNotFound},
};

// Takes the parameter through WithParamInterface, because PagesTest already derives from
// testing::Test and TestWithParam would bring in that base a second time.
class PageProblemTest : public PagesTest, public testing::WithParamInterface<ProblemCase> {};

// The content type is HTML for the CSV paths too: a download that cannot be made answers with a
// page and not with an empty file.
TEST_P(PageProblemTest, AnswersWithAnErrorPage) {
  Page page = Get(GetParam().path, GetParam().query);
  EXPECT_EQ(page.status, GetParam().status);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_THAT(page.body, HasSubstr("<h1>"));
}

INSTANTIATE_TEST_SUITE_P(All, PageProblemTest, testing::ValuesIn(kProblems),
                         [](const auto& info) { return std::string(info.param.name); });

// A known student and a known lesson with no launch between them are a normal page, not an error.
// The missing svg element follows from ScoreChart giving an empty string without scores.
TEST_F(PagesTest, PairWithoutAttemptsShowsEmptySections) {
  const std::string body = Get("/results", {{"student", "s2"}, {"lesson", "L2"}}).body;
  EXPECT_THAT(body, AllOf(HasSubstr("No attempts yet."), HasSubstr("No scores yet."),
                          HasSubstr("No attempt to show."), Not(HasSubstr("<svg"))));
}

// SQLite creates a missing file by default when it opens a database, so a mistyped path could
// otherwise look like an empty course. Both the status and the absence of the file are checked.
TEST_F(PagesTest, MissingDatabaseIsAServerErrorNotACreatedFile) {
  const std::string missing = dir_.File("none.db");
  EXPECT_EQ(ServePage(missing, "/", {}).status, kStatusServerError);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Over HTTP: GET serves the pages with their headers, while POST stays the HACP
// exchange.
TEST_F(PagesTest, ServerAnswersGetWithPagesAndPostWithHacp) {
  CmiServer server(db_);
  // Port 0 lets the system choose a free port, which port() then tells the client. Binding comes
  // before the thread starts, so the port is known when the client is made.
  ASSERT_TRUE(server.Bind({"127.0.0.1", 0}));
  std::thread serving([&] { server.Run(); });
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(kClientTimeout);
  client.set_connection_timeout(kClientTimeout);

  // Here the ids are percent-encoded by hand, since the query goes through the server's own
  // decoding before it reaches the page code.
  httplib::Result page = client.Get("/results?student=s%3C1%3E&lesson=L%261");
  httplib::Result csv = client.Get("/interactions.csv?student=s%3C1%3E&lesson=L%261");
  httplib::Result missing = client.Get("/nothing");
  httplib::Result hacp = client.Post("/", "command=GetParam&version=2.0&session_id=" + second_,
                                     "application/x-www-form-urlencoded");
  // Run keeps the thread busy until Stop. Stopping and joining come before the first assertion on
  // the replies, because an ASSERT that returns past a joinable thread would end the whole test
  // program.
  server.Stop();
  serving.join();

  // A Result is false when no reply came, so this guards the uses of -> below.
  ASSERT_TRUE(page && csv && missing && hacp);
  EXPECT_EQ(page->status, kStatusOk);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(page->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'none'"));
  EXPECT_THAT(page->body, HasSubstr("Ann &lt;script&gt;"));
  EXPECT_EQ(csv->get_header_value("Content-Disposition"),
            "attachment; filename=\"interactions.csv\"");
  EXPECT_EQ(missing->status, kStatusNotFound);
  EXPECT_THAT(hacp->body, testing::StartsWith(kOk));
}

// Checks that the report counts attempts where it means attempts and learners where it means
// learners: two attempts belong to one learner, whose latest one decides the pass rate and the
// distribution.
TEST_F(PagesTest, LessonReportListsAttemptsLearnersQuestionsAndDistribution) {
  Launch(student_, lesson_);  // never used: no attempt
  const std::string html = Get("/lesson", {{"id", lesson_}}).body;
  const std::string body = Plain(html);
  EXPECT_THAT(html, HasSubstr("<a href=\"/results?student=s%3C1%3E&amp;lesson=L%261&amp;"
                              "attempt=1\">1<span class=\"vh\"> results of this attempt</span>"));
  // Ends with the first two digits of the year of access, as the rest depends on when the test
  // runs.
  EXPECT_THAT(body, HasSubstr("<td>Ann &lt;script&gt;alert(1)&lt;/script&gt;</td>"
                              "<td>1</td><td>finished</td><td>failed</td><td>40</td>"
                              "<td>00:01:00</td><td>20"));
  EXPECT_THAT(body, HasSubstr("<td>2</td><td>finished</td><td>passed</td>"));
  EXPECT_THAT(html, Not(HasSubstr("attempt=3\"")));
  // The figures: two attempts of one learner, whose latest score 90 passes 80.
  EXPECT_THAT(body, HasSubstr("<dt>Pass rate</dt><dd>100 % (1 of 1 learners reached the "
                              "mastery score 80 with their latest result)</dd>"));
  // The median is taken over each learner's latest score, so it is 90 and not 65, the middle of 40
  // and 90.
  EXPECT_THAT(body, HasSubstr("<dt>Median score</dt><dd>90 (latest score of 1 learners)</dd>"));
  // The mean time is taken over attempts: 60 and 120 seconds give 90, written 00:01:30.
  EXPECT_THAT(body, HasSubstr("<dt>Mean time</dt><dd>00:01:30 (2 attempts)</dd>"));
  // The objective that attempt 1 failed.
  EXPECT_THAT(body, HasSubstr("<tr><td>&lt;script&gt;alert(1)&lt;/script&gt;</td><td>1</td>"
                              "<td>0</td><td>0 %</td></tr>"));
  // s2 and the lesson's other learners without an attempt.
  EXPECT_THAT(body, HasSubstr("<h2>Learners without an attempt</h2>\n<table><caption>Learners "
                              "without an attempt in L&amp;1</caption><thead><tr><th>"
                              "Student</th><th>Name</th></tr></thead><tbody>\n<tr><td>"
                              "s2</td><td>Bob Quiet</td></tr>"));
  EXPECT_THAT(body, HasSubstr("<tr><td>Q1</td><td>1</td><td>0</td>"));
  EXPECT_THAT(body, HasSubstr("0 %</td><td>1</td></tr>"));
  // Its one answer, given once and marked wrong.
  EXPECT_THAT(body, HasSubstr("<tr><td>Q1</td><td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"
                              "<td>1</td><td>100 %</td><td>no</td></tr>"));
  // The three escaped bytes are an en dash in UTF-8. The string is split after them because a hex
  // escape takes in all hex digits that follow, and the 1 and zeros of 100 would become part of
  // it.
  EXPECT_THAT(body, HasSubstr("<tr><td>90\xE2\x80\x93"
                              "100</td><td>1</td></tr>"));
  // The latest score, 90, is the one bar.
  EXPECT_THAT(body, HasSubstr("class=\"bar\""));
  EXPECT_THAT(body, HasSubstr("data-range=\"90-100\" data-count=\"1\""));
  // The 40 of attempt 1 is left out of the distribution, since a newer attempt of the same learner
  // replaced it.
  EXPECT_THAT(body, HasSubstr("data-range=\"40-49\" data-count=\"0\""));
  EXPECT_THAT(body, HasSubstr("href=\"/lesson.csv?id=L%261\""));
}

// The download is three parts in one: rows of learners, a blank line, then the figures and the
// tables for objectives, questions and scores. The learner without an attempt still fills all 11
// columns, so the rows stay aligned.
TEST_F(PagesTest, LessonCsvHasARowPerAttemptAndOnePerLearnerWithout) {
  Page page = Get("/lesson.csv", {{"id", lesson_}});
  EXPECT_EQ(page.status, kStatusOk);
  EXPECT_EQ(page.content_type, "text/csv");
  const std::string body = Drained(std::move(page));
  EXPECT_THAT(
      body, testing::StartsWith("\"student_id\",\"name\",\"attempt\",\"state\",\"status\",\"exit\","
                                "\"score\",\"time\",\"first_access_utc\",\"last_access_utc\","
                                "\"failed_exchanges\"\r\n"
                                "\"s<1>\",\"Ann <script>alert(1)</script>\",\"1\",\"finished\","
                                "\"failed\",\"\",\"40\",\"00:01:00\",\"20"));
  EXPECT_THAT(body, HasSubstr("\r\n\"s<1>\",\"Ann <script>alert(1)</script>\",\"2\","));
  EXPECT_THAT(body, HasSubstr("\r\n\"s2\",\"Bob Quiet\",\"\",\"no attempt\",\"\",\"\","
                              "\"\",\"\",\"\",\"\",\"\"\r\n\r\n\"figure\",\"value\"\r\n"));
  // The same figures as the page.
  EXPECT_THAT(body, HasSubstr("\r\n\"pass_rate_percent\",\"100\"\r\n"));
  EXPECT_THAT(body, HasSubstr("\r\n\"median_score\",\"90\"\r\n"));
  EXPECT_THAT(body, HasSubstr("\r\n\"mean_time\",\"00:01:30\"\r\n"));
  EXPECT_THAT(body, HasSubstr("\r\n\"<script>alert(1)</script>\",\"1\",\"0\",\"0\"\r\n"));
  EXPECT_THAT(body, HasSubstr("\r\n\"Q1\",\"(all answers)\",\"1\",\"100\",\"0\",\"1\"\r\n"
                              "\"Q1\",\"<script>alert(1)</script>\",\"1\",\"100\",\"0\",\"\"\r\n"));
  // Checking the end of the text also shows that the stream ran to its last chunk and that nothing
  // follows the distribution.
  EXPECT_THAT(body, testing::EndsWith("\"80 to 89\",\"0\"\r\n\"90 to 100\",\"1\"\r\n"));
}

TEST_F(PagesTest, LessonCsvStreamsTheBytesOfTheWholeReport) {
  // Access times of known value, so that the whole download can be compared.
  sqlite3* db = nullptr;
  // Uses its own connection to the file, as the access times are set by the clock and have to be
  // overwritten to be known.
  ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
  // The base is midnight UTC on 2026-01-01 in milliseconds. Attempt 1 thus starts at 00:01:00 and
  // was last used at 00:01:30, and attempt 2 follows a minute later. Sessions without a first
  // access stay unused.
  const int set =
      sqlite3_exec(db,
                   "UPDATE sessions SET first_access = 1767225600000 + 60000 * attempt, "
                   "last_access = 1767225630000 + 60000 * attempt "
                   "WHERE first_access IS NOT NULL",
                   nullptr, nullptr, nullptr);
  // Closed before the result is asserted, so that a failed update does not leave the connection
  // open.
  sqlite3_close(db);
  ASSERT_EQ(set, SQLITE_OK);
  const std::string body = Drained(Get("/lesson.csv", {{"id", lesson_}}));
  // Cuts at the blank line that ends the learners' part; the + 2 keeps the line end of the last
  // row.
  EXPECT_EQ(body.substr(0, body.find("\r\n\r\n") + 2),
            "\"student_id\",\"name\",\"attempt\",\"state\",\"status\",\"exit\",\"score\","
            "\"time\",\"first_access_utc\",\"last_access_utc\",\"failed_exchanges\"\r\n"
            "\"s<1>\",\"Ann <script>alert(1)</script>\",\"1\",\"finished\",\"failed\",\"\","
            "\"40\",\"00:01:00\",\"2026-01-01 00:01:00\",\"2026-01-01 00:01:30\",\"0\"\r\n"
            "\"s<1>\",\"Ann <script>alert(1)</script>\",\"2\",\"finished\",\"passed\",\"\","
            "\"90\",\"00:02:00\",\"2026-01-01 00:02:00\",\"2026-01-01 00:02:30\",\"0\"\r\n"
            "\"s2\",\"Bob Quiet\",\"\",\"no attempt\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n");
}

// Guards the seams between chunks, where a row could be dropped or repeated, in both lists:
// learners with attempts and learners without.
TEST_F(PagesTest, LessonCsvOfManyLearnersComesInChunksWithEveryRowOnce) {
  // More attempts and more learners without one than a chunk holds.
  const size_t count = 3 * kLessonCsvChunk;
  for (size_t i = 0; i < count; ++i) {
    char id[16];
    // The zeros in front make the order as text the same as the order by number, which the sorting
    // checks below rely on.
    std::snprintf(id, sizeof id, "p%04zu", i);
    AddStudent(id, "Pupil");
    if (i % 2 == 0) {
      // A launch alone is not an attempt. Touching the session makes it one, so pupils with an
      // even number have an attempt and those with an odd number do not.
      ASSERT_EQ(store_->TouchSession(Launch(id, lesson_)), StoreStatus::kOk);
    }
  }
  Page page = Get("/lesson.csv", {{"id", lesson_}});
  // Taken before the page is moved into Drained, which adds to the body.
  const size_t first = page.body.size();
  std::string body = Drained(std::move(page));
  body.resize(body.find("\r\n\r\n") + 2);  // the rows of the learners
  EXPECT_LT(first, body.size());           // the rest came through `more`
  std::vector<std::string> ids;
  std::vector<std::string> states;
  // Begins with a line end, so the header row, which has none before it, does not match. The match
  // stops at the fourth field and leaves the line end of the next row for the next match. The
  // groups are the student id and the state.
  static const std::regex kRow(R"re(\r\n"([^"]*)","[^"]*","[^"]*","([^"]*)")re");
  for (std::sregex_iterator it(body.begin(), body.end(), kRow), end; it != end; ++it) {
    ids.push_back((*it)[1]);
    states.push_back((*it)[2]);
  }
  // s<1>'s two attempts and half the pupils, then s2 and the other half.
  ASSERT_EQ(ids.size(), 2 + count + 1);
  // Counts the pupils with an even number, which is exactly half of them as long as
  // kLessonCsvChunk is even.
  const auto attempts = static_cast<std::ptrdiff_t>(2 + count / 2);
  // Within each list the pupils come before s<1> or s2, as p sorts before s. Equal neighbours, the
  // two rows of s<1>, still count as sorted.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.begin() + attempts));
  EXPECT_TRUE(std::is_sorted(ids.begin() + attempts, ids.end()));
  EXPECT_EQ(std::count(states.begin(), states.end(), "no attempt"),
            static_cast<std::ptrdiff_t>(ids.size()) - attempts);
  // Every learner once, s<1> with two attempts.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size() - 1);
}

// Reading stops at a limit while the counts cover everything, so a page can say how much it leaves
// out. The store is checked first, then the page.
TEST_F(PagesTest, ResultsPageReadsTheCommentsAndLessonDataItShowsAndCountsTheRest) {
  std::string comments = "[Comments]";
  for (size_t i = 1; i <= kMaxCommentsShown + 5; ++i) comments += "\r\nnote " + std::to_string(i);
  ASSERT_EQ(SendPutParam(second_, comments), kOk);
  CmiRecord record;
  ASSERT_EQ(store_->LoadRecord(student_, lesson_, &record, false, {kMaxCommentsShown, 10}),
            StoreStatus::kOk);
  EXPECT_EQ(record.comments.size(), kMaxCommentsShown);
  // The record spans both attempts: the 1005 comments sent here and the one from attempt 1, so
  // 1006. The page below counts those of the shown attempt and says 1005.
  EXPECT_EQ(record.comment_count, static_cast<int64_t>(kMaxCommentsShown + 6));
  // The fixture's lesson data, "note=" and the markup, cut after 10 bytes.
  EXPECT_EQ(record.core_lesson, "note=<scri");
  // The full length is reported next to the cut text: 5 bytes for "note=" and 25 for the markup,
  // as sizeof also counts the terminating zero.
  EXPECT_EQ(record.core_lesson_bytes, static_cast<int64_t>(5 + sizeof kHostile - 1));
  const std::string body = Get("/results", {{"student", student_}, {"lesson", lesson_}}).body;
  // The page shows the comments of the attempt shown, the latest, which sent 1,005.
  EXPECT_THAT(body, HasSubstr("<li>note 1000</li>\n</ol>\n<p class=\"empty\">The first 1000 of "
                              "1005 comments.</p>"));
  EXPECT_THAT(body, Not(HasSubstr("note 1001")));
  // Lesson data longer than is shown: its start, and how long it is.
  ASSERT_EQ(SendPutParam(second_, "[Core_Lesson]\r\n" + std::string(kMaxLessonDataShown, 'x') +
                                      "\r\nlast line"),
            kOk);
  const std::string data = Get("/results", {{"student", student_}, {"lesson", lesson_}}).body;
  // 65536 letters, two bytes for the line end and nine for "last line" make the 65547 bytes named
  // here.
  EXPECT_THAT(data, HasSubstr("<pre>" + std::string(kMaxLessonDataShown, 'x') +
                              "</pre>\n<p class=\"empty\">The first 65536 of 65547 bytes.</p>"));
}

// Attempt 2 has three exchanges in the end: the fixture's PutParam, the refused one and the
// LogOff. The refused message is logged with its error but does not change the attempt's status,
// which stays passed.
TEST_F(PagesTest, AttemptPageShowsTheExchangesInOrderWithFailuresMarked) {
  ASSERT_THAT(SendPutParam(second_, "[Core]\r\nTime=soon"), testing::StartsWith("error=1"));
  Post("command=LogOff&version=2.0&session_id=" + second_);
  const std::string body =
      Plain(Get("/attempt", {{"student", student_}, {"lesson", lesson_}, {"attempt", "2"}}).body);
  const std::string html =
      Get("/attempt", {{"student", student_}, {"lesson", lesson_}, {"attempt", "2"}}).body;
  EXPECT_THAT(html, HasSubstr("<pre class=\"box\" tabindex=\"0\" role=\"region\" "
                              "aria-label=\"request 2\">"));
  // Positions in the text stand for the order of the rows. A text that is not found gives npos,
  // the greatest value, so the presence of the first two is checked apart from their order.
  const size_t first = body.find("<td>PutParam</td><td>error 0, Successful</td>");
  const size_t failed = body.find("<tr class=\"failed\"><td>2</td>");
  const size_t log_off = body.find("<td>LogOff</td>");
  EXPECT_NE(first, std::string::npos) << body;
  EXPECT_NE(failed, std::string::npos) << body;
  EXPECT_LT(first, failed);
  EXPECT_LT(failed, log_off);
  EXPECT_THAT(body, HasSubstr("&#x2717; refused:</span> error 1, Malformed AICC_Data: line 2: "
                              "bad Time in [Core]"));
  // The tag's end before the text and the closing tag after it pin down the whole request as
  // shown, which names neither the command nor the session id. Its line ends appear as plain
  // newlines.
  EXPECT_THAT(body, HasSubstr("\">version=2.0\naicc_data=\n[Core]\nTime=soon</pre>"));
  // The reply whole, its head too.
  EXPECT_THAT(body, HasSubstr("\">error=1\nerror_text=Malformed AICC_Data: line 2: bad Time in "
                              "[Core]\n</pre>"));
  EXPECT_THAT(body, HasSubstr("The log keeps the latest 500 exchanges"));
  // Logged off, the attempt shows so on the results page.
  EXPECT_THAT(Plain(Get("/results", {{"student", student_}, {"lesson", lesson_}}).body),
              HasSubstr("<tr class=\"failed\"><td><strong>2 (shown)</strong></td><td>logged off"
                        "</td><td>passed</td>"));
}

TEST_F(PagesTest, LongTablesComeAPageAtATime) {
  std::string records = "\"interaction_id\",\"result\"";
  // One and a half pages, so the second page is partly filled and a wrong offset shows in its row
  // count.
  const size_t count = kInteractionsPerPage + kInteractionsPerPage / 2;
  for (size_t i = 1; i <= count; ++i) records += "\r\n\"R" + std::to_string(i) + "\",\"C\"";
  ASSERT_EQ(SendPutInteractions(second_, records), kOk);
  // Counts cells that begin with R, the first letter of the interaction ids sent here. It needs
  // the output of Plain, because the raw cells carry attributes.
  auto rows = [](const std::string& body) {
    size_t n = 0;
    for (size_t at = body.find("<td>R"); at != std::string::npos; at = body.find("<td>R", at + 1)) {
      ++n;
    }
    return n;
  };
  // The latest attempt, which sent them all.
  const std::string first =
      Plain(Get("/results", {{"student", student_}, {"lesson", lesson_}}).body, true);
  EXPECT_EQ(rows(first), kInteractionsPerPage);
  // The link names attempt 2 although the request did not, so turning the page stays with that
  // attempt even if a newer one is made meanwhile.
  EXPECT_THAT(first, HasSubstr("page 1 of 2 <a href=\"/results?student=s%3C1%3E&amp;lesson="
                               "L%261&amp;attempt=2&amp;page=2\">next</a>"));
  const std::string second = Plain(
      Get("/results", {{"student", student_}, {"lesson", lesson_}, {"page", "2"}}).body, true);
  EXPECT_EQ(rows(second), count - kInteractionsPerPage);
  // The rows are numbered on across pages: the last row carries the total count and not its place
  // on the second page.
  EXPECT_THAT(second, HasSubstr("<tr><td>" + std::to_string(count) + "</td>"));
}

// A page of kListRowsPerPage rows of each list besides the attempts, and the rest on
// the next page: a learner "t" who answered many questions in lesson "Q" and took
// many lessons "K..." (before the fixture's lessons by id), and many pupils "p..." who
// took none.
class ListPagesTest : public PagesTest {
 protected:
  // The last row of each list has number kRows - 1, and kLists spells it out as 0204. That fits a
  // page of 200 rows; another page size needs new texts there.
  static constexpr size_t kRows = kListRowsPerPage + 5;

  void SetUp() override {
    PagesTest::SetUp();
    AddStudent("t", "Taker");
    AddLesson("Q", "C103");
    std::string records = "\"interaction_id\",\"result\"";
    for (size_t i = 0; i < kRows; ++i) {
      AddStudent(Numbered("p", i), "Pupil");
      AddLesson(Numbered("K", i), "C104");
      // Touching turns the launch into an attempt, without which the lesson would not be listed as
      // taken.
      ASSERT_EQ(store_->TouchSession(Launch("t", Numbered("K", i))), StoreStatus::kOk);
      records += "\r\n\"" + Numbered("Q", i) + "\",\"C\"";
    }
    // All questions go into one message of one attempt, so each has a single answer, marked
    // correct.
    ASSERT_EQ(SendPutInteractions(Launch("t", "Q"), records), kOk);
  }

  // Pads to four digits, so Numbered("p", 204) is p0204 and sorting by text follows the number.
  // The length is passed along because a string_view need not end in a zero byte.
  static std::string Numbered(std::string_view prefix, size_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%.*s%04zu", static_cast<int>(prefix.size()), prefix.data(),
                  number);
    return text;
  }

  static size_t Occurrences(const std::string& body, const std::string& text) {
    size_t n = 0;
    for (size_t at = body.find(text); at != std::string::npos; at = body.find(text, at + 1)) ++n;
    return n;
  }
};

// The texts are searched for in the HTML as Plain leaves it with its links, so &amp; stands
// between parameters.
struct ListCase {
  const char* name;
  std::string_view path;
  PageQuery query;
  std::string parameter;  // the list's page number
  std::string row;        // what each of its rows holds once
  std::string last;       // what the last row holds
  std::string next;       // the link from the first page to the second
};

// The row texts match the numbered entries alone. The index, for example, also lists s2, s<1> and
// t, but they sort after the pupils and fall on the second page, so the first holds 200 matches
// and the second 5.
const ListCase kLists[] = {
    {"IndexStudents",
     "/",
     {},
     "students",
     "<a href=\"/student?id=p",
     "id=p0204\"",
     "<a href=\"/?students=2\">next</a>"},
    {"IndexLessons",
     "/",
     {},
     "lessons",
     "<a href=\"/lesson?id=K",
     "id=K0204\"",
     "<a href=\"/?lessons=2\">next</a>"},
    {"StudentLessons",
     "/student",
     {{"id", "t"}},
     "page",
     "&amp;lesson=K",
     "lesson=K0204\"",
     "<a href=\"/student?id=t&amp;page=2\">next</a>"},
    {"LearnersWithoutAttempt",
     "/lesson",
     {{"id", "Q"}},
     "learners",
     "<a href=\"/student?id=p",
     "id=p0204\"",
     "<a href=\"/lesson?id=Q&amp;learners=2\">next</a>"},
    {"Questions",
     "/lesson",
     {{"id", "Q"}},
     "questions",
     "<td>1</td><td>1</td><td><span",
     "<td>Q0204</td>",
     "<a href=\"/lesson?id=Q&amp;questions=2\">next</a>"},
};

TEST_F(ListPagesTest, EveryLongListComesAPageAtATime) {
  for (const ListCase& list : kLists) {
    SCOPED_TRACE(list.name);
    const std::string first = Plain(Get(list.path, list.query).body, true);
    EXPECT_EQ(Occurrences(first, list.row), kListRowsPerPage);
    EXPECT_THAT(first, HasSubstr("page 1 of 2 " + list.next));
    EXPECT_THAT(first, Not(HasSubstr(list.last)));
    // The second page is asked for by adding the list's own parameter to a copy of the query. None
    // of the queries in kLists holds it already.
    PageQuery query = list.query;
    query.emplace(list.parameter, "2");
    const std::string second = Plain(Get(list.path, query).body, true);
    EXPECT_EQ(Occurrences(second, list.row), kRows - kListRowsPerPage);
    EXPECT_THAT(second, HasSubstr(list.last));
    // The nav element closes right after the page number, so the last page offers no link onwards.
    EXPECT_THAT(second, HasSubstr("\">previous</a> page 2 of 2</nav>"));
  }
}

// Two lists share one page, so a link has to carry the other list's position along. The questions
// link therefore keeps learners=2, while the learners link leaves out questions, which is still on
// its first page.
TEST_F(ListPagesTest, TurningOneListLeavesTheOthersOnTheirPage) {
  const std::string body = Plain(Get("/lesson", {{"id", "Q"}, {"learners", "2"}}).body, true);
  EXPECT_THAT(body, HasSubstr("<a href=\"/lesson?id=Q&amp;learners=2&amp;questions=2\">next</a>"));
  EXPECT_THAT(body, HasSubstr("<a href=\"/lesson?id=Q&amp;learners=1\">previous</a>"));
  EXPECT_THAT(Plain(Get("/", {{"lessons", "2"}}).body, true),
              HasSubstr("<a href=\"/?lessons=2&amp;students=2\">next</a>"));
}

TEST_F(PagesTest, LaunchUrlOpensAPageThatSaysHowToRunTheLesson) {
  // The URL as launch prints it, from the address that serve remembered.
  ASSERT_EQ(store_->SetSetting("server_url", "http://127.0.0.1:8080/"), StoreStatus::kOk);
  // The lesson id stands percent-encoded in the path, and the title below shows it decoded and
  // then escaped for HTML. The plus sign in the session id is a literal one.
  Page page =
      Get("/lesson/L%3Cb%3E", {{"AICC_SID", "abc+1"}, {"AICC_URL", "http://127.0.0.1:8080/"}});
  EXPECT_EQ(page.status, kStatusOk);
  // The plus has to come out as %2B, since a bare one in a query is commonly read as a blank. The
  // address inside the query is encoded too, down to its dots, and the & is escaped because the
  // URL stands in HTML.
  const std::string url =
      "http://127.0.0.1:8080/lesson/L%3Cb%3E?AICC_SID=abc%2B1&amp;AICC_URL=http%3A%2F%2F127%2E0%2E0"
      "%2E1%3A8080%2F";
  EXPECT_THAT(page.body, HasSubstr("aria-label=\"launch URL\">" + url + "</pre>"));
  // The URL is in single quotes, here as &#39;, because a shell would otherwise end the command at
  // the & between its parameters.
  EXPECT_THAT(page.body, HasSubstr("qvhost run LESSON.qvs --launch &#39;" + url + "&#39;</pre>"));
  EXPECT_THAT(page.body, HasSubstr("<title>Launch lesson L&lt;b&gt; - qvcmi</title>"));
  // Without the launch parameters, the page says what is missing.
  EXPECT_THAT(Get("/lesson/<b>").body,
              AllOf(HasSubstr("Launch lesson &lt;b&gt;"),
                    HasSubstr("lacks the <code>AICC_SID</code>"), Not(HasSubstr("<b>"))));
}

}  // namespace
}  // namespace qv::cmi
