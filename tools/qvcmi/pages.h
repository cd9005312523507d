// The results pages that "qvcmi serve" answers to GET: plain HTML with a little
// inline style, no script and nothing loaded from elsewhere, so that any browser
// reads them without a network. They only read the database.
//
//   /                                   the students and the lessons
//   /student?id=ID                      the lessons a student took
//   /lesson?id=ID                       the students who took a lesson
//   /results?student=ID&lesson=ID       attempts, a chart of the score over the
//                                       attempts, objectives, lesson data, comments,
//                                       interactions
//   /interactions.csv?student=ID&lesson=ID   the interactions (export.h) as a download
//
// Every value from the database is escaped by HtmlEscape; no page shows a password
// hash or a session id.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qvcmi/store.h"

namespace qv::cmi {

inline constexpr int kStatusOk = 200;
inline constexpr int kStatusBadRequest = 400;
inline constexpr int kStatusNotFound = 404;
inline constexpr int kStatusServerError = 500;

// The query parameters of a request, decoded.
using PageQuery = std::multimap<std::string, std::string>;

struct Page {
  int status = kStatusOk;
  std::string content_type;
  std::string body;
  std::string download_name;  // when set, the page is an attachment of this name
};

// Text for HTML content and attribute values: & < > " ' as character references,
// bytes 0x80 to 0xFF as &#xNN; (the stored bytes read as Latin-1, as qvhost shows
// them), control characters as the visible escapes \r \n \t \xNN.
std::string HtmlEscape(std::string_view text);

// The numeric part of an AICC score ("85", "85,100,0"): the raw score before the
// first comma, when it is a finite number.
std::optional<double> ScoreValue(std::string_view score);

// The chart of the score over the attempts, an inline SVG: one circle per attempt
// with a numeric score (class "point", data-attempt and data-score attributes, a
// title), a line through them, and the mastery score as a dashed line when the
// lesson has one. An empty text when no attempt has a numeric score.
std::string ScoreChart(const std::vector<AttemptResult>& attempts,
                       std::optional<int> mastery_score);

std::string RenderIndex(const std::vector<Student>& students, const std::vector<Lesson>& lessons,
                        const std::vector<TakenLesson>& taken);
std::string RenderStudent(const Student& student, const std::vector<TakenLesson>& taken);
std::string RenderLesson(const Lesson& lesson, const std::vector<TakenLesson>& taken,
                         const std::vector<Student>& students);
std::string RenderResults(const CmiRecord& record);

// Answers a GET of `path` against the database at db_path, which must exist.
Page ServePage(const std::string& db_path, std::string_view path, const PageQuery& query);

// The headers that go with a page besides its type and length: scripts and outside
// resources forbidden, nothing cached, and the download name of an attachment.
std::vector<std::pair<std::string, std::string>> PageHeaders(const Page& page);

}  // namespace qv::cmi
