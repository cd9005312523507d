#include "qvcmi/pages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "common/text.h"
#include "qvcmi/aicc_values.h"
#include "qvcmi/export.h"
#include "qvcmi/form.h"
#include "qvcmi/ini.h"
#include "qvcmi/readable.h"

namespace qv::cmi {
namespace {

constexpr char kHtmlType[] = "text/html; charset=utf-8";
constexpr char kCsvType[] = "text/csv";
constexpr char kCsvDownloadName[] = "interactions.csv";
constexpr char kLessonCsvSuffix[] = "-report.csv";
constexpr char kLaunchPrefix[] = "/lesson/";
// Nothing but the page itself and its inline style may load or run.
constexpr char kSecurityPolicy[] = "default-src 'none'; style-src 'unsafe-inline'";

constexpr char kStyle[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;margin:.5em 0 1.5em}"
    "th,td{border:1px solid #bbb;padding:.25em .6em;text-align:left;vertical-align:top}"
    "th{background:#eee}dt{font-weight:bold;float:left;clear:left;width:9em}"
    "dd{margin:0 0 .2em 9em}pre{background:#f6f6f6;padding:.5em}"
    "svg{border:1px solid #ccc;background:#fff}.empty{color:#777}"
    "td{max-width:22em;overflow-wrap:anywhere}td pre{margin:0;white-space:pre-wrap;"
    "max-width:34em;max-height:16em;overflow:auto;font-size:.85em}"
    "tr.failed td{background:#fdecea}.mark{color:#b00;font-weight:bold}"
    ".share{display:inline-block;height:.8em;background:#36c;vertical-align:middle}"
    "nav.pages{margin:.3em 0}";

// The chart's size and the margins around its plot, in SVG user units.
constexpr double kChartWidth = 480;
constexpr double kChartHeight = 200;
constexpr double kChartLeft = 40;
constexpr double kChartRight = 16;
constexpr double kChartTop = 16;
constexpr double kChartBottom = 32;
constexpr double kFullScore = 100;
constexpr double kPointRadius = 4;

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Escaped(const std::optional<std::string>& text) {
  return text ? HtmlEscape(*text) : std::string();
}

std::string TimeText(const std::optional<int64_t>& seconds) {
  return seconds ? FormatAiccTime(*seconds) : std::string();
}

std::string StudentHref(std::string_view id) { return "/student?id=" + FormEncode(id); }
std::string LessonHref(std::string_view id) { return "/lesson?id=" + FormEncode(id); }
std::string PairQuery(std::string_view student, std::string_view lesson) {
  return "?student=" + FormEncode(student) + "&amp;lesson=" + FormEncode(lesson);
}

std::string Link(const std::string& href, std::string_view text) {
  return "<a href=\"" + href + "\">" + HtmlEscape(text) + "</a>";
}

std::string Document(std::string_view title, const std::string& body) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  out += "<title>" + HtmlEscape(title) + " - qvcmi</title><style>";
  out += kStyle;
  out += "</style></head>\n<body><nav><a href=\"/\">qvcmi results</a></nav>\n<main>\n";
  out += body;
  out += "</main></body></html>\n";
  return out;
}

// A table whose cells are given as HTML already.
class Table {
 public:
  explicit Table(std::initializer_list<std::string_view> headings) {
    html_ = "<table><thead><tr>";
    for (std::string_view heading : headings) html_ += "<th>" + HtmlEscape(heading) + "</th>";
    html_ += "</tr></thead><tbody>\n";
  }
  explicit Table(const std::vector<std::string>& headings) {
    html_ = "<table><thead><tr>";
    for (const std::string& heading : headings) html_ += "<th>" + HtmlEscape(heading) + "</th>";
    html_ += "</tr></thead><tbody>\n";
  }
  void Row(const std::vector<std::string>& cells, std::string_view row_class = "") {
    html_ += row_class.empty() ? "<tr>" : "<tr class=\"" + std::string(row_class) + "\">";
    for (const std::string& cell : cells) html_ += "<td>" + cell + "</td>";
    html_ += "</tr>\n";
    ++rows_;
  }
  // The table, or `empty` as a paragraph when it has no rows.
  std::string Html(std::string_view empty) const {
    if (rows_ == 0) return "<p class=\"empty\">" + HtmlEscape(empty) + "</p>\n";
    return html_ + "</tbody></table>\n";
  }

 private:
  std::string html_;
  size_t rows_ = 0;
};

void Term(std::string& out, std::string_view term, const std::string& html) {
  out += "<dt>" + HtmlEscape(term) + "</dt><dd>" + html + "</dd>\n";
}

const std::string* QueryValue(const PageQuery& query, const std::string& name) {
  auto found = query.find(name);
  return found == query.end() ? nullptr : &found->second;
}

// HtmlEscape for text shown with its line breaks (in <pre>, or as <br>): CR LF and LF
// stay line breaks.
std::string HtmlEscapeLines(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (start > 0) out += '\n';
    out += HtmlEscape(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

Page HtmlPage(int status, std::string body) {
  return {status, kHtmlType, std::move(body), {}, nullptr};
}

Page Problem(int status, std::string_view title, std::string_view text) {
  return HtmlPage(status, Document(title, "<h1>" + HtmlEscape(title) + "</h1>\n<p>" +
                                              HtmlEscape(text) + "</p>\n"));
}

Page DatabaseProblem() {
  return Problem(kStatusServerError, "Database error", "The database could not be read.");
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The characters of HTML's markup as entities; a backslash stays itself.
  auto markup = [](std::string& o, char ch) {
    switch (ch) {
      case '&':
        o += "&amp;";
        return true;
      case '<':
        o += "&lt;";
        return true;
      case '>':
        o += "&gt;";
        return true;
      case '"':
        o += "&quot;";
        return true;
      case '\'':
        o += "&#39;";
        return true;
      case '\\':
        o += ch;
        return true;
      default:
        return false;
    }
  };
  tooltext::AppendEscapedWith(
      out, text, markup, false, [](unsigned char byte) { return byte >= 0x7F; },
      [](std::string& o, unsigned char byte) {
        if (byte < 0x20 || byte == 0x7F) {
          tooltext::AppendCode(o, "\\x%02X", byte);
        } else {
          tooltext::AppendCode(o, "&#x%02X;", static_cast<unsigned>(CodePageChar(byte)));
        }
      });
  return out;
}

std::optional<double> ScoreValue(std::string_view score) {
  std::string_view raw = score.substr(0, score.find(','));
  while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
  double value = 0;
  auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (raw.empty() || error != std::errc() || end != raw.data() + raw.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string ScoreChart(const std::vector<AttemptResult>& attempts,
                       std::optional<int> mastery_score) {
  struct Point {
    const AttemptResult* attempt;
    double score;
  };
  std::vector<Point> points;
  for (const AttemptResult& attempt : attempts) {
    if (!attempt.score) continue;
    if (std::optional<double> score = ScoreValue(*attempt.score))
      points.push_back({&attempt, *score});
  }
  if (points.empty()) return std::string();

  double low = 0;
  double high = kFullScore;
  for (const Point& point : points) {
    low = std::min(low, point.score);
    high = std::max(high, point.score);
  }
  if (mastery_score) high = std::max(high, static_cast<double>(*mastery_score));
  const double plot_width = kChartWidth - kChartLeft - kChartRight;
  const double plot_height = kChartHeight - kChartTop - kChartBottom;
  const double bottom = kChartTop + plot_height;
  auto y_of = [&](double score) { return kChartTop + plot_height * (high - score) / (high - low); };
  auto x_of = [&](size_t i) {
    if (points.size() == 1) return kChartLeft + plot_width / 2;
    return kChartLeft +
           plot_width * static_cast<double>(i) / static_cast<double>(points.size() - 1);
  };

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"score-chart\" width=\"" +
                    Number(kChartWidth) + "\" height=\"" + Number(kChartHeight) +
                    "\" viewBox=\"0 0 " + Number(kChartWidth) + ' ' + Number(kChartHeight) +
                    "\" role=\"img\" aria-label=\"score over attempts\">\n";
  svg += "<line x1=\"" + Number(kChartLeft) + "\" y1=\"" + Number(bottom) + "\" x2=\"" +
         Number(kChartLeft + plot_width) + "\" y2=\"" + Number(bottom) + "\" stroke=\"#888\"/>\n";
  svg += "<line x1=\"" + Number(kChartLeft) + "\" y1=\"" + Number(kChartTop) + "\" x2=\"" +
         Number(kChartLeft) + "\" y2=\"" + Number(bottom) + "\" stroke=\"#888\"/>\n";
  for (double value : {low, high}) {
    svg += "<text x=\"" + Number(kChartLeft - 4) + "\" y=\"" + Number(y_of(value) + 4) +
           "\" font-size=\"11\" text-anchor=\"end\">" + Number(value) + "</text>\n";
  }
  if (mastery_score) {
    const double y = y_of(*mastery_score);
    svg += "<line class=\"mastery\" x1=\"" + Number(kChartLeft) + "\" y1=\"" + Number(y) +
           "\" x2=\"" + Number(kChartLeft + plot_width) + "\" y2=\"" + Number(y) +
           "\" stroke=\"#c60\" stroke-dasharray=\"4 3\"><title>mastery score " +
           std::to_string(*mastery_score) + "</title></line>\n";
  }
  svg += "<polyline fill=\"none\" stroke=\"#36c\" stroke-width=\"2\" points=\"";
  for (size_t i = 0; i < points.size(); ++i) {
    if (i > 0) svg += ' ';
    svg += Number(x_of(i)) + ',' + Number(y_of(points[i].score));
  }
  svg += "\"/>\n";
  for (size_t i = 0; i < points.size(); ++i) {
    const std::string attempt = std::to_string(points[i].attempt->attempt);
    const std::string score = HtmlEscape(*points[i].attempt->score);
    svg += "<circle class=\"point\" cx=\"" + Number(x_of(i)) + "\" cy=\"" +
           Number(y_of(points[i].score)) + "\" r=\"" + Number(kPointRadius) +
           "\" fill=\"#36c\" data-attempt=\"" + attempt + "\" data-score=\"" + score +
           "\"><title>attempt " + attempt + ": " + score + "</title></circle>\n";
    svg += "<text x=\"" + Number(x_of(i)) + "\" y=\"" + Number(bottom + 16) +
           "\" font-size=\"11\" text-anchor=\"middle\">" + attempt + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

void ScoreDistribution::Add(std::string_view score) {
  std::optional<double> value = ScoreValue(score);
  if (!value) return;
  // Clamped as a double first: a score far out of range does not overflow the int.
  const double bin = std::clamp(std::floor(*value / 10), 0.0, double{kBins - 1});
  counts[static_cast<int>(bin)]++;
  ++numeric;
}

std::string ScoreDistributionChart(const ScoreDistribution& scores) {
  constexpr int kDistributionBins = ScoreDistribution::kBins;
  const int64_t* counts = scores.counts;
  if (scores.numeric == 0) return std::string();
  const int64_t most = *std::max_element(counts, counts + kDistributionBins);
  const double plot_width = kChartWidth - kChartLeft - kChartRight;
  const double plot_height = kChartHeight - kChartTop - kChartBottom;
  const double bottom = kChartTop + plot_height;
  const double bar_width = plot_width / kDistributionBins;
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"score-distribution\" "
      "width=\"" +
      Number(kChartWidth) + "\" height=\"" + Number(kChartHeight) + "\" viewBox=\"0 0 " +
      Number(kChartWidth) + ' ' + Number(kChartHeight) +
      "\" role=\"img\" aria-label=\"score distribution\">\n";
  svg += "<line x1=\"" + Number(kChartLeft) + "\" y1=\"" + Number(bottom) + "\" x2=\"" +
         Number(kChartLeft + plot_width) + "\" y2=\"" + Number(bottom) + "\" stroke=\"#888\"/>\n";
  svg += "<text x=\"" + Number(kChartLeft - 4) + "\" y=\"" + Number(kChartTop + 4) +
         "\" font-size=\"11\" text-anchor=\"end\">" + std::to_string(most) + "</text>\n";
  for (int bin = 0; bin < kDistributionBins; ++bin) {
    const std::string range = std::to_string(bin * 10) + '-' +
                              std::to_string(bin == kDistributionBins - 1 ? 100 : bin * 10 + 9);
    const double height =
        plot_height * static_cast<double>(counts[bin]) / static_cast<double>(most);
    const double x = kChartLeft + bar_width * bin;
    svg += "<rect class=\"bar\" x=\"" + Number(x + 2) + "\" y=\"" + Number(bottom - height) +
           "\" width=\"" + Number(bar_width - 4) + "\" height=\"" + Number(height) +
           "\" fill=\"#36c\" data-range=\"" + range + "\" data-count=\"" +
           std::to_string(counts[bin]) + "\"><title>" + range + ": " + std::to_string(counts[bin]) +
           "</title></rect>\n";
    svg += "<text x=\"" + Number(x + bar_width / 2) + "\" y=\"" + Number(bottom + 16) +
           "\" font-size=\"10\" text-anchor=\"middle\">" + std::to_string(bin * 10) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

namespace {

std::string StatusCell(const std::optional<std::string>& status) {
  return status ? HtmlEscape(LessonStatusText(*status)) : std::string();
}

std::string AccessText(const std::optional<int64_t>& ms) {
  return ms ? UtcTimeText(*ms) + " UTC" : std::string();
}

std::string ResultsHref(std::string_view student, std::string_view lesson) {
  return "/results" + PairQuery(student, lesson);
}

std::string AttemptHref(std::string_view student, std::string_view lesson, int attempt) {
  return "/attempt" + PairQuery(student, lesson) + "&amp;attempt=" + std::to_string(attempt);
}

// `href` with the query parameter name=value after it.
std::string WithParameter(const std::string& href, std::string_view name, size_t value) {
  return href + (href.find('?') == std::string::npos ? "?" : "&amp;") + std::string(name) + '=' +
         std::to_string(value);
}

// `href` with the page numbers of the other lists of its page that are not on their
// first page, so that a link that turns one list leaves the others where they are.
std::string WithPages(std::string href,
                      std::initializer_list<std::pair<std::string_view, const PageSlice*>> lists) {
  for (const auto& [name, slice] : lists) {
    if (slice->page > 1) href = WithParameter(href, name, slice->page);
  }
  return href;
}

// "Page P of N" with links to the pages before and after, whose number goes in the
// query parameter `name` after `href`.
std::string PageLinks(const PageSlice& slice, const std::string& href,
                      std::string_view name = "page") {
  if (slice.pages <= 1) return std::string();
  std::string out = "<nav class=\"pages\">";
  if (slice.page > 1) {
    out += "<a href=\"" + WithParameter(href, name, slice.page - 1) + "\">previous</a> ";
  }
  out += "page " + std::to_string(slice.page) + " of " + std::to_string(slice.pages);
  if (slice.page < slice.pages) {
    out += " <a href=\"" + WithParameter(href, name, slice.page + 1) + "\">next</a>";
  }
  return out + "</nav>\n";
}

PageSlice Slice(const PageQuery& query, size_t per_page, const std::string& name = "page") {
  PageSlice slice;
  if (const std::string* page = QueryValue(query, name)) {
    size_t number = 0;
    auto [end, error] = std::from_chars(page->data(), page->data() + page->size(), number);
    if (error == std::errc() && end == page->data() + page->size() && number > 0) {
      slice.page = number;
    }
  }
  slice.offset = (slice.page - 1) * per_page;
  return slice;
}

void SetTotal(PageSlice& slice, int64_t total, size_t per_page) {
  slice.total = total;
  slice.pages = std::max<size_t>(1, (static_cast<size_t>(total) + per_page - 1) / per_page);
}

std::string Pre(std::string_view text) { return "<pre>" + HtmlEscapeLines(text) + "</pre>"; }

}  // namespace

std::string RenderIndex(const IndexLists& lists) {
  std::string body = "<h1>Results</h1>\n<h2>Students</h2>\n";
  const std::string student_href = WithPages("/", {{"lessons", &lists.lesson_slice}});
  body += PageLinks(lists.student_slice, student_href, "students");
  Table student_table({"Student", "Name", "Lessons taken"});
  for (const StudentListing& item : lists.students) {
    student_table.Row({Link(StudentHref(item.student.id), item.student.id),
                       HtmlEscape(item.student.name), std::to_string(item.lessons_taken)});
  }
  body += student_table.Html("No students yet.");
  body += PageLinks(lists.student_slice, student_href, "students");
  body += "<h2>Lessons</h2>\n";
  const std::string lesson_href = WithPages("/", {{"students", &lists.student_slice}});
  body += PageLinks(lists.lesson_slice, lesson_href, "lessons");
  Table lesson_table({"Lesson", "Course", "Mastery score", "Students"});
  for (const LessonListing& item : lists.lessons) {
    const Lesson& lesson = item.lesson;
    lesson_table.Row({Link(LessonHref(lesson.id), lesson.id), HtmlEscape(lesson.course),
                      lesson.mastery_score ? std::to_string(*lesson.mastery_score) : "",
                      std::to_string(item.students)});
  }
  body += lesson_table.Html("No lessons yet.");
  body += PageLinks(lists.lesson_slice, lesson_href, "lessons");
  return Document("Results", body);
}

std::string RenderStudent(const Student& student, const std::vector<TakenLesson>& taken,
                          const PageSlice& slice) {
  std::string body = "<h1>" + HtmlEscape(student.name) + "</h1>\n<dl>\n";
  Term(body, "Student", HtmlEscape(student.id));
  body += "</dl>\n<h2>Lessons</h2>\n";
  const std::string href = StudentHref(student.id);
  body += PageLinks(slice, href);
  Table table({"Lesson", "Attempts", "Status", "Score"});
  for (const TakenLesson& item : taken) {
    table.Row({"<a href=\"" + ResultsHref(item.student_id, item.lesson_id) + "\">" +
                   HtmlEscape(item.lesson_id) + "</a>",
               std::to_string(item.attempts), StatusCell(item.lesson_status), Escaped(item.score)});
  }
  body += table.Html("No lessons taken yet.");
  body += PageLinks(slice, href);
  return Document(student.name, body);
}

std::string RenderLesson(const LessonReport& report) {
  const Lesson& lesson = report.lesson;
  std::string body = "<h1>" + HtmlEscape(lesson.id) + "</h1>\n<dl>\n";
  Term(body, "Course", HtmlEscape(lesson.course));
  Term(body, "Mastery score", lesson.mastery_score ? std::to_string(*lesson.mastery_score) : "");
  Term(body, "Attempts", std::to_string(report.slice.total));
  body += "</dl>\n<p><a href=\"/lesson.csv?id=" + FormEncode(lesson.id) +
          "\" download>"
          "Download the lesson report as CSV</a></p>\n";

  body += "<h2>Attempts</h2>\n";
  const std::string href =
      WithPages(LessonHref(lesson.id),
                {{"learners", &report.without_slice}, {"questions", &report.question_slice}});
  body += PageLinks(report.slice, href);
  Table table({"Student", "Name", "Attempt", "State", "Status", "Score", "Time", "First access",
               "Last access"});
  for (const LessonAttempt& row : report.attempts) {
    const AttemptResult& attempt = row.result;
    table.Row({"<a href=\"" + ResultsHref(row.student_id, lesson.id) + "\">" +
                   HtmlEscape(row.student_id) + "</a>",
               HtmlEscape(row.student_name),
               "<a href=\"" + AttemptHref(row.student_id, lesson.id, attempt.attempt) + "\">" +
                   std::to_string(attempt.attempt) + "</a>",
               AttemptStateText(attempt), StatusCell(attempt.lesson_status), Escaped(attempt.score),
               TimeText(attempt.time), AccessText(attempt.first_access),
               AccessText(attempt.last_access)});
  }
  body += table.Html("No student has taken this lesson yet.");
  body += PageLinks(report.slice, href);

  body += "<h2>Learners without an attempt</h2>\n";
  const std::string without_href = WithPages(
      LessonHref(lesson.id), {{"page", &report.slice}, {"questions", &report.question_slice}});
  body += PageLinks(report.without_slice, without_href, "learners");
  Table without({"Student", "Name"});
  for (const Student& student : report.without_attempt) {
    without.Row({Link(StudentHref(student.id), student.id), HtmlEscape(student.name)});
  }
  body += without.Html("Every learner has taken this lesson.");
  body += PageLinks(report.without_slice, without_href, "learners");

  body += "<h2>Questions</h2>\n";
  const std::string question_href = WithPages(
      LessonHref(lesson.id), {{"page", &report.slice}, {"learners", &report.without_slice}});
  body += PageLinks(report.question_slice, question_href, "questions");
  Table questions({"Question", "Answers", "Correct", "Share correct", "Learners"});
  for (const QuestionResult& question : report.questions) {
    const double share = question.answers == 0 ? 0 : 100.0 * question.correct / question.answers;
    const std::string percent = std::to_string(static_cast<int>(std::lround(share))) + " %";
    questions.Row(
        {HtmlEscape(question.interaction_id), std::to_string(question.answers),
         std::to_string(question.correct),
         "<span class=\"share\" style=\"width:" + Number(share / 2) + "px\"></span> " + percent,
         std::to_string(question.learners)});
  }
  body += questions.Html("No interactions yet.");
  body += PageLinks(report.question_slice, question_href, "questions");

  body += "<h2>Score distribution</h2>\n<p>The latest score of each learner.</p>\n";
  std::string chart = ScoreDistributionChart(report.latest_scores);
  body += chart.empty() ? "<p class=\"empty\">No scores yet.</p>\n" : chart;
  return Document(lesson.id, body);
}

std::string RenderResults(const CmiRecord& record,
                          const std::vector<InteractionRecord>& interactions,
                          const PageSlice& slice) {
  std::string body = "<h1>" + HtmlEscape(record.student.name) + " in " +
                     HtmlEscape(record.lesson.id) + "</h1>\n<dl>\n";
  Term(body, "Student", Link(StudentHref(record.student.id), record.student.id));
  Term(body, "Lesson", Link(LessonHref(record.lesson.id), record.lesson.id));
  Term(body, "Course", HtmlEscape(record.lesson.course));
  Term(body, "Mastery score",
       record.lesson.mastery_score ? std::to_string(*record.lesson.mastery_score) : "");
  Term(body, "Location", Escaped(record.lesson_location));
  Term(body, "Status", StatusCell(record.lesson_status));
  Term(body, "Score", Escaped(record.score));
  Term(body, "Time", TimeText(record.total_time));
  body += "</dl>\n";

  body += "<h2>Attempts</h2>\n";
  Table attempts(
      {"Attempt", "State", "Status", "Score", "Time", "First access", "Last access", "Exchanges"});
  for (const AttemptResult& attempt : record.attempts) {
    attempts.Row({std::to_string(attempt.attempt), AttemptStateText(attempt),
                  StatusCell(attempt.lesson_status), Escaped(attempt.score), TimeText(attempt.time),
                  AccessText(attempt.first_access), AccessText(attempt.last_access),
                  "<a href=\"" + AttemptHref(record.student.id, record.lesson.id, attempt.attempt) +
                      "\">exchange log</a>"});
  }
  body += attempts.Html("No attempts yet.");

  body += "<h2>Score over attempts</h2>\n";
  std::string chart = ScoreChart(record.attempts, record.lesson.mastery_score);
  body += chart.empty() ? "<p class=\"empty\">No scores yet.</p>\n" : chart;

  body += "<h2>Objectives</h2>\n";
  Table objectives({"Number", "Objective", "Status", "Score"});
  for (const StoredObjective& objective : record.objectives) {
    objectives.Row({std::to_string(objective.number), Escaped(objective.id),
                    StatusCell(objective.status), Escaped(objective.score)});
  }
  body += objectives.Html("No objectives yet.");

  body += "<h2>Lesson data</h2>\n";
  std::string_view lesson_data;
  if (record.core_lesson) lesson_data = *record.core_lesson;
  // The record may hold only the start of the lesson data; core_lesson_bytes says how
  // long it is.
  const size_t lesson_data_bytes =
      std::max(static_cast<size_t>(record.core_lesson_bytes), lesson_data.size());
  if (lesson_data.find_first_not_of("\r\n") == std::string_view::npos &&
      lesson_data_bytes == lesson_data.size()) {
    body += "<p class=\"empty\">No lesson data.</p>\n";
  } else {
    body += Pre(lesson_data.substr(0, kMaxLessonDataShown)) + "\n";
    if (lesson_data_bytes > kMaxLessonDataShown) {
      body += "<p class=\"empty\">The first " + std::to_string(kMaxLessonDataShown) + " of " +
              std::to_string(lesson_data_bytes) + " bytes.</p>\n";
    }
  }

  body += "<h2>Comments</h2>\n";
  if (record.comments.empty()) {
    body += "<p class=\"empty\">No comments.</p>\n";
  } else {
    body += "<ol class=\"comments\">\n";
    const size_t shown = std::min(record.comments.size(), kMaxCommentsShown);
    const int64_t total = std::max(record.comment_count, static_cast<int64_t>(shown));
    for (size_t i = 0; i < shown; ++i) {
      CommentText comment = DecodeComment(record.comments[i]);
      body += "<li>";
      if (comment.number)
        body += "<span class=\"empty\">(" + std::to_string(*comment.number) + ")</span> ";
      std::string text = HtmlEscapeLines(comment.text);
      for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
        text.replace(at, 1, "<br>");
      }
      body += text + "</li>\n";
    }
    body += "</ol>\n";
    if (static_cast<int64_t>(shown) < total) {
      body += "<p class=\"empty\">The first " + std::to_string(shown) + " of " +
              std::to_string(total) + " comments.</p>\n";
    }
  }

  body += "<h2>Interactions</h2>\n";
  const std::string href = ResultsHref(record.student.id, record.lesson.id);
  body += PageLinks(slice, href);
  // The page leaves out the record's course, student and lesson ids, which repeat what
  // the page is about (the CSV has them); further columns go together in one cell.
  Table table({"#", "When", "Question", "Objective", "Type", "Correct answer", "Response", "Result",
               "Weight", "Latency", "Other"});
  for (size_t r = 0; r < interactions.size(); ++r) {
    const auto& f = interactions[r].fields;
    std::string other;
    for (const auto& [name, value] : interactions[r].custom) {
      if (!other.empty()) other += "<br>";
      other += HtmlEscape(name.empty() ? "" : name + "=") + HtmlEscape(value);
    }
    table.Row({std::to_string(slice.offset + r + 1), HtmlEscape(f[3] + ' ' + f[4]),
               HtmlEscape(f[5]), HtmlEscape(f[6]), HtmlEscape(InteractionTypeText(f[7])),
               HtmlEscape(f[8]), HtmlEscape(f[9]), HtmlEscape(ResultText(f[10])), HtmlEscape(f[11]),
               HtmlEscape(f[12]), other});
  }
  body += table.Html("No interactions.");
  body += PageLinks(slice, href);
  if (!interactions.empty()) {
    body += "<p><a href=\"/interactions.csv" + PairQuery(record.student.id, record.lesson.id) +
            "\" download=\"" + kCsvDownloadName + "\">Download the interactions as CSV</a></p>\n";
  }
  return Document(record.student.name + " in " + record.lesson.id, body);
}

std::string RenderAttemptLog(const AttemptLog& log) {
  std::string body = "<h1>Exchanges of " + HtmlEscape(log.student.name) + " in " +
                     HtmlEscape(log.lesson.id) + ", attempt " + std::to_string(log.attempt) +
                     "</h1>\n<dl>\n";
  Term(body, "Student", Link(StudentHref(log.student.id), log.student.id));
  Term(body, "Lesson", Link(LessonHref(log.lesson.id), log.lesson.id));
  Term(body, "Results",
       "<a href=\"" + ResultsHref(log.student.id, log.lesson.id) + "\">all attempts</a>");
  Term(body, "Exchanges", std::to_string(log.slice.total));
  body +=
      "</dl>\n<p>Every request of the attempt and its reply, in the order they came. The "
      "log keeps the latest " +
      std::to_string(kMaxExchangesPerAttempt) +
      " exchanges of an attempt, each request and reply up to " +
      std::to_string(kMaxExchangeTextBytes / 1024) + " KiB; the password is never kept.</p>\n";
  if (log.dropped > 0) {
    body += "<p class=\"empty\">" + std::to_string(log.dropped) +
            " older exchanges are no longer kept.</p>\n";
  }
  const std::string href = AttemptHref(log.student.id, log.lesson.id, log.attempt);
  body += PageLinks(log.slice, href);
  Table table({"#", "Time (UTC)", "Command", "Result", "Took", "Request", "Reply", "Note"});
  for (size_t i = 0; i < log.exchanges.size(); ++i) {
    const ExchangeEntry& entry = log.exchanges[i];
    const bool failed = entry.error != 0 || entry.note.find("behaviour drop") != std::string::npos;
    std::string result = failed ? "<span class=\"mark\">&#x2717; failed</span> " : "";
    result += "error " + std::to_string(entry.error) + ": " + HtmlEscape(entry.error_text);
    table.Row({std::to_string(log.slice.offset + i + 1), HtmlEscape(UtcTimeText(entry.at_ms)),
               HtmlEscape(entry.command), result, std::to_string(entry.duration_ms) + " ms",
               entry.request.empty() ? "" : Pre(entry.request),
               entry.reply.empty() ? "" : Pre(entry.reply), HtmlEscape(entry.note)},
              failed ? "failed" : "");
  }
  body += table.Html("No exchanges logged for this attempt.");
  body += PageLinks(log.slice, href);
  return Document(
      log.student.name + " in " + log.lesson.id + ", attempt " + std::to_string(log.attempt), body);
}

namespace {

Page NotFound(std::string_view text) { return Problem(kStatusNotFound, "Not found", text); }

// The page that a launch URL of "qvcmi launch" opens in a browser: the lesson runs in
// the host, not here.
Page LaunchPage(std::string_view lesson_id) {
  std::string body = "<h1>Lesson " + HtmlEscape(lesson_id) + "</h1>\n";
  body +=
      "<p>This address is the launch URL that <code>qvcmi launch</code> printed. The lesson "
      "runs in the host, not in the browser: give the whole URL, with its "
      "<code>AICC_SID</code> and <code>AICC_URL</code>, to qvhost:</p>\n"
      "<pre>qvhost run LESSON.qvs --launch 'URL'</pre>\n"
      "<p>The lesson then talks to this server. Its results are on the "
      "<a href=\"" +
      LessonHref(lesson_id) + "\">lesson's page</a>.</p>\n";
  return HtmlPage(kStatusOk, Document("Lesson " + std::string(lesson_id), body));
}

void CsvCell(std::string& out, std::string_view value, bool last) {
  out += '"';
  for (char c : CodePageToUtf8(value)) {
    if (c == '"') out += '"';
    out += c;
  }
  out += last ? "\"\r\n" : "\",";
}

void LessonCsvRow(std::string& out, const std::vector<std::string>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) CsvCell(out, cells[i], i + 1 == cells.size());
}

// The lesson report's rows as CSV, a chunk at a time: the heading, every attempt,
// then every learner without one, each list read kLessonCsvChunk rows at a time on
// from the last row of the time before (so a chunk holds up to kLessonCsvChunk rows of
// each), all in one snapshot of the database.
class LessonCsvStream {
 public:
  LessonCsvStream(std::shared_ptr<Store> store, std::string lesson_id)
      : store_(std::move(store)), lesson_id_(std::move(lesson_id)) {}
  ~LessonCsvStream() {
    if (reading_) store_->EndRead();
  }
  LessonCsvStream(const LessonCsvStream&) = delete;
  LessonCsvStream& operator=(const LessonCsvStream&) = delete;

  // Appends the next chunk to *chunk; false once everything was given, or when the
  // database failed (failed() then says so).
  bool Next(std::string* chunk) {
    if (done_) return false;
    const size_t before = chunk->size();
    if (!reading_) {
      if (store_->BeginRead() != StoreStatus::kOk) return Fail();
      reading_ = true;
      LessonCsvRow(*chunk, {"student_id", "name", "attempt", "state", "status", "score", "time",
                            "first_access_utc", "last_access_utc"});
    }
    if (!in_without_) {
      std::vector<LessonAttempt> rows;
      if (store_->ListLessonAttemptsAfter(lesson_id_, after_attempt_, kLessonCsvChunk, &rows) !=
          StoreStatus::kOk) {
        return Fail();
      }
      for (const LessonAttempt& row : rows) {
        const AttemptResult& a = row.result;
        LessonCsvRow(*chunk, {row.student_id, row.student_name, std::to_string(a.attempt),
                              AttemptStateText(a), LessonStatusText(a.lesson_status.value_or("")),
                              a.score.value_or(""), TimeText(a.time),
                              a.first_access ? UtcTimeText(*a.first_access) : "",
                              a.last_access ? UtcTimeText(*a.last_access) : ""});
      }
      if (!rows.empty()) after_attempt_ = {rows.back().student_id, rows.back().result.attempt};
      if (rows.size() == kLessonCsvChunk) return true;
      in_without_ = true;
    }
    std::vector<Student> without;
    if (store_->ListStudentsWithoutAttemptAfter(lesson_id_, after_student_, kLessonCsvChunk,
                                                &without) != StoreStatus::kOk) {
      return Fail();
    }
    for (const Student& student : without) {
      LessonCsvRow(*chunk, {student.id, student.name, "", "no attempt", "", "", "", "", ""});
    }
    if (!without.empty()) after_student_ = without.back().id;
    if (without.size() == kLessonCsvChunk) return true;
    Finish();
    // The last rows go with this call; the next one says there is no more.
    return chunk->size() > before;
  }
  bool failed() const { return failed_; }

 private:
  void Finish() {
    done_ = true;
    if (reading_) store_->EndRead();
    reading_ = false;
  }
  bool Fail() {
    failed_ = true;
    Finish();
    return false;
  }

  std::shared_ptr<Store> store_;
  std::string lesson_id_;
  bool reading_ = false;
  bool in_without_ = false;
  bool done_ = false;
  bool failed_ = false;
  // The last row given of each list.
  std::optional<LessonRowKey> after_attempt_;
  std::optional<std::string> after_student_;
};

}  // namespace

Page ServePage(const std::string& db_path, std::string_view path, const PageQuery& query) {
  const bool index = path == "/";
  const bool student_page = path == "/student";
  const bool lesson_page = path == "/lesson";
  const bool lesson_csv = path == "/lesson.csv";
  const bool results_page = path == "/results";
  const bool attempt_page = path == "/attempt";
  const bool csv = path == "/interactions.csv";
  const bool launch_page =
      path.substr(0, std::string_view(kLaunchPrefix).size()) == kLaunchPrefix &&
      path.size() > std::string_view(kLaunchPrefix).size();
  if (!index && !student_page && !lesson_page && !lesson_csv && !results_page && !attempt_page &&
      !csv && !launch_page) {
    return NotFound("There is no such page.");
  }
  if (launch_page) return LaunchPage(path.substr(std::string_view(kLaunchPrefix).size()));
  const std::string* id = QueryValue(query, "id");
  const std::string* student_id = QueryValue(query, "student");
  const std::string* lesson_id = QueryValue(query, "lesson");
  const std::string* attempt_text = QueryValue(query, "attempt");
  int attempt = 0;
  if (attempt_text != nullptr) {
    auto [end, error] =
        std::from_chars(attempt_text->data(), attempt_text->data() + attempt_text->size(), attempt);
    if (error != std::errc() || end != attempt_text->data() + attempt_text->size()) attempt = 0;
  }
  if (((student_page || lesson_page || lesson_csv) && id == nullptr) ||
      ((results_page || csv || attempt_page) && (student_id == nullptr || lesson_id == nullptr)) ||
      (attempt_page && attempt < 1)) {
    return Problem(kStatusBadRequest, "Bad request", "The page needs the student or the lesson.");
  }

  std::string error;
  std::unique_ptr<Store> store = Store::Open(db_path, Store::OpenMode::kExisting, &error);
  if (store == nullptr) return DatabaseProblem();

  if (attempt_page) {
    AttemptLog log;
    log.attempt = attempt;
    StoreStatus status = store->FindStudent(*student_id, &log.student);
    if (status == StoreStatus::kOk) status = store->FindLesson(*lesson_id, &log.lesson);
    log.slice = Slice(query, kExchangesPerPage);
    if (status == StoreStatus::kOk) {
      status =
          store->LoadExchanges(*student_id, *lesson_id, attempt, log.slice.offset,
                               kExchangesPerPage, &log.exchanges, &log.slice.total, &log.dropped);
    }
    if (status == StoreStatus::kNotFound) return NotFound("There is no such attempt.");
    if (status != StoreStatus::kOk) return DatabaseProblem();
    SetTotal(log.slice, log.slice.total, kExchangesPerPage);
    log.student.password_hash.reset();
    return HtmlPage(kStatusOk, RenderAttemptLog(log));
  }

  if (csv) {
    Student student;
    Lesson lesson;
    StoreStatus status = store->FindStudent(*student_id, &student);
    if (status == StoreStatus::kOk) status = store->FindLesson(*lesson_id, &lesson);
    if (status == StoreStatus::kNotFound) return NotFound("There is no such student or lesson.");
    if (status != StoreStatus::kOk) return DatabaseProblem();
    auto stream = std::make_shared<InteractionsCsvStream>(std::shared_ptr<Store>(std::move(store)),
                                                          *student_id, *lesson_id);
    Page page{kStatusOk, kCsvType, std::string(), kCsvDownloadName, nullptr};
    // The header and the first records go with the head; the rest as they are read.
    stream->Next(&page.body);
    if (stream->failed()) return DatabaseProblem();
    page.more = [stream](std::string* chunk) { return stream->Next(chunk); };
    return page;
  }

  if (results_page) {
    CmiRecord record;
    StoreStatus status = store->LoadRecord(*student_id, *lesson_id, &record, false,
                                           {kMaxCommentsShown, kMaxLessonDataShown});
    if (status == StoreStatus::kNotFound) return NotFound("There is no such student or lesson.");
    if (status != StoreStatus::kOk) return DatabaseProblem();
    PageSlice slice = Slice(query, kInteractionsPerPage);
    std::vector<InteractionRecord> interactions;
    if (store->LoadInteractions(*student_id, *lesson_id, slice.offset, kInteractionsPerPage,
                                &interactions, &slice.total) != StoreStatus::kOk) {
      return DatabaseProblem();
    }
    SetTotal(slice, slice.total, kInteractionsPerPage);
    record.student.password_hash.reset();
    return HtmlPage(kStatusOk, RenderResults(record, interactions, slice));
  }

  if (lesson_page || lesson_csv) {
    LessonReport report;
    StoreStatus status = store->FindLesson(*id, &report.lesson);
    if (status == StoreStatus::kNotFound) return NotFound("There is no such lesson.");
    if (status != StoreStatus::kOk) return DatabaseProblem();
    if (lesson_csv) {
      auto stream =
          std::make_shared<LessonCsvStream>(std::shared_ptr<Store>(std::move(store)), *id);
      Page page{kStatusOk, kCsvType, std::string(), "lesson" + std::string(kLessonCsvSuffix),
                nullptr};
      // The heading and the first rows go with the head; the rest as they are read.
      stream->Next(&page.body);
      if (stream->failed()) return DatabaseProblem();
      page.more = [stream](std::string* chunk) { return stream->Next(chunk); };
      return page;
    }
    report.slice = Slice(query, kAttemptsPerPage);
    report.without_slice = Slice(query, kListRowsPerPage, "learners");
    report.question_slice = Slice(query, kListRowsPerPage, "questions");
    if (store->ListLessonAttempts(*id, report.slice.offset, kAttemptsPerPage, &report.attempts,
                                  &report.slice.total) != StoreStatus::kOk ||
        store->ListStudentsWithoutAttempt(*id, report.without_slice.offset, kListRowsPerPage,
                                          &report.without_attempt,
                                          &report.without_slice.total) != StoreStatus::kOk ||
        store->ListQuestionResults(*id, report.question_slice.offset, kListRowsPerPage,
                                   &report.questions,
                                   &report.question_slice.total) != StoreStatus::kOk ||
        store->ForEachLatestScore(*id, [&](std::string_view score) {
          report.latest_scores.Add(score);
        }) != StoreStatus::kOk) {
      return DatabaseProblem();
    }
    SetTotal(report.slice, report.slice.total, kAttemptsPerPage);
    SetTotal(report.without_slice, report.without_slice.total, kListRowsPerPage);
    SetTotal(report.question_slice, report.question_slice.total, kListRowsPerPage);
    return HtmlPage(kStatusOk, RenderLesson(report));
  }

  if (index) {
    IndexLists lists;
    lists.student_slice = Slice(query, kListRowsPerPage, "students");
    lists.lesson_slice = Slice(query, kListRowsPerPage, "lessons");
    if (store->ListStudents(lists.student_slice.offset, kListRowsPerPage, &lists.students,
                            &lists.student_slice.total) != StoreStatus::kOk ||
        store->ListLessons(lists.lesson_slice.offset, kListRowsPerPage, &lists.lessons,
                           &lists.lesson_slice.total) != StoreStatus::kOk) {
      return DatabaseProblem();
    }
    SetTotal(lists.student_slice, lists.student_slice.total, kListRowsPerPage);
    SetTotal(lists.lesson_slice, lists.lesson_slice.total, kListRowsPerPage);
    return HtmlPage(kStatusOk, RenderIndex(lists));
  }
  Student student;
  StoreStatus status = store->FindStudent(*id, &student);
  if (status == StoreStatus::kNotFound) return NotFound("There is no such student.");
  if (status != StoreStatus::kOk) return DatabaseProblem();
  student.password_hash.reset();
  PageSlice slice = Slice(query, kListRowsPerPage);
  std::vector<TakenLesson> taken;
  if (store->ListTaken(*id, slice.offset, kListRowsPerPage, &taken, &slice.total) !=
      StoreStatus::kOk) {
    return DatabaseProblem();
  }
  SetTotal(slice, slice.total, kListRowsPerPage);
  return HtmlPage(kStatusOk, RenderStudent(student, taken, slice));
}

std::vector<std::pair<std::string, std::string>> PageHeaders(const Page& page) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", kSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  if (!page.download_name.empty()) {
    headers.emplace_back("Content-Disposition",
                         "attachment; filename=\"" + page.download_name + '"');
  }
  return headers;
}

}  // namespace qv::cmi
