// The results pages that "qvcmi serve" answers to GET: plain HTML with a little
// inline style, no script and nothing loaded from elsewhere, so that any browser
// reads them without a network. They only read the database.
//
//   /[?students=P&lessons=P]            the students and the lessons (a page of each)
//   /student?id=ID[&page=P]             the lessons a student took (a page of them)
//   /lesson?id=ID[&page=P&learners=P&objectives=P&questions=P]   the lesson report:
//                                       its figures (LessonSummary), one row per learner
//                                       per attempt with first and last access, the
//                                       learners without an attempt, each objective's
//                                       share passed, each question's share correct and
//                                       answers (a page of each), a chart of the score
//                                       distribution with its figures as a table
//   /lesson.csv?id=ID                   the lesson report as a download, streamed
//                                       (kLessonCsvChunk rows of each list at a time)
//   /results?student=ID&lesson=ID[&attempt=N&page=P]   the attempts, a chart of the
//                                       score over them; of one attempt (the latest,
//                                       unless `attempt` names another) its objectives,
//                                       lesson data, comments, interactions (a page)
//   /attempt?student=ID&lesson=ID&attempt=N[&page=P]   the exchange log of an attempt
//   /interactions.csv?student=ID&lesson=ID   the interactions (export.h) as a download,
//                                       streamed (InteractionsCsvStream)
//   /lesson/ID?AICC_SID=..&AICC_URL=..  what `qvcmi launch` points at: the launch URL
//                                       and the qvhost command that runs the lesson
//
// Codes are spelled out (readable.h), stored bytes read as the lessons' code page.
// Every value from the database is escaped by HtmlEscape; no page shows a password
// hash or a session id.
//
// Memory: a page holds at most one page of each long table (kInteractionsPerPage
// interactions, kExchangesPerPage exchanges of at most 2 x kMaxExchangeTextBytes,
// kAttemptsPerPage attempt rows, kListRowsPerPage rows of the other lists) and
// kMaxCommentsShown comments; the score distribution is counted score by score as
// SQLite reads them, and a download streams a chunk at a time. What a results page
// holds in full is one student's record in one lesson without its interactions and
// comments: its attempts, objectives and lesson data (of which it shows
// kMaxLessonDataShown bytes).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qvcmi/aicc_values.h"
#include "qvcmi/store.h"

namespace qv::cmi {

inline constexpr int kStatusOk = 200;
inline constexpr int kStatusBadRequest = 400;
inline constexpr int kStatusNotFound = 404;
inline constexpr int kStatusServerError = 500;

// The query parameters of a request, decoded.
using PageQuery = std::multimap<std::string, std::string>;

inline constexpr size_t kInteractionsPerPage = 100;
inline constexpr size_t kExchangesPerPage = 50;
inline constexpr size_t kAttemptsPerPage = 200;
// The students, lessons, lessons taken, learners without an attempt and questions.
inline constexpr size_t kListRowsPerPage = 200;
inline constexpr size_t kLessonCsvChunk = 500;
inline constexpr size_t kMaxCommentsShown = 1000;
inline constexpr size_t kMaxLessonDataShown = size_t{64} << 10;

struct Page {
  int status = kStatusOk;
  std::string content_type;
  std::string body;
  std::string download_name;  // when set, the page is an attachment of this name
  // When set, the body goes on with what `more` appends, chunk after chunk, until it
  // returns false: a long download is streamed, its length not known beforehand.
  std::function<bool(std::string* chunk)> more;
};

// Text for HTML content and attribute values: & < > " ' as character references,
// bytes 0x80 to 0xFF as the character reference of their character in the code page
// of readable.h (0x80 is &#x20AC;), control characters as the visible escapes \r \n \t \xNN.
std::string HtmlEscape(std::string_view text);

// The chart of the score over the attempts, an inline SVG: one circle per attempt
// with a numeric score (class "point", data-attempt and data-score attributes, a
// title), a line through them, and the mastery score as a dashed line when the
// lesson has one. An empty text when no attempt has a numeric score.
std::string ScoreChart(const std::vector<AttemptResult>& attempts,
                       std::optional<int> mastery_score);

// The scores of a chart of the score distribution, counted in ten bins (0-9, 10-19,
// ..., 90-100; a score outside goes to the nearest); scores that are not numeric
// (ScoreValue) are left out.
struct ScoreDistribution {
  static constexpr int kBins = 10;
  int64_t counts[kBins] = {};
  int64_t numeric = 0;
  void Add(std::string_view score);
  // The scores of a bin, "0-9" to "90-100" with `dash` between.
  static std::string Range(int bin, std::string_view dash);
};

// The chart of the score distribution, an inline SVG of its ten bars: class "bar",
// data-range and data-count attributes, a title. An empty text when no score is numeric.
std::string ScoreDistributionChart(const ScoreDistribution& scores);

// A page of a long table: its rows from `offset` on, of `total`.
struct PageSlice {
  size_t page = 1;
  size_t pages = 1;
  size_t offset = 0;
  int64_t total = 0;
};

// One page of the students and one of the lessons; the page number of each list goes
// in the query parameter "students" or "lessons".
struct IndexLists {
  std::vector<StudentListing> students;
  PageSlice student_slice;
  std::vector<LessonListing> lessons;
  PageSlice lesson_slice;
};
std::string RenderIndex(const IndexLists& lists);
std::string RenderStudent(const Student& student, const std::vector<TakenLesson>& taken,
                          const PageSlice& slice);

// The page numbers of the lists go in the query parameters "page" (attempts),
// "learners" (without an attempt), "objectives" and "questions".
struct LessonReport {
  Lesson lesson;
  std::vector<LessonAttempt> attempts;  // one page of them
  PageSlice slice;
  std::vector<Student> without_attempt;  // one page of them
  PageSlice without_slice;
  std::vector<QuestionResult> questions;  // one page of them
  PageSlice question_slice;
  std::vector<AnswerCount> answers;         // of the questions of the page
  std::vector<ObjectiveResult> objectives;  // one page of them
  PageSlice objective_slice;
  LessonSummary summary;
  ScoreDistribution latest_scores;
};
std::string RenderLesson(const LessonReport& report);

// The record without its interactions, comments and lesson data; the attempt shown
// (null when there is none) with one page of its interactions. The switch to another
// attempt goes in the query parameter "attempt".
std::string RenderResults(const CmiRecord& record, const AttemptDetail* shown,
                          const std::vector<InteractionRecord>& interactions,
                          const PageSlice& slice);

struct AttemptLog {
  Student student;
  Lesson lesson;
  int attempt = 0;
  std::vector<ExchangeEntry> exchanges;  // one page of them
  PageSlice slice;
  int64_t dropped = 0;
};
std::string RenderAttemptLog(const AttemptLog& log);

// Answers a GET of `path` against the database at db_path, which must exist.
Page ServePage(const std::string& db_path, std::string_view path, const PageQuery& query);

// The headers that go with a page besides its type and length: scripts and outside
// resources forbidden, nothing cached, and the download name of an attachment.
std::vector<std::pair<std::string, std::string>> PageHeaders(const Page& page);

}  // namespace qv::cmi
