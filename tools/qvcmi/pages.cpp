/*
 * Turns the results database into HTML pages and a CSV download. ServePage checks the path and its
 * parameters, opens the store, loads what the page needs and passes it to one of the Render
 * functions, which build a body string and wrap it with Document. Text from the database goes
 * through HtmlEscape on its way into HTML, while Table::Row, Term, Link's href and Document's body
 * take finished HTML, so escaping belongs to their callers. PageHeaders later derives the response
 * headers from the finished Page. Nothing is kept between calls.
 */
#include "qvcmi/pages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "qvcmi/aicc_values.h"
#include "qvcmi/export.h"
#include "qvcmi/form.h"
#include "qvcmi/ini.h"

namespace qv::cmi {
namespace {

constexpr char kHtmlType[] = "text/html; charset=utf-8";
constexpr char kCsvType[] = "text/csv";
// Used both in the link on the results page and in the Content-Disposition header, each time
// between double quotes and without escaping, so it must hold no quote and no line break.
constexpr char kCsvDownloadName[] = "interactions.csv";
// Nothing but the page itself and its inline style may load or run.
constexpr char kSecurityPolicy[] = "default-src 'none'; style-src 'unsafe-inline'";

// Written inline into each document, which the style-src part of kSecurityPolicy permits. It goes
// into the style element unescaped.
constexpr char kStyle[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;margin:.5em 0 1.5em}"
    "th,td{border:1px solid #bbb;padding:.25em .6em;text-align:left;vertical-align:top}"
    "th{background:#eee}dt{font-weight:bold;float:left;clear:left;width:9em}"
    "dd{margin:0 0 .2em 9em}pre{background:#f6f6f6;padding:.5em}"
    "svg{border:1px solid #ccc;background:#fff}.empty{color:#777}";

// The chart's size and the margins around its plot, in SVG user units.
constexpr double kChartWidth = 480;
constexpr double kChartHeight = 200;
// The left margin holds the axis labels, which end 4 units left of the axis; the bottom margin
// holds the attempt numbers, whose baseline is 16 units below the plot.
constexpr double kChartLeft = 40;
constexpr double kChartRight = 16;
constexpr double kChartTop = 16;
constexpr double kChartBottom = 32;
// The top of the score axis unless a score or the mastery score is higher.
constexpr double kFullScore = 100;
constexpr double kPointRadius = 4;

// Rounds to one decimal for coordinates and axis labels, so 92 becomes "92.0". SVG needs a point
// as the decimal separator, which is what snprintf writes in the "C" locale.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A missing value and an empty one look the same on the page.
std::string Escaped(const std::optional<std::string>& text) {
  return text ? HtmlEscape(*text) : std::string();
}

std::string TimeText(const std::optional<int64_t>& seconds) {
  return seconds ? FormatAiccTime(*seconds) : std::string();
}

std::string StudentHref(std::string_view id) { return "/student?id=" + FormEncode(id); }
std::string LessonHref(std::string_view id) { return "/lesson?id=" + FormEncode(id); }
// The separator is written as &amp; because the result goes straight into an href attribute. It is
// therefore not a plain URL and would not work in a header, for example.
std::string PairQuery(std::string_view student, std::string_view lesson) {
  return "?student=" + FormEncode(student) + "&amp;lesson=" + FormEncode(lesson);
}

// Only the text is escaped here; href must already be fit for a double-quoted attribute.
std::string Link(const std::string& href, std::string_view text) {
  return "<a href=\"" + href + "\">" + HtmlEscape(text) + "</a>";
}

// Takes the title as plain text and escapes it, but inserts the body as it is. Passing an already
// escaped title would show the character references to the reader.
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
  // The markup grows in html_ with the table left open; Html() appends the closing tags to a copy,
  // so calling it does not change the table.
  explicit Table(std::initializer_list<std::string_view> headings) {
    html_ = "<table><thead><tr>";
    for (std::string_view heading : headings) html_ += "<th>" + HtmlEscape(heading) + "</th>";
    html_ += "</tr></thead><tbody>\n";
  }
  // For headings known only at run time, as with the interaction columns.
  explicit Table(const std::vector<std::string>& headings) {
    html_ = "<table><thead><tr>";
    for (const std::string& heading : headings) html_ += "<th>" + HtmlEscape(heading) + "</th>";
    html_ += "</tr></thead><tbody>\n";
  }
  // Adds the cells unescaped and does not compare their number with the headings, so a caller
  // passes one cell per heading, each already HTML.
  void Row(const std::vector<std::string>& cells) {
    html_ += "<tr>";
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

// Appends one entry to a dl element that the caller opens and closes. The term is escaped, html is
// not.
void Term(std::string& out, std::string_view term, const std::string& html) {
  out += "<dt>" + HtmlEscape(term) + "</dt><dd>" + html + "</dd>\n";
}

// Null means that the parameter is absent, which differs from an empty value. The pointer refers
// into query and lives as long as it does. When a name occurs twice, multimap::find does not
// specify which entry it picks.
const std::string* QueryValue(const PageQuery& query, const std::string& name) {
  auto found = query.find(name);
  return found == query.end() ? nullptr : &found->second;
}

// Leaves download_name empty, so PageHeaders adds no Content-Disposition and the browser shows the
// page in place.
Page HtmlPage(int status, std::string body) { return {status, kHtmlType, std::move(body), {}}; }

// The title goes to Document as plain text because Document escapes it; the copy in the heading is
// escaped here.
Page Problem(int status, std::string_view title, std::string_view text) {
  return HtmlPage(status, Document(title, "<h1>" + HtmlEscape(title) + "</h1>\n<p>" +
                                              HtmlEscape(text) + "</p>\n"));
}

// The reader gets one fixed text for each database failure; the message that Store::Open supplies
// is not passed on.
Page DatabaseProblem() {
  return Problem(kStatusServerError, "Database error", "The database could not be read.");
}

}  // namespace

// Works byte by byte and does not decode UTF-8: a two-byte character becomes two references. The
// input must be plain text, since a second pass would turn "&amp;" into "&amp;amp;".
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative, pass the test
    // c < 0x20 and miss the one for c >= 0x80.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Control characters become visible text, so a line break inside a value never breaks the
      // page's own layout. Markup that needs a real line break must add it after escaping.
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char escaped[16];
        if (c < 0x20 || c == 0x7F) {
          std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
          out += escaped;
        } else if (c >= 0x80) {
          // Byte 0xE9 becomes "&#xE9;", so the output is pure ASCII and agrees with the utf-8
          // charset the page declares, whatever bytes were stored.
          std::snprintf(escaped, sizeof escaped, "&#x%02X;", c);
          out += escaped;
        } else {
          out += ch;
        }
      }
    }
  }
  return out;
}

// Spaces around the number are allowed, so "85 ,100,0" gives 85. An empty text, "n/a" or "85
// points" gives no value.
std::optional<double> ScoreValue(std::string_view score) {
  // Without a comma find returns npos, and substr then takes the whole text.
  std::string_view raw = score.substr(0, score.find(','));
  while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
  double value = 0;
  // from_chars ignores the locale and stops at the first character that does not fit, so the check
  // on end below is what rejects trailing text such as the "%" in "85%".
  auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  // from_chars also accepts "inf" and "nan"; isfinite keeps them out, as they would spoil the
  // chart's scale.
  if (raw.empty() || error != std::errc() || end != raw.data() + raw.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Collects the attempts with a numeric score, fixes the vertical range from them, then draws axes,
// labels, mastery line, score line and circles in that order. SVG paints later elements over
// earlier ones, so the circles stay on top.
std::string ScoreChart(const std::vector<AttemptResult>& attempts,
                       std::optional<int> mastery_score) {
  // Keeps the parsed score for the position and a pointer into attempts for the attempt number and
  // the score as stored.
  struct Point {
    const AttemptResult* attempt;
    double score;
  };
  std::vector<Point> points;
  for (const AttemptResult& attempt : attempts) {
    // Attempts without a numeric score take no place on the horizontal axis: if attempt 2 of 3 has
    // none, attempts 1 and 3 stand at the two ends with a straight line between them.
    if (!attempt.score) continue;
    if (std::optional<double> score = ScoreValue(*attempt.score)) points.push_back({&attempt, *score});
  }
  // RenderResults shows its "No scores yet." text for this empty result. Below this line points
  // holds at least one entry, which x_of relies on.
  if (points.empty()) return std::string();

  // The range covers at least 0 to 100 and only widens: scores 85 and 120 give 0 to 120, scores
  // -10 and 50 give -10 to 100. The difference high - low is thus at least 100 and y_of never
  // divides by zero.
  double low = 0;
  double high = kFullScore;
  for (const Point& point : points) {
    low = std::min(low, point.score);
    high = std::max(high, point.score);
  }
  // A mastery score above the other values raises the top, so that its line stays inside the plot.
  if (mastery_score) high = std::max(high, static_cast<double>(*mastery_score));
  const double plot_width = kChartWidth - kChartLeft - kChartRight;
  const double plot_height = kChartHeight - kChartTop - kChartBottom;
  const double bottom = kChartTop + plot_height;
  // SVG's y grows downwards, hence high - score. With the range 0 to 100 the plot is 152 units
  // high: 100 lies at y = 16, 50 at 92 and 0 at 168, which equals bottom.
  auto y_of = [&](double score) { return kChartTop + plot_height * (high - score) / (high - low); };
  // Spreads the points evenly over 424 units: three points lie at x = 40, 252 and 464. A single
  // point goes to the middle, 252, since the general formula would divide by zero.
  auto x_of = [&](size_t i) {
    if (points.size() == 1) return kChartLeft + plot_width / 2;
    return kChartLeft + plot_width * static_cast<double>(i) / static_cast<double>(points.size() - 1);
  };

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"score-chart\" width=\"" +
                    Number(kChartWidth) + "\" height=\"" + Number(kChartHeight) +
                    "\" viewBox=\"0 0 " + Number(kChartWidth) + ' ' + Number(kChartHeight) +
                    "\" role=\"img\" aria-label=\"score over attempts\">\n";
  // The horizontal axis marks low, not zero, so it stands for a negative score when there is one.
  svg += "<line x1=\"" + Number(kChartLeft) + "\" y1=\"" + Number(bottom) + "\" x2=\"" +
         Number(kChartLeft + plot_width) + "\" y2=\"" + Number(bottom) +
         "\" stroke=\"#888\"/>\n";
  svg += "<line x1=\"" + Number(kChartLeft) + "\" y1=\"" + Number(kChartTop) + "\" x2=\"" +
         Number(kChartLeft) + "\" y2=\"" + Number(bottom) + "\" stroke=\"#888\"/>\n";
  // The 4 units added to y move the text's baseline down, so that the label sits about level with
  // its value.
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
  // With a single point this line draws nothing visible; the circle below is then the only mark.
  svg += "<polyline fill=\"none\" stroke=\"#36c\" stroke-width=\"2\" points=\"";
  for (size_t i = 0; i < points.size(); ++i) {
    if (i > 0) svg += ' ';
    svg += Number(x_of(i)) + ',' + Number(y_of(points[i].score));
  }
  svg += "\"/>\n";
  for (size_t i = 0; i < points.size(); ++i) {
    const std::string attempt = std::to_string(points[i].attempt->attempt);
    // The optional holds a value because only scored attempts became points. Escaping is still
    // needed: ScoreValue checks just the part before the first comma, and whatever follows it is
    // arbitrary text.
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

// Counts the entries of taken anew for each student and each lesson, so the work grows with the
// product of the list sizes. A student or lesson without entries is listed with 0.
std::string RenderIndex(const std::vector<Student>& students, const std::vector<Lesson>& lessons,
                        const std::vector<TakenLesson>& taken) {
  std::string body = "<h1>Results</h1>\n<h2>Students</h2>\n";
  Table student_table({"Student", "Name", "Lessons taken"});
  for (const Student& student : students) {
    size_t count = std::count_if(taken.begin(), taken.end(), [&](const TakenLesson& item) {
      return item.student_id == student.id;
    });
    student_table.Row({Link(StudentHref(student.id), student.id), HtmlEscape(student.name),
                       std::to_string(count)});
  }
  body += student_table.Html("No students yet.");
  body += "<h2>Lessons</h2>\n";
  Table lesson_table({"Lesson", "Course", "Mastery score", "Students"});
  for (const Lesson& lesson : lessons) {
    size_t count = std::count_if(taken.begin(), taken.end(), [&](const TakenLesson& item) {
      return item.lesson_id == lesson.id;
    });
    lesson_table.Row({Link(LessonHref(lesson.id), lesson.id), HtmlEscape(lesson.course),
                      lesson.mastery_score ? std::to_string(*lesson.mastery_score) : "",
                      std::to_string(count)});
  }
  body += lesson_table.Html("No lessons yet.");
  return Document("Results", body);
}

std::string RenderStudent(const Student& student, const std::vector<TakenLesson>& taken) {
  std::string body = "<h1>" + HtmlEscape(student.name) + "</h1>\n<dl>\n";
  Term(body, "Student", HtmlEscape(student.id));
  body += "</dl>\n<h2>Lessons</h2>\n";
  Table table({"Lesson", "Attempts", "Status", "Score"});
  for (const TakenLesson& item : taken) {
    // taken covers all students, so the others' entries are passed over here. Their order in the
    // list is the order of the rows.
    if (item.student_id != student.id) continue;
    table.Row({"<a href=\"/results" + PairQuery(item.student_id, item.lesson_id) + "\">" +
                   HtmlEscape(item.lesson_id) + "</a>",
               std::to_string(item.attempts), Escaped(item.lesson_status), Escaped(item.score)});
  }
  body += table.Html("No lessons taken yet.");
  return Document(student.name, body);
}

std::string RenderLesson(const Lesson& lesson, const std::vector<TakenLesson>& taken,
                         const std::vector<Student>& students) {
  std::string body = "<h1>" + HtmlEscape(lesson.id) + "</h1>\n<dl>\n";
  Term(body, "Course", HtmlEscape(lesson.course));
  Term(body, "Mastery score", lesson.mastery_score ? std::to_string(*lesson.mastery_score) : "");
  body += "</dl>\n<h2>Students</h2>\n";
  Table table({"Student", "Name", "Attempts", "Status", "Score"});
  for (const TakenLesson& item : taken) {
    if (item.lesson_id != lesson.id) continue;
    // Stays empty when students has no entry for the id; the row is shown all the same, with the
    // id as its link text.
    std::string name;
    for (const Student& student : students) {
      if (student.id == item.student_id) name = student.name;
    }
    table.Row({"<a href=\"/results" + PairQuery(item.student_id, item.lesson_id) + "\">" +
                   HtmlEscape(item.student_id) + "</a>",
               HtmlEscape(name), std::to_string(item.attempts), Escaped(item.lesson_status),
               Escaped(item.score)});
  }
  body += table.Html("No student has taken this lesson yet.");
  return Document(lesson.id, body);
}

// Lays out one student's record for one lesson. Each part has its own text for the case that there
// is nothing to show, so the headings appear even for a record without attempts.
std::string RenderResults(const CmiRecord& record) {
  std::string body = "<h1>" + HtmlEscape(record.student.name) + " in " +
                     HtmlEscape(record.lesson.id) + "</h1>\n<dl>\n";
  Term(body, "Student", Link(StudentHref(record.student.id), record.student.id));
  Term(body, "Lesson", Link(LessonHref(record.lesson.id), record.lesson.id));
  Term(body, "Course", HtmlEscape(record.lesson.course));
  Term(body, "Mastery score",
       record.lesson.mastery_score ? std::to_string(*record.lesson.mastery_score) : "");
  Term(body, "Location", Escaped(record.lesson_location));
  Term(body, "Status", Escaped(record.lesson_status));
  Term(body, "Score", Escaped(record.score));
  Term(body, "Time", TimeText(record.total_time));
  body += "</dl>\n";

  body += "<h2>Attempts</h2>\n";
  Table attempts({"Attempt", "Status", "Score", "Time", "Session"});
  for (const AttemptResult& attempt : record.attempts) {
    attempts.Row({std::to_string(attempt.attempt), Escaped(attempt.lesson_status),
                  Escaped(attempt.score), TimeText(attempt.time),
                  attempt.open ? "open" : "closed"});
  }
  body += attempts.Html("No attempts yet.");

  body += "<h2>Score over attempts</h2>\n";
  std::string chart = ScoreChart(record.attempts, record.lesson.mastery_score);
  body += chart.empty() ? "<p class=\"empty\">No scores yet.</p>\n" : chart;

  body += "<h2>Objectives</h2>\n";
  Table objectives({"Number", "Objective", "Status", "Score"});
  for (const StoredObjective& objective : record.objectives) {
    objectives.Row({std::to_string(objective.number), Escaped(objective.id),
                    Escaped(objective.status), Escaped(objective.score)});
  }
  body += objectives.Html("No objectives yet.");

  body += "<h2>Lesson data</h2>\n";
  std::vector<std::string_view> lesson_data;
  // lesson_data holds views rather than copies, so the stored text must stay alive and unchanged
  // until the loop below is done.
  if (record.core_lesson) lesson_data = SplitCrLf(*record.core_lesson);
  // Covers both a record without lesson data and a stored text that splits into no lines.
  if (lesson_data.empty()) {
    body += "<p class=\"empty\">No lesson data.</p>\n";
  } else {
    body += "<pre>";
    // The line break is added after escaping; HtmlEscape would turn it into a visible \n.
    for (std::string_view line : lesson_data) body += HtmlEscape(line) + '\n';
    body += "</pre>\n";
  }

  body += "<h2>Comments</h2>\n";
  if (record.comments.empty()) {
    body += "<p class=\"empty\">No comments.</p>\n";
  } else {
    body += "<ol class=\"comments\">\n";
    for (const std::string& comment : record.comments) {
      body += "<li>" + HtmlEscape(comment) + "</li>\n";
    }
    body += "</ol>\n";
  }

  body += "<h2>Interactions</h2>\n";
  // The first row holds the headings and the rest are the interactions. InteractionTable must
  // return at least that first row, even without interactions, or front() has nothing to refer to.
  const std::vector<std::vector<std::string>> rows = InteractionTable(record);
  Table interactions(rows.front());
  for (size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string> cells;
    // InteractionTable's values are plain text, while Row expects HTML.
    for (const std::string& value : rows[r]) cells.push_back(HtmlEscape(value));
    interactions.Row(cells);
  }
  body += interactions.Html("No interactions.");
  // The link is left out when there is nothing to download, though ServePage answers the CSV path
  // in that case too.
  if (!record.interactions.empty()) {
    body += "<p><a href=\"/interactions.csv" + PairQuery(record.student.id, record.lesson.id) +
            "\" download=\"" + kCsvDownloadName + "\">Download the interactions as CSV</a></p>\n";
  }
  return Document(record.student.name + " in " + record.lesson.id, body);
}

// Rejects an unknown path with 404 and a missing parameter with 400 before it opens the database.
// The connection is opened anew for each call and closed when store goes out of scope.
Page ServePage(const std::string& db_path, std::string_view path, const PageQuery& query) {
  const bool index = path == "/";
  const bool student_page = path == "/student";
  const bool lesson_page = path == "/lesson";
  const bool results_page = path == "/results";
  const bool csv = path == "/interactions.csv";
  if (!index && !student_page && !lesson_page && !results_page && !csv) {
    return Problem(kStatusNotFound, "Not found", "There is no such page.");
  }
  const std::string* id = QueryValue(query, "id");
  const std::string* student_id = QueryValue(query, "student");
  const std::string* lesson_id = QueryValue(query, "lesson");
  // Only absent parameters are refused here. An empty id passes and is looked up in the store like
  // any other.
  if (((student_page || lesson_page) && id == nullptr) ||
      ((results_page || csv) && (student_id == nullptr || lesson_id == nullptr))) {
    return Problem(kStatusBadRequest, "Bad request", "The page needs the student or the lesson.");
  }

  std::string error;
  std::unique_ptr<Store> store = Store::Open(db_path, Store::OpenMode::kExisting, &error);
  if (store == nullptr) return DatabaseProblem();

  // These two pages need a single record and no lists, so they are finished before the list
  // queries below.
  if (results_page || csv) {
    CmiRecord record;
    StoreStatus status = store->LoadRecord(*student_id, *lesson_id, &record);
    if (status == StoreStatus::kNotFound) {
      return Problem(kStatusNotFound, "Not found", "There is no such student or lesson.");
    }
    if (status != StoreStatus::kOk) return DatabaseProblem();
    // The file name in the last member is what makes PageHeaders mark the reply as an attachment.
    if (csv) return {kStatusOk, kCsvType, InteractionsCsv(record), kCsvDownloadName};
    return HtmlPage(kStatusOk, RenderResults(record));
  }

  std::vector<Student> students;
  std::vector<Lesson> lessons;
  std::vector<TakenLesson> taken;
  // The three remaining pages all use this list; the index takes its counts from it, the others
  // their rows.
  if (store->ListTaken(&taken) != StoreStatus::kOk) return DatabaseProblem();
  // The index lists the students, and the lesson page needs them to put names beside the ids.
  if (index || lesson_page) {
    if (store->ListStudents(&students) != StoreStatus::kOk) return DatabaseProblem();
  }
  if (index) {
    if (store->ListLessons(&lessons) != StoreStatus::kOk) return DatabaseProblem();
    return HtmlPage(kStatusOk, RenderIndex(students, lessons, taken));
  }
  if (student_page) {
    Student student;
    StoreStatus status = store->FindStudent(*id, &student);
    if (status == StoreStatus::kNotFound) {
      return Problem(kStatusNotFound, "Not found", "There is no such student.");
    }
    if (status != StoreStatus::kOk) return DatabaseProblem();
    // Drops the hash before rendering, so that it cannot reach the page even if RenderStudent
    // comes to show more fields.
    student.password_hash.reset();
    return HtmlPage(kStatusOk, RenderStudent(student, taken));
  }
  // Only the lesson page gets this far: every other accepted path has returned above. A new path
  // needs its own branch before this point.
  Lesson lesson;
  StoreStatus status = store->FindLesson(*id, &lesson);
  if (status == StoreStatus::kNotFound) {
    return Problem(kStatusNotFound, "Not found", "There is no such lesson.");
  }
  if (status != StoreStatus::kOk) return DatabaseProblem();
  return HtmlPage(kStatusOk, RenderLesson(lesson, taken, students));
}

// The first four headers go with every page, error pages included; no-store keeps browsers and
// proxies from holding on to student results.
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
