/*
 * Turns a request's path and query into an HTML page or a CSV download read from the store.
 * ServePage finds the route, checks the query, opens the store and passes it to a Serve function,
 * which loads the rows of the wanted slice and gives plain records to a Render function that
 * builds the document. For a list in pages the order is fixed: Slice gives the offset before the
 * query, SetTotal the page count after it, and PageLinks reads both. Text stays raw until it
 * becomes markup, so a helper either escapes what it is given or expects finished HTML, and the
 * two must not be mixed. CSV downloads put their first chunk in the Page and leave a stream behind
 * that reads the rest while it is sent.
 */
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
// Used twice: as the download attribute of the link on the results page and as the name in the
// response header, so both agree.
constexpr char kCsvDownloadName[] = "interactions.csv";
// Follows the fixed word "lesson", which gives "lesson-report.csv"; the lesson's id stays out of
// the header that carries the name.
constexpr char kLessonCsvSuffix[] = "-report.csv";
// IsLaunchPath matches this prefix, ServePage cuts it off the path, and LaunchPage puts it back
// when it rebuilds the URL, so a change here moves all three together.
constexpr char kLaunchPrefix[] = "/lesson/";
// Nothing but the page itself and its inline style may load or run.
constexpr char kSecurityPolicy[] = "default-src 'none'; style-src 'unsafe-inline'";

// Text contrast of at least 4.5:1 everywhere (#595959 on white is 7:1); long free text
// wraps anywhere, other cells only between words; below 50em (a 1280 px window at
// 200 %) the wide tables become one block per row, each cell with its heading; print
// leaves out the navigation and shows the scrolling boxes whole.
constexpr char kStyle[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222;line-height:1.4}"
    "table{border-collapse:collapse;margin:.5em 0 1.5em}"
    "caption{text-align:left;font-weight:bold;padding:.2em 0}"
    "th,td{border:1px solid #767676;padding:.25em .6em;text-align:left;vertical-align:top;"
    "overflow-wrap:break-word}"
    "th{background:#eee}td{max-width:22em}td.free{overflow-wrap:anywhere}"
    "dt{font-weight:bold;float:left;clear:left;width:11em}dd{margin:0 0 .2em 11em}"
    "pre{background:#f6f6f6;padding:.5em;white-space:pre-wrap;overflow-wrap:anywhere}"
    "pre.box{max-width:34em;max-height:16em;overflow:auto;font-size:.85em;margin:0}"
    "pre.box:focus{outline:2px solid #1a4fb3}pre.box.long{max-width:60em}"
    "svg{border:1px solid #767676;background:#fff;max-width:100%;height:auto}"
    ".empty{color:#595959}"
    "tr.failed td{background:#fdecea}.mark{color:#a00000;font-weight:bold}"
    ".share{display:inline-block;height:.8em;background:#36c;vertical-align:middle}"
    "nav.pages,nav.attempts{margin:.3em 0}"
    ".vh{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);"
    "white-space:nowrap}"
    "@media (max-width:50em){body{margin:.5em}dt{float:none;width:auto}dd{margin:0 0 .4em 1em}"
    "table.wide,table.wide tbody,table.wide tr,table.wide td,table.wide caption{display:block}"
    "table.wide thead{position:absolute;width:1px;height:1px;overflow:hidden;"
    "clip:rect(0 0 0 0)}"
    "table.wide tr{border:1px solid #767676;margin-bottom:.6em}table.wide td{border:0;"
    "max-width:none}table.wide td::before{content:attr(data-label) \": \";font-weight:bold}"
    "pre.box{max-width:none}}"
    "@media print{nav{display:none}body{margin:0;color:#000}pre.box{max-height:none;"
    "overflow:visible}tr.failed td{background:none}a{color:#000}"
    "th{background:none}svg{break-inside:avoid}}";

// The chart's size and the margins around its plot, in SVG user units.
constexpr double kChartWidth = 480;
constexpr double kChartHeight = 220;
// The left margin holds the turned axis title at x = 14 and the tick figures, which end at x = 52,
// four units short of the axis.
constexpr double kChartLeft = 56;
constexpr double kChartRight = 16;
constexpr double kChartTop = 16;
// The bottom margin holds the labels under the axis, 14 or 16 units below the plot, and the axis
// title six units above the chart's lower edge.
constexpr double kChartBottom = 48;
// The upper end a score scale starts from, so a chart of low scores is still drawn against 100.
constexpr double kFullScore = 100;
constexpr double kPointRadius = 4;
constexpr char kAxisColour[] = "#595959";
// 480 - 56 - 16 = 408 units across; the height works out as 220 - 16 - 48 = 156.
constexpr double kPlotWidth = kChartWidth - kChartLeft - kChartRight;
constexpr double kPlotHeight = kChartHeight - kChartTop - kChartBottom;
// SVG's y grows downwards, so the plot's bottom, 16 + 156 = 172, is the larger number and a higher
// value gets a smaller y.
constexpr double kPlotBottom = kChartTop + kPlotHeight;

// A coordinate or length with exactly one decimal, as the SVG attributes and the inline width take
// it: 47.2 gives "47.2" and 56 gives "56.0". SVG and CSS need a point as the decimal sign, so this
// relies on a numeric locale that writes one.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A figure for people: at most one decimal, none when it is whole ("85", "72.5").
std::string Figure(double value) {
  // Formats like Number, then trims: 85 becomes "85.0" and then "85", while 72.46 becomes "72.5".
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string out = text;
  // The shortest text that can end in ".0" is "0.0", three characters, so the length test keeps
  // the subtraction below from wrapping without losing a case.
  if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  // A small negative such as -0.04 rounds to "-0.0" and is trimmed to "-0", which would look odd
  // as a figure.
  if (out == "-0") out = "0";
  return out;
}

// An axis title, below the plot or turned along its left side.
std::string AxisTitle(std::string_view text, bool vertical) {
  // The turned title is centred on y = 16 + 78 = 94 and rotated about that same point (14, 94).
  // Rotating about any other point would also move it away from the axis.
  if (vertical) {
    const double y = kChartTop + kPlotHeight / 2;
    return "<text x=\"14\" y=\"" + Number(y) +
           "\" font-size=\"12\" fill=\"#222\" "
           "text-anchor=\"middle\" transform=\"rotate(-90 14 " +
           Number(y) + ")\">" + std::string(text) + "</text>\n";
  }
  // Centred under the plot at x = 56 + 204 = 260. The text goes in unescaped in both branches, so
  // callers pass plain words without markup characters.
  const double x = kChartLeft + kPlotWidth / 2;
  return "<text x=\"" + Number(x) + "\" y=\"" + Number(kChartHeight - 6) +
         "\" font-size=\"12\" fill=\"#222\" text-anchor=\"middle\">" + std::string(text) +
         "</text>\n";
}

// The axes of a chart: along the bottom and the left side of the plot.
std::string PlotAxes() {
  // Two lines that meet in the plot's lower left corner: from (56, 172) to (464, 172) and from
  // (56, 16) to (56, 172). The constants are shared with the scale and the bars, which is what
  // keeps the marks on the axes.
  return "<line x1=\"" + Number(kChartLeft) + "\" y1=\"" + Number(kPlotBottom) + "\" x2=\"" +
         Number(kChartLeft + kPlotWidth) + "\" y2=\"" + Number(kPlotBottom) + "\" stroke=\"" +
         kAxisColour + "\"/>\n" + "<line x1=\"" + Number(kChartLeft) + "\" y1=\"" +
         Number(kChartTop) + "\" x2=\"" + Number(kChartLeft) + "\" y2=\"" + Number(kPlotBottom) +
         "\" stroke=\"" + kAxisColour + "\"/>\n";
}

// An absent value and an empty one both give an empty cell; the tables make no difference between
// them.
std::string Escaped(const std::optional<std::string>& text) {
  return text ? HtmlEscape(*text) : std::string();
}

// An absent time gives an empty cell, while a time of zero is still formatted and shown, since the
// test is on the optional and not on its value.
std::string TimeText(const std::optional<int64_t>& seconds) {
  return seconds ? FormatAiccTime(*seconds) : std::string();
}

// The links below are put into href attributes without further escaping, so an id must go through
// FormEncode here.
std::string StudentHref(std::string_view id) { return "/student?id=" + FormEncode(id); }
std::string LessonHref(std::string_view id) { return "/lesson?id=" + FormEncode(id); }
// The separator is written as "&amp;" because the result goes into markup. That makes it unfit for
// places that take a bare URL, such as a header or a text that will be escaped again.
std::string PairQuery(std::string_view student, std::string_view lesson) {
  return "?student=" + FormEncode(student) + "&amp;lesson=" + FormEncode(lesson);
}

// A link whose visible text is short, with the rest of what it leads to for a screen
// reader (`hidden`, visually hidden).
std::string LinkSaying(const std::string& href, std::string_view text, std::string_view hidden) {
  // `href` must be finished HTML, as the Href helpers return it, while the two texts are escaped
  // here and must come raw. The space sits inside the hidden span: a screen reader hears "3
  // results of this attempt", and the page shows just "3".
  return "<a href=\"" + href + "\">" + HtmlEscape(text) + "<span class=\"vh\"> " +
         HtmlEscape(hidden) + "</span></a>";
}

// `title` says what the page is; every page's title ends in " - qvcmi".
std::string Document(std::string_view title, const std::string& body) {
  // The title is escaped here, so callers pass names and ids raw; the body goes in as it is, so
  // whatever builds it must have escaped its text already. The style is written inline because the
  // page's security policy lets no style sheet load from elsewhere.
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  out += "<title>" + HtmlEscape(title) + " - qvcmi</title><style>";
  out += kStyle;
  out +=
      "</style></head>\n<body><nav aria-label=\"site\"><a href=\"/\">All students and "
      "lessons</a></nav>\n<main>\n";
  out += body;
  out += "</main></body></html>\n";
  return out;
}

// A table whose cells are given as HTML already, with a caption and column headings
// (scope="col"); each cell carries its heading as data-label for the narrow layout.
// Columns whose heading starts with '~' hold free text, which may wrap anywhere.
class Table {
 public:
  // Makes strings of the views, because the constructor it hands over to cuts the '~' off its own
  // copy of a heading.
  Table(std::string_view caption, std::initializer_list<std::string_view> headings)
      : Table(caption, std::vector<std::string>(headings.begin(), headings.end())) {}
  // Writes the table's head at once and remembers for each column the escaped label and whether it
  // is free text, which Row looks up by position. Five headings or more give the class "wide", the
  // one that the style turns into blocks on a narrow window; a table of four or fewer stays a
  // table there.
  Table(std::string_view caption, const std::vector<std::string>& headings) {
    html_ = std::string("<table") + (headings.size() >= 5 ? " class=\"wide\"" : "") + "><caption>" +
            HtmlEscape(caption) + "</caption><thead><tr>";
    for (std::string heading : headings) {
      // "~Name" becomes the label "Name" with the free flag set; the mark itself must be gone
      // before the label is stored, or it would show in the heading and in data-label.
      const bool free = !heading.empty() && heading.front() == '~';
      if (free) heading.erase(0, 1);
      free_.push_back(free);
      // Escaped once and used in two places, as the heading's text and later inside a quoted
      // attribute; HtmlEscape turns quotes into entities too, so the one form serves both.
      labels_.push_back(HtmlEscape(heading));
      html_ += "<th scope=\"col\">" + labels_.back() + "</th>";
    }
    html_ += "</tr></thead><tbody>\n";
  }
  // `cells` and `row_class` go in unescaped, so text from the store must be escaped by the caller.
  // A row should have as many cells as there are headings, in the same order.
  void Row(const std::vector<std::string>& cells, std::string_view row_class = "") {
    html_ += row_class.empty() ? "<tr>" : "<tr class=\"" + std::string(row_class) + "\">";
    for (size_t i = 0; i < cells.size(); ++i) {
      // A cell past the last heading is still written, but without a label or the free class,
      // since both vectors end with the headings.
      const bool known = i < labels_.size();
      html_ += std::string("<td") + (known && free_[i] ? " class=\"free\"" : "") +
               (known ? " data-label=\"" + labels_[i] + "\"" : "") + ">" + cells[i] + "</td>";
    }
    html_ += "</tr>\n";
    // Html decides by this count whether there is a table to show at all.
    ++rows_;
  }
  size_t rows() const { return rows_; }
  // The table, or `empty` as a paragraph when it has no rows.
  std::string Html(std::string_view empty) const {
    // With no rows the head built by the constructor is dropped and a sentence stands in its
    // place. Otherwise the closing tags go on the returned copy and not on html_, so calling this
    // does not end the table.
    if (rows_ == 0) return "<p class=\"empty\">" + HtmlEscape(empty) + "</p>\n";
    return html_ + "</tbody></table>\n";
  }

 private:
  std::string html_;
  std::vector<std::string> labels_;
  std::vector<bool> free_;
  size_t rows_ = 0;
};

// The term is escaped but `html` is not. The pair belongs inside a <dl> that the caller has opened
// and must close.
void Term(std::string& out, std::string_view term, const std::string& html) {
  out += "<dt>" + HtmlEscape(term) + "</dt><dd>" + html + "</dd>\n";
}

// Null means that the name is absent; a name given without a value yields a pointer to an empty
// string, so callers can tell the two apart. The pointer leads into `query` and lasts no longer
// than its entry.
const std::string* QueryValue(const PageQuery& query, const std::string& name) {
  auto found = query.find(name);
  return found == query.end() ? nullptr : &found->second;
}

// HtmlEscape for text shown with its line breaks (in <pre>, or as <br>): CR LF and LF
// stay line breaks.
std::string HtmlEscapeLines(std::string_view text) {
  // The text is cut at its line breaks first and each line escaped by itself, because HtmlEscape
  // treats a line feed as a control byte and would not leave a break. "a\r\nb" comes out as a, a
  // bare line feed, b.
  std::string out;
  size_t start = 0;
  // The test includes start == size so that a text ending in a line feed gets its last, empty line
  // and so keeps the break. An empty text makes one pass and gives an empty result.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    // Takes off just the CR that stands before the line feed or at the end of the text; one in the
    // middle of a line is left to HtmlEscape.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The break goes in front of each line but the first, so nothing is added after the last one.
    if (start > 0) out += '\n';
    out += HtmlEscape(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The values follow the order of Page's members. The empty fourth one means no download name,
// hence no Content-Disposition header, and the null last one means that the body is complete.
Page HtmlPage(int status, std::string body) {
  return {status, kHtmlType, std::move(body), {}, nullptr};
}

// The title serves as the document's title and as its heading and is escaped separately for each,
// so both texts are passed raw.
Page Problem(int status, std::string_view title, std::string_view text) {
  return HtmlPage(status, Document(title, "<h1>" + HtmlEscape(title) + "</h1>\n<p>" +
                                              HtmlEscape(text) + "</p>\n"));
}

// The page gives a general sentence; the reason that the store reported is not passed on to the
// reader.
Page DatabaseProblem() {
  return Problem(kStatusServerError, "Database error", "The database could not be read.");
}

}  // namespace

// Works on single bytes: markup characters become entities, control bytes become visible text, and
// bytes above 0x7F become numeric references by way of CodePageChar. Text that is UTF-8 already
// must not pass through here, since each byte of a character would be converted by itself; that is
// why the en dashes of the score ranges go into the page directly.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The characters of HTML's markup as entities; a backslash stays itself.
  auto markup = [](std::string& o, char ch) {
    // The result tells the helper whether the character was dealt with here; false leaves the
    // decision to the helper and the two functions passed after this one.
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
        // A numeric reference to a control character such as 0x1B is not allowed in HTML, so it is
        // spelled out as the four characters \x1B, which also lets a reader see it.
        if (byte < 0x20 || byte == 0x7F) {
          tooltext::AppendCode(o, "\\x%02X", byte);
        } else {
          // The code number comes from CodePageChar, not from the byte itself, because a reference
          // in HTML names a Unicode character whatever the source's encoding. The page stays plain
          // ASCII here.
          tooltext::AppendCode(o, "&#x%02X;", static_cast<unsigned>(CodePageChar(byte)));
        }
      });
  return out;
}

namespace {

// An attempt with a numeric score, and the score.
struct ChartPoint {
  // Points into the vector given to ChartPoints, so that vector must stay alive and unchanged
  // while the points are in use. It is kept for the attempt's number and for the score as it was
  // written.
  const AttemptResult* attempt;
  double score;
};

// The attempts whose score is a number, in their order.
std::vector<ChartPoint> ChartPoints(const std::vector<AttemptResult>& attempts) {
  // Attempts without a score, or with one that ScoreValue does not read as a number, are left out.
  // The points are then spaced by their place in this list, while the labels keep the attempt's
  // own number: with scores for attempts 1 and 3, the chart shows two points labelled 1 and 3.
  std::vector<ChartPoint> points;
  for (const AttemptResult& attempt : attempts) {
    if (!attempt.score) continue;
    if (std::optional<double> score = ScoreValue(*attempt.score))
      points.push_back({&attempt, *score});
  }
  return points;
}

// Where the score chart puts a score and an attempt: the scores run from the lowest
// (0, or below) at the bottom to the highest (at least the full score and the mastery
// score) at the top; the attempts spread evenly across, a single one in the middle.
class ScoreScale {
 public:
  ScoreScale(const std::vector<ChartPoint>& points, std::optional<int> mastery_score)
      : count_(points.size()) {
    // The range begins as 0 to 100 and can only grow from there, so its span is at least 100 and
    // the division in Y cannot be by zero.
    for (const ChartPoint& point : points) {
      low_ = std::min(low_, point.score);
      high_ = std::max(high_, point.score);
    }
    // Without this a mastery score above 100, where no score reaches it, would put its line above
    // the plot.
    if (mastery_score) high_ = std::max(high_, static_cast<double>(*mastery_score));
  }

  double low() const { return low_; }
  double high() const { return high_; }
  // Measured down from the top. On the scale 0 to 100 a score of 75 lands at 16 + 156 * 25 / 100 =
  // 55, the highest score at 16 and the lowest at 172.
  double Y(double score) const {
    return kChartTop + kPlotHeight * (high_ - score) / (high_ - low_);
  }
  double X(size_t i) const {
    // One point has no distance to spread over: the formula below would divide by count_ - 1 = 0.
    // A count of zero does not come up, as ScoreChart returns before it makes a scale.
    if (count_ == 1) return kChartLeft + kPlotWidth / 2;
    // Three points land at 56, 260 and 464, the first and last on the plot's edges.
    return kChartLeft + kPlotWidth * static_cast<double>(i) / static_cast<double>(count_ - 1);
  }

 private:
  size_t count_;
  double low_ = 0;
  double high_ = kFullScore;
};

// What the chart shows, in words, for whoever cannot see it.
std::string DescribeScores(const std::vector<ChartPoint>& points,
                           std::optional<int> mastery_score) {
  // Used both inside the aria-label attribute and as the caption, so the scores are escaped here
  // and the result must not be escaped again. It quotes each score as it was recorded and not the
  // parsed number, for example "Score of each attempt: attempt 1 40, attempt 2 85; mastery score
  // 80."
  std::string described = "Score of each attempt: ";
  for (size_t i = 0; i < points.size(); ++i) {
    if (i > 0) described += ", ";
    described += "attempt " + std::to_string(points[i].attempt->attempt) + " " +
                 HtmlEscape(*points[i].attempt->score);
  }
  if (mastery_score) described += "; mastery score " + std::to_string(*mastery_score);
  described += '.';
  return described;
}

// The lowest and the highest score of the scale, beside the left axis.
std::string ScaleTicks(const ScoreScale& scale) {
  std::string svg;
  // The added 4 moves the text's baseline below the level it marks, so the digits stand about
  // centred on it: on the plain scale the baselines are at 176 for 0 and 20 for 100.
  for (double value : {scale.low(), scale.high()}) {
    svg += "<text class=\"tick\" x=\"" + Number(kChartLeft - 4) + "\" y=\"" +
           Number(scale.Y(value) + 4) + "\" font-size=\"11\" fill=\"#222\" text-anchor=\"end\">" +
           Figure(value) + "</text>\n";
  }
  return svg;
}

// The mastery score as a dashed line across the plot, labelled at its right end.
std::string MasteryLine(const ScoreScale& scale, int mastery_score) {
  // The scale must have been made with the same mastery score, which keeps the line within the
  // plot's top. For 80 on a scale of 0 to 100, y is 16 + 156 * 20 / 100 = 47.2 and the label's
  // baseline 43.2, just above the line; at the very top the label still fits in the margin.
  const double y = scale.Y(mastery_score);
  return "<line class=\"mastery\" x1=\"" + Number(kChartLeft) + "\" y1=\"" + Number(y) +
         "\" x2=\"" + Number(kChartLeft + kPlotWidth) + "\" y2=\"" + Number(y) +
         "\" stroke=\"#b35900\" stroke-dasharray=\"4 3\"/>\n" +
         "<text class=\"mastery-label\" x=\"" + Number(kChartLeft + kPlotWidth - 2) + "\" y=\"" +
         Number(y - 4) + "\" font-size=\"11\" fill=\"#8a4500\" text-anchor=\"end\">mastery " +
         std::to_string(mastery_score) + "</text>\n";
}

// The line through the scores, then each score as a circle with its attempt's number
// below the axis.
std::string ScorePoints(const std::vector<ChartPoint>& points, const ScoreScale& scale) {
  // The line is written before the circles because SVG paints in document order, so the circles
  // cover its corners. With a single score the line has no length and the circle alone shows it.
  std::string svg = "<polyline fill=\"none\" stroke=\"#36c\" stroke-width=\"2\" points=\"";
  for (size_t i = 0; i < points.size(); ++i) {
    if (i > 0) svg += ' ';
    svg += Number(scale.X(i)) + ',' + Number(scale.Y(points[i].score));
  }
  svg += "\"/>\n";
  for (size_t i = 0; i < points.size(); ++i) {
    const std::string attempt = std::to_string(points[i].attempt->attempt);
    // Escaped once for two uses, the data-score attribute and the title that browsers show as a
    // tooltip.
    const std::string score = HtmlEscape(*points[i].attempt->score);
    svg += "<circle class=\"point\" cx=\"" + Number(scale.X(i)) + "\" cy=\"" +
           Number(scale.Y(points[i].score)) + "\" r=\"" + Number(kPointRadius) +
           "\" fill=\"#36c\" data-attempt=\"" + attempt + "\" data-score=\"" + score +
           "\"><title>attempt " + attempt + ": " + score + "</title></circle>\n";
    // The number is centred under its point, at y = 172 + 16 = 188, between the axis and the axis
    // title.
    svg += "<text x=\"" + Number(scale.X(i)) + "\" y=\"" + Number(kPlotBottom + 16) +
           "\" font-size=\"11\" fill=\"#222\" text-anchor=\"middle\">" + attempt + "</text>\n";
  }
  return svg;
}

}  // namespace

std::string ScoreChart(const std::vector<AttemptResult>& attempts,
                       std::optional<int> mastery_score) {
  const std::vector<ChartPoint> points = ChartPoints(attempts);
  // An empty result tells the caller that there is nothing to draw, and RenderResults then writes
  // a sentence in its place. It also keeps the scale from being asked about no points.
  if (points.empty()) return std::string();
  const ScoreScale scale(points, mastery_score);
  const std::string described = DescribeScores(points, mastery_score);
  std::string svg =
      "<figure><svg xmlns=\"http://www.w3.org/2000/svg\" class=\"score-chart\" width=\"" +
      Number(kChartWidth) + "\" height=\"" + Number(kChartHeight) + "\" viewBox=\"0 0 " +
      Number(kChartWidth) + ' ' + Number(kChartHeight) +
      "\" role=\"img\" aria-label=\"Chart of the score over the attempts. " + described + "\">\n";
  // The parts are added from back to front: axes and ticks, the mastery line, then the scores, so
  // that a score on the mastery line is drawn over it.
  svg += PlotAxes() + ScaleTicks(scale);
  if (mastery_score) svg += MasteryLine(scale, *mastery_score);
  svg += ScorePoints(points, scale);
  svg += AxisTitle("Attempt", false) + AxisTitle("Score", true);
  // The description is in escaped form already, so it is added as it is; the caption gives those
  // who see the chart the same figures as the label.
  svg += "</svg>\n<figcaption>" + described + "</figcaption></figure>\n";
  return svg;
}

// Puts a score in the bin of its ten: 85 gives floor(8.5) = 8. With ten bins, 100 gives 10 and is
// clamped to 9, the bin that also takes 90 to 99, and -5 gives -1 and is clamped to 0. A score
// that is not a number changes nothing.
void ScoreDistribution::Add(std::string_view score) {
  std::optional<double> value = ScoreValue(score);
  if (!value) return;
  // Clamped as a double first: a score far out of range does not overflow the int.
  const double bin = std::clamp(std::floor(*value / 10), 0.0, double{kBins - 1});
  counts[static_cast<int>(bin)]++;
  // Raised together with a bin, so it equals the sum of the counts, and a nonzero value means that
  // at least one bin is not empty.
  ++numeric;
}

std::string ScoreDistribution::Range(int bin, std::string_view dash) {
  // Bin 0 gives "0-9" and bin 8 "80-89" with a hyphen as the dash, while the last one runs on to
  // 100. The bounds are whole numbers though scores need not be: 89.5 is counted in "80-89",
  // because Add rounds down to the ten.
  return std::to_string(bin * 10) + std::string(dash) +
         std::to_string(bin == kBins - 1 ? 100 : bin * 10 + 9);
}

std::string ScoreDistributionChart(const ScoreDistribution& scores) {
  constexpr int kDistributionBins = ScoreDistribution::kBins;
  const int64_t* counts = scores.counts;
  // Returning here also protects the divisions below: with at least one score counted by Add, the
  // fullest bin holds at least 1.
  if (scores.numeric == 0) return std::string();
  // The fullest bin sets the scale and its bar fills the height of the plot; the other bars are
  // drawn in proportion to it and not to the number of learners.
  const int64_t most = *std::max_element(counts, counts + kDistributionBins);
  // With ten bins, 408 / 10 = 40.8 units for each, of which the bar leaves two free on either
  // side.
  const double bar_width = kPlotWidth / kDistributionBins;
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"score-distribution\" "
      "width=\"" +
      Number(kChartWidth) + "\" height=\"" + Number(kChartHeight) + "\" viewBox=\"0 0 " +
      Number(kChartWidth) + ' ' + Number(kChartHeight) +
      "\" role=\"img\" aria-label=\"Bar chart of the learners by their latest score, in ten "
      "ranges; the table after it gives the figures\">\n";
  svg += PlotAxes();
  // Two ticks are enough for the scale: 0 at the bottom, y = 172, and the largest count at the
  // top, y = 16.
  for (int64_t value : {int64_t{0}, most}) {
    const double y =
        kPlotBottom - kPlotHeight * static_cast<double>(value) / static_cast<double>(most);
    svg += "<text class=\"tick\" x=\"" + Number(kChartLeft - 4) + "\" y=\"" + Number(y + 4) +
           "\" font-size=\"11\" fill=\"#222\" text-anchor=\"end\">" + std::to_string(value) +
           "</text>\n";
  }
  for (int bin = 0; bin < kDistributionBins; ++bin) {
    // The plain hyphen goes into data-range, and the en dash, as its UTF-8 bytes, into the text
    // that people read. Neither needs escaping.
    const std::string range = ScoreDistribution::Range(bin, "-");
    const std::string label = ScoreDistribution::Range(bin, "\xE2\x80\x93");
    // Where the fullest bin has 4 learners, a bin with 3 gets a bar of 156 * 3 / 4 = 117 units. As
    // a rect is placed by its top edge, that bar starts at y = 172 - 117 = 55.
    const double height =
        kPlotHeight * static_cast<double>(counts[bin]) / static_cast<double>(most);
    const double x = kChartLeft + bar_width * bin;
    svg += "<rect class=\"bar\" x=\"" + Number(x + 2) + "\" y=\"" + Number(kPlotBottom - height) +
           "\" width=\"" + Number(bar_width - 4) + "\" height=\"" + Number(height) +
           "\" fill=\"#36c\" data-range=\"" + range + "\" data-count=\"" +
           std::to_string(counts[bin]) + "\"><title>" + label + ": " + std::to_string(counts[bin]) +
           "</title></rect>\n";
    // An empty bin gets no figure, as a 0 would sit on the axis; its range is still labelled
    // below, so the ranges stay complete.
    if (counts[bin] > 0) {
      svg += "<text x=\"" + Number(x + bar_width / 2) + "\" y=\"" +
             Number(kPlotBottom - height - 3) +
             "\" font-size=\"10\" fill=\"#222\" text-anchor=\"middle\">" +
             std::to_string(counts[bin]) + "</text>\n";
    }
    svg += "<text class=\"range\" x=\"" + Number(x + bar_width / 2) + "\" y=\"" +
           Number(kPlotBottom + 14) + "\" font-size=\"9\" fill=\"#222\" text-anchor=\"middle\">" +
           label + "</text>\n";
  }
  svg += AxisTitle("Latest score", false) + AxisTitle("Learners", true);
  svg += "</svg>\n";
  return svg;
}

namespace {

std::string StatusCell(const std::optional<std::string>& status,
                       const std::optional<std::string>& exit = std::nullopt) {
  // With neither value the cell is empty; with one of them the other is passed on as an empty
  // string, and StatusReport words the result.
  if (!status && !exit) return std::string();
  return HtmlEscape(StatusReport(status.value_or(""), exit.value_or("")));
}

// The zone is part of the text, since cells with it stand under headings that do not name one.
std::string AccessText(const std::optional<int64_t>& ms) {
  return ms ? UtcTimeText(*ms) + " UTC" : std::string();
}

std::string ResultsHref(std::string_view student, std::string_view lesson) {
  return "/results" + PairQuery(student, lesson);
}

std::string AttemptResultsHref(std::string_view student, std::string_view lesson, int attempt) {
  return ResultsHref(student, lesson) + "&amp;attempt=" + std::to_string(attempt);
}

// Leads to the log of the attempt's exchanges, whereas AttemptResultsHref leads to its results;
// the paths are easily confused.
std::string AttemptHref(std::string_view student, std::string_view lesson, int attempt) {
  return "/attempt" + PairQuery(student, lesson) + "&amp;attempt=" + std::to_string(attempt);
}

// `href` with the query parameter name=value after it.
std::string WithParameter(const std::string& href, std::string_view name, size_t value) {
  // Adds the parameter without looking for one of the same name, so `href` must not hold it yet.
  // `name` is not encoded and has to be a plain word. The "&amp;" fits the hrefs of this file,
  // which are HTML already.
  return href + (href.find('?') == std::string::npos ? "?" : "&amp;") + std::string(name) + '=' +
         std::to_string(value);
}

// `href` with the page numbers of the other lists of its page that are not on their
// first page, so that a link that turns one list leaves the others where they are.
std::string WithPages(std::string href,
                      std::initializer_list<std::pair<std::string_view, const PageSlice*>> lists) {
  for (const auto& [name, slice] : lists) {
    // The first page is what Slice falls back to without a parameter, so leaving it out keeps
    // links short. With the lessons on page 3, the students' links start from "/?lessons=3", and
    // PageLinks adds "&amp;students=2" to that. The list that the links turn must not be among
    // `lists`, or its parameter would appear twice.
    if (slice->page > 1) href = WithParameter(href, name, slice->page);
  }
  return href;
}

// "Page P of N" with links to the pages before and after, whose number goes in the
// query parameter `name` after `href`; `what` names the list for the links.
std::string PageLinks(const PageSlice& slice, const std::string& href,
                      std::string_view name = "page", std::string_view what = "") {
  // A list that fits on one page gets no navigation. The page count comes from SetTotal, which
  // must have run before the page is rendered.
  if (slice.pages <= 1) return std::string();
  const std::string list = what.empty() ? std::string() : " of " + std::string(what);
  std::string out = "<nav class=\"pages\" aria-label=\"pages" + HtmlEscape(list) + "\">";
  if (slice.page > 1) {
    // The visible word is just "previous" or "next"; the hidden part says which list it turns,
    // since some pages hold several such pairs and each is repeated above and below its table.
    out += LinkSaying(WithParameter(href, name, slice.page - 1), "previous", "page" + list) + ' ';
  }
  out += "page " + std::to_string(slice.page) + " of " + std::to_string(slice.pages);
  if (slice.page < slice.pages) {
    out += ' ' + LinkSaying(WithParameter(href, name, slice.page + 1), "next", "page" + list);
  }
  return out + "</nav>\n";
}

// Reads the wanted page and works out the first row: page 3 with 50 rows a page gives offset 100.
// The number is not checked against the last page, because the total becomes known only with the
// query that uses this offset.
PageSlice Slice(const PageQuery& query, size_t per_page, const std::string& name = "page") {
  PageSlice slice;
  if (const std::string* page = QueryValue(query, name)) {
    size_t number = 0;
    auto [end, error] = std::from_chars(page->data(), page->data() + page->size(), number);
    // from_chars stops at the first character that does not fit, so the end must be compared as
    // well: "2x" would otherwise pass as 2. That, a 0, a sign or a number too large for size_t
    // leaves the page as PageSlice starts it.
    if (error == std::errc() && end == page->data() + page->size() && number > 0) {
      slice.page = number;
    }
  }
  slice.offset = (slice.page - 1) * per_page;
  return slice;
}

void SetTotal(PageSlice& slice, int64_t total, size_t per_page) {
  slice.total = total;
  // Rounds up: 101 rows at 50 a page give 3 pages and 100 give 2. An empty list still counts as
  // one page, which makes PageLinks return nothing for it.
  slice.pages = std::max<size_t>(1, (static_cast<size_t>(total) + per_page - 1) / per_page);
}

std::string Pre(std::string_view text) { return "<pre>" + HtmlEscapeLines(text) + "</pre>"; }

// A box that scrolls when its text is long: named, and reachable by keyboard.
// `long_lines` lets the box take more of the page's width (a URL, a command).
std::string ScrollBox(std::string_view text, std::string_view name, bool long_lines = false) {
  // The style limits the height of class "box" and lets it scroll. The tabindex is what allows
  // scrolling it with the keys, and a focusable region needs a name, so `name` should tell the
  // boxes of a page apart, as "request 12" and "reply 12" do.
  return std::string("<pre class=\"box") + (long_lines ? " long" : "") +
         "\" tabindex=\"0\" role=\"region\" aria-label=\"" + HtmlEscape(name) + "\">" +
         HtmlEscapeLines(text) + "</pre>";
}

// Opens a span that it does not close: whoever uses it must add "</span>" after the words. It is
// markup, so it must not go through HtmlEscape.
constexpr char kFailedMark[] = "<span class=\"mark\">&#x2717; ";

// The mark of an attempt with failed exchanges, linked to its log; empty without.
std::string FailureMark(const AttemptResult& attempt, const std::string& log_href) {
  // The empty result is a signal that callers use: the lesson report then puts a plain log link in
  // the cell, and the results page leaves out the separator.
  if (attempt.failed_exchanges == 0) return std::string();
  const std::string count = std::to_string(attempt.failed_exchanges);
  return std::string(kFailedMark) + "<a href=\"" + log_href + "\">" + count + " failed exchange" +
         (attempt.failed_exchanges == 1 ? "" : "s") + "<span class=\"vh\"> in attempt " +
         std::to_string(attempt.attempt) + "</span></a></span>";
}

std::string Percent(int64_t part, int64_t whole) {
  // Of nothing there is no share, and 0 % would say that somebody failed; the empty text also
  // avoids dividing by zero. 2 of 3 gives 66.67 and so "67 %".
  if (whole == 0) return "";
  return std::to_string(static_cast<int>(std::lround(100.0 * part / whole))) + " %";
}

// A mean or a median can lie between two whole units, so it is rounded to the nearest one before
// it is formatted like a single time.
std::string TimeFigure(const std::optional<double>& hundredths) {
  return hundredths ? FormatAiccTime(static_cast<int64_t>(std::llround(*hundredths))) : "";
}

}  // namespace

std::string RenderIndex(const IndexLists& lists) {
  std::string body = "<h1>Students and lessons</h1>\n<h2>Students</h2>\n";
  // The page holds two lists that turn independently. The links of one carry the page number of
  // the other, so going on in the students does not throw the lessons back to their start.
  const std::string student_href = WithPages("/", {{"lessons", &lists.lesson_slice}});
  body += PageLinks(lists.student_slice, student_href, "students", "students");
  Table student_table("Students, with the lessons they took",
                      {"Student", "~Name", "Lessons taken", "Results in", "Last activity"});
  for (const StudentListing& item : lists.students) {
    std::string lessons;
    for (const std::string& lesson : item.lessons) {
      if (!lessons.empty()) lessons += ", ";
      lessons +=
          LinkSaying(ResultsHref(item.student.id, lesson), lesson, "results of " + item.student.id);
    }
    // The listing may name fewer lessons than the student took. With 12 taken and 10 named, the
    // cell ends in "and 2 more", which links to the student's own page, where the full list is.
    if (item.lessons_taken > static_cast<int64_t>(item.lessons.size())) {
      lessons += ", " + LinkSaying(StudentHref(item.student.id),
                                   "and " +
                                       std::to_string(item.lessons_taken -
                                                      static_cast<int64_t>(item.lessons.size())) +
                                       " more",
                                   "lessons of " + item.student.id);
    }
    student_table.Row({LinkSaying(StudentHref(item.student.id), item.student.id, "lessons taken"),
                       HtmlEscape(item.student.name), std::to_string(item.lessons_taken), lessons,
                       AccessText(item.last_access)});
  }
  body += student_table.Html("No students yet.");
  body += PageLinks(lists.student_slice, student_href, "students", "students");
  body += "<h2>Lessons</h2>\n";
  // The mirror image of the students' links above: here the students' page number is carried
  // along.
  const std::string lesson_href = WithPages("/", {{"students", &lists.student_slice}});
  body += PageLinks(lists.lesson_slice, lesson_href, "lessons", "lessons");
  Table lesson_table("Lessons",
                     {"Lesson", "~Course", "Mastery score", "Students", "Last activity"});
  for (const LessonListing& item : lists.lessons) {
    const Lesson& lesson = item.lesson;
    lesson_table.Row({LinkSaying(LessonHref(lesson.id), lesson.id, "lesson report"),
                      HtmlEscape(lesson.course),
                      lesson.mastery_score ? std::to_string(*lesson.mastery_score) : "",
                      std::to_string(item.students), AccessText(item.last_access)});
  }
  body += lesson_table.Html("No lessons yet.");
  body += PageLinks(lists.lesson_slice, lesson_href, "lessons", "lessons");
  return Document("Students and lessons", body);
}

// Shows one page of the lessons that the student took. The name and the id come raw and are
// escaped where they are written; the table's caption and the document's title are passed raw, as
// Table and Document escape those themselves.
std::string RenderStudent(const Student& student, const std::vector<TakenLesson>& taken,
                          const PageSlice& slice) {
  std::string body = "<h1>Lessons of " + HtmlEscape(student.name) + "</h1>\n<dl>\n";
  Term(body, "Student", HtmlEscape(student.id));
  body += "</dl>\n<h2>Lessons</h2>\n";
  const std::string href = StudentHref(student.id);
  body += PageLinks(slice, href, "page", "lessons");
  Table table("Lessons taken by " + student.id,
              {"Lesson", "Attempts", "Failed exchanges", "Status", "Score", "Last activity"});
  for (const TakenLesson& item : taken) {
    std::string failures;
    // The mark says in how many attempts something failed and not how many exchanges did, for
    // example "in 2 of 5 attempts". The same condition gives the row its "failed" class further
    // down, so the tint and the words go together.
    if (item.attempts_with_failures > 0) {
      failures = std::string(kFailedMark) + "in " + std::to_string(item.attempts_with_failures) +
                 " of " + std::to_string(item.attempts) + " attempts</span>";
    }
    table.Row({LinkSaying(ResultsHref(item.student_id, item.lesson_id), item.lesson_id,
                          "results of " + student.id),
               std::to_string(item.attempts), failures, StatusCell(item.lesson_status),
               Escaped(item.score), AccessText(item.last_access)},
              item.attempts_with_failures > 0 ? "failed" : "");
  }
  body += table.Html("No lessons taken yet.");
  body += PageLinks(slice, href, "page", "lessons");
  return Document("Lessons of " + student.name, body);
}

namespace {

// The lesson, and the figures of its learners' results, with the link to the CSV report.
void LessonFigures(std::string& body, const Lesson& lesson, const LessonSummary& summary) {
  // Opens the <dl> that the Term calls below fill, and closes it before the download link.
  body += "<h1>Lesson report: " + HtmlEscape(lesson.id) + "</h1>\n<dl>\n";
  Term(body, "Lesson", HtmlEscape(lesson.id));
  Term(body, "Course", HtmlEscape(lesson.course));
  Term(body, "Mastery score",
       lesson.mastery_score ? std::to_string(*lesson.mastery_score) : "none");
  Term(body, "Learners", std::to_string(summary.learners) + " with an attempt");
  std::string attempts = std::to_string(summary.attempts);
  if (summary.attempts_with_failures > 0) {
    attempts += ", " + std::string(kFailedMark) + std::to_string(summary.attempts_with_failures) +
                " with failed exchanges</span>";
  }
  Term(body, "Attempts", attempts);
  // The rate is of the learners counted in `judged`, which need not be all who have an attempt;
  // with none the value stays empty. The words depend on whether the lesson has a mastery score:
  // "78 % (7 of 9 learners reached the mastery score 80 with their latest result)", or "passed"
  // without one.
  std::string pass_rate;
  if (summary.judged > 0) {
    pass_rate =
        Percent(summary.passed, summary.judged) + " (" + std::to_string(summary.passed) + " of " +
        std::to_string(summary.judged) + " learners " +
        (lesson.mastery_score ? "reached the mastery score " + std::to_string(*lesson.mastery_score)
                              : std::string("passed")) +
        " with their latest result)";
  }
  Term(body, "Pass rate", pass_rate);
  // Made once for the mean and the median and added only where there is a figure, so that a
  // missing mean leaves the value empty and not a lone remark about 0 learners.
  const std::string of_scores =
      " (latest score of " + std::to_string(summary.scored) + " learners)";
  Term(body, "Mean score",
       summary.mean_score ? Figure(*summary.mean_score) + of_scores : std::string());
  Term(body, "Median score",
       summary.median_score ? Figure(*summary.median_score) + of_scores : std::string());
  const std::string of_times = " (" + std::to_string(summary.timed) + " attempts)";
  Term(body, "Mean time", summary.mean_time ? TimeFigure(summary.mean_time) + of_times : "");
  Term(body, "Median time", summary.median_time ? TimeFigure(summary.median_time) + of_times : "");
  // The download attribute carries no name here, so the browser takes the one from the
  // Content-Disposition header that goes with the CSV.
  body += "</dl>\n<p><a href=\"/lesson.csv?id=" + FormEncode(lesson.id) +
          "\" download>"
          "Download the lesson report as CSV</a></p>\n";
}

// One page of the lesson's attempts, each with its student, state, result and log.
void LessonAttempts(std::string& body, const LessonReport& report) {
  // This list uses the plain parameter "page"; the other three lists of the report have names of
  // their own, which the links built here carry along.
  const Lesson& lesson = report.lesson;
  body += "<h2>Attempts</h2>\n";
  const std::string href =
      WithPages(LessonHref(lesson.id), {{"learners", &report.without_slice},
                                        {"objectives", &report.objective_slice},
                                        {"questions", &report.question_slice}});
  body += PageLinks(report.slice, href, "page", "attempts");
  Table table("Every attempt in " + lesson.id,
              {"Student", "~Name", "Attempt", "State", "Status", "Score", "Time", "First access",
               "Last access", "Exchanges"});
  for (const LessonAttempt& row : report.attempts) {
    const AttemptResult& attempt = row.result;
    const std::string n = std::to_string(attempt.attempt);
    const std::string log = AttemptHref(row.student_id, lesson.id, attempt.attempt);
    // A failure mark already links to the log, so the plain link is needed only where there is no
    // mark, and the cell leads to the log either way.
    std::string exchanges = FailureMark(attempt, log);
    if (exchanges.empty()) exchanges = LinkSaying(log, "log", "of exchanges, attempt " + n);
    table.Row({LinkSaying(ResultsHref(row.student_id, lesson.id), row.student_id,
                          "results in " + lesson.id),
               HtmlEscape(row.student_name),
               LinkSaying(AttemptResultsHref(row.student_id, lesson.id, attempt.attempt), n,
                          "results of this attempt"),
               AttemptStateText(attempt), StatusCell(attempt.lesson_status, attempt.lesson_exit),
               Escaped(attempt.score), TimeText(attempt.time), AccessText(attempt.first_access),
               AccessText(attempt.last_access), exchanges},
              attempt.failed_exchanges > 0 ? "failed" : "");
  }
  body += table.Html("No student has taken this lesson yet.");
  body += PageLinks(report.slice, href, "page", "attempts");
}

// One page of the learners who have not taken the lesson.
void LessonWithoutAttempt(std::string& body, const LessonReport& report) {
  const Lesson& lesson = report.lesson;
  body += "<h2>Learners without an attempt</h2>\n";
  // Carries the pages of the three other lists, the attempts' under "page". A list added to the
  // report has to be added to each of these WithPages calls, or turning one list would reset the
  // new one.
  const std::string without_href =
      WithPages(LessonHref(lesson.id), {{"page", &report.slice},
                                        {"objectives", &report.objective_slice},
                                        {"questions", &report.question_slice}});
  body += PageLinks(report.without_slice, without_href, "learners", "learners without an attempt");
  Table without("Learners without an attempt in " + lesson.id, {"Student", "~Name"});
  for (const Student& student : report.without_attempt) {
    without.Row({LinkSaying(StudentHref(student.id), student.id, "lessons taken"),
                 HtmlEscape(student.name)});
  }
  body += without.Html("Every learner has taken this lesson.");
  body += PageLinks(report.without_slice, without_href, "learners", "learners without an attempt");
}

// One page of the objectives, with the share of learners who passed each.
void LessonObjectives(std::string& body, const LessonReport& report) {
  body += "<h2>Objectives</h2>\n";
  const std::string objective_href =
      WithPages(LessonHref(report.lesson.id), {{"page", &report.slice},
                                               {"learners", &report.without_slice},
                                               {"questions", &report.question_slice}});
  body += PageLinks(report.objective_slice, objective_href, "objectives", "objectives");
  Table objectives("Share of learners who passed each objective (latest report of each)",
                   {"~Objective", "Learners", "Passed", "Share passed"});
  // The share is of the learners who reported this objective and not of all who took the lesson,
  // so two objectives can have shares of different totals.
  for (const ObjectiveResult& objective : report.objectives) {
    objectives.Row({HtmlEscape(objective.objective), std::to_string(objective.learners),
                    std::to_string(objective.passed),
                    Percent(objective.passed, objective.learners)});
  }
  body += objectives.Html("No objectives reported yet.");
  body += PageLinks(report.objective_slice, objective_href, "objectives", "objectives");
}

// The answers given to the questions of the page, the most given first, each with its
// share of its question's answers; nothing when there are none.
void LessonAnswers(std::string& body, const LessonReport& report) {
  if (report.answers.empty()) return;
  Table answers("The answers given to each question, the most given first",
                {"~Question", "~Answer", "Times given", "Share of the answers", "Marked correct"});
  // Looks up the number of answers to each question of the page, against which an answer's share
  // is taken. It works because ServeLessonPage reads questions and answers with the same offset
  // and row count. For an id that is not among them the map gives 0, and Percent then returns an
  // empty text.
  std::map<std::string, int64_t> answers_of;
  for (const QuestionResult& question : report.questions) {
    answers_of[question.interaction_id] = question.answers;
  }
  for (const AnswerCount& answer : report.answers) {
    // The last column sums up how often this answer was marked correct: 5 of 5 gives "yes", 0 of 5
    // "no", and 3 of 5 "3 times", as the same answer can be judged differently from one record to
    // another.
    answers.Row({HtmlEscape(answer.interaction_id), HtmlEscape(answer.response),
                 std::to_string(answer.count),
                 Percent(answer.count, answers_of[answer.interaction_id]),
                 answer.correct == answer.count ? "yes"
                 : answer.correct == 0          ? "no"
                                                : std::to_string(answer.correct) + " times"});
  }
  // The text for an empty table is never shown, because the function returned above when there
  // were no answers.
  body += answers.Html("");
}

// One page of the questions, each with its count of answers and share correct, then the
// answers given to them.
void LessonQuestions(std::string& body, const LessonReport& report) {
  body +=
      "<h2>Questions</h2>\n<p>Records that a resent request brought again are counted "
      "once.</p>\n";
  const std::string question_href =
      WithPages(LessonHref(report.lesson.id), {{"page", &report.slice},
                                               {"learners", &report.without_slice},
                                               {"objectives", &report.objective_slice}});
  body += PageLinks(report.question_slice, question_href, "questions", "questions");
  Table questions("Answers and share correct of each question",
                  {"~Question", "Answers", "Correct", "Share correct", "Learners"});
  for (const QuestionResult& question : report.questions) {
    // A question without answers gets a bar of no width, and the test avoids dividing by zero; the
    // text beside it is then empty, as Percent returns nothing for it.
    const double share = question.answers == 0 ? 0 : 100.0 * question.correct / question.answers;
    // The bar is half a pixel wide for each percent, so 80 % gives 40.0px and a full bar 50px. It
    // is hidden from screen readers because the figure follows as text. Its style attribute is
    // allowed by the inline part of the security policy.
    questions.Row({HtmlEscape(question.interaction_id), std::to_string(question.answers),
                   std::to_string(question.correct),
                   "<span class=\"share\" aria-hidden=\"true\" style=\"width:" + Number(share / 2) +
                       "px\"></span> " + Percent(question.correct, question.answers),
                   std::to_string(question.learners)});
  }
  body += questions.Html("No interactions yet.");
  // The answers belong to the questions of this page, so they come before the second set of links,
  // which turns both tables at once.
  LessonAnswers(body, report);
  body += PageLinks(report.question_slice, question_href, "questions", "questions");
}

// The chart of the learners' latest scores and its figures as a table.
void LessonScores(std::string& body, const ScoreDistribution& latest_scores) {
  body += "<h2>Score distribution</h2>\n";
  std::string chart = ScoreDistributionChart(latest_scores);
  // ScoreDistributionChart returns nothing when no score was a number; the table of figures is
  // then left out too, as it would hold just zeros.
  if (chart.empty()) {
    body += "<p class=\"empty\">No scores yet.</p>\n";
    return;
  }
  body += chart;
  Table figures("Learners by their latest score (the figures of the chart)", {"Score", "Learners"});
  for (int bin = 0; bin < ScoreDistribution::kBins; ++bin) {
    // The range goes in unescaped on purpose: it is made of digits and a UTF-8 en dash, which
    // HtmlEscape would take apart byte by byte.
    figures.Row(
        {ScoreDistribution::Range(bin, "\xE2\x80\x93"), std::to_string(latest_scores.counts[bin])});
  }
  body += figures.Html("");
}

}  // namespace

// Each helper appends its section to the same body, so the order of these calls is the order on
// the page. The totals of the four slices must be set beforehand, since the helpers read the page
// counts from them.
std::string RenderLesson(const LessonReport& report) {
  std::string body;
  LessonFigures(body, report.lesson, report.summary);
  LessonAttempts(body, report);
  LessonWithoutAttempt(body, report);
  LessonObjectives(body, report);
  LessonQuestions(body, report);
  LessonScores(body, report.latest_scores);
  return Document("Lesson report: " + report.lesson.id, body);
}

namespace {

// The learner's standing in the lesson: who, which lesson, and the latest results.
void ResultsSummary(std::string& body, const CmiRecord& record) {
  // Writes a complete <dl>. A missing mastery score is spelled out as "none", while a missing
  // status, score or time leaves its value empty.
  const std::string& student_id = record.student.id;
  const std::string& lesson_id = record.lesson.id;
  body += "<h1>Results of " + HtmlEscape(record.student.name) + " in " + HtmlEscape(lesson_id) +
          "</h1>\n<dl>\n";
  Term(body, "Student", LinkSaying(StudentHref(student_id), student_id, "lessons taken"));
  Term(body, "Lesson", LinkSaying(LessonHref(lesson_id), lesson_id, "lesson report"));
  Term(body, "Course", HtmlEscape(record.lesson.course));
  Term(body, "Mastery score",
       record.lesson.mastery_score ? std::to_string(*record.lesson.mastery_score) : "none");
  Term(body, "Latest status", StatusCell(record.lesson_status));
  Term(body, "Latest score", Escaped(record.score));
  Term(body, "Total time", TimeText(record.total_time));
  body += "</dl>\n";
}

// Every attempt in a row, the one shown marked, the others linked.
void ResultsAttempts(std::string& body, const CmiRecord& record, const AttemptDetail* shown) {
  // `shown` may be null when the learner has no attempt; it is tested before its number is
  // compared.
  const std::string& student_id = record.student.id;
  const std::string& lesson_id = record.lesson.id;
  body += "<h2>Attempts</h2>\n";
  Table attempts(
      "Every attempt of " + student_id + " in " + lesson_id,
      {"Attempt", "State", "Status", "Score", "Time", "First access", "Last access", "Exchanges"});
  for (const AttemptResult& attempt : record.attempts) {
    const std::string n = std::to_string(attempt.attempt);
    const std::string log = AttemptHref(student_id, lesson_id, attempt.attempt);
    std::string exchanges = FailureMark(attempt, log);
    // Here the log link is written in any case, so a row with failures has two links to the same
    // log, joined by "; ", and the other rows have one.
    if (!exchanges.empty()) exchanges += "; ";
    exchanges += LinkSaying(log, "log", "of the exchanges of attempt " + n);
    const bool current = shown != nullptr && shown->result.attempt == attempt.attempt;
    std::string number =
        current ? "<strong>" + n + " (shown)</strong>"
                : LinkSaying(AttemptResultsHref(student_id, lesson_id, attempt.attempt), n,
                             "show attempt " + n);
    attempts.Row(
        {number, AttemptStateText(attempt), StatusCell(attempt.lesson_status, attempt.lesson_exit),
         Escaped(attempt.score), TimeText(attempt.time), AccessText(attempt.first_access),
         AccessText(attempt.last_access), exchanges},
        attempt.failed_exchanges > 0 ? "failed" : "");
  }
  body += attempts.Html("No attempts yet.");
}

// The heading of the attempt shown, the links to the others and its own results.
void ShownAttemptHead(std::string& body, const CmiRecord& record, const AttemptDetail& shown) {
  const std::string& student_id = record.student.id;
  const std::string& lesson_id = record.lesson.id;
  const AttemptResult& result = shown.result;
  const std::string n = std::to_string(result.attempt);
  // Takes the last entry as the latest attempt, so the attempts must come in ascending order.
  // ServeResultsPage relies on the same order when it picks the attempt to show by default.
  const bool latest = !record.attempts.empty() && record.attempts.back().attempt == result.attempt;
  body += "<h2 id=\"attempt\">Attempt " + n + (latest ? " (the latest)" : "") + "</h2>\n";
  body += "<nav class=\"attempts\" aria-label=\"attempts\">Show attempt:";
  for (const AttemptResult& attempt : record.attempts) {
    const std::string k = std::to_string(attempt.attempt);
    body += ' ';
    body += attempt.attempt == result.attempt
                ? "<strong aria-current=\"page\">" + k + "</strong>"
                : LinkSaying(AttemptResultsHref(student_id, lesson_id, attempt.attempt), k,
                             "show attempt " + k);
  }
  body += "</nav>\n<dl>\n";
  Term(body, "State", HtmlEscape(AttemptStateText(result)));
  Term(body, "Status", StatusCell(result.lesson_status, result.lesson_exit));
  Term(body, "Score", Escaped(result.score));
  Term(body, "Time", TimeText(result.time));
  Term(body, "Location", Escaped(shown.lesson_location));
  // Failures are worth a line of their own here; without them the term is left out, and the log
  // can still be reached from the table above.
  if (result.failed_exchanges > 0) {
    Term(body, "Exchanges",
         FailureMark(result, AttemptHref(student_id, lesson_id, result.attempt)));
  }
  body += "</dl>\n";
}

// `n` is the attempt's number as text, made once by RenderResults. The id, the status and the
// score of an objective may each be missing and then leave an empty cell.
void ShownObjectives(std::string& body, const AttemptDetail& shown, const std::string& n) {
  body += "<h3>Objectives of attempt " + n + "</h3>\n";
  Table objectives("Objectives that attempt " + n + " reported",
                   {"Number", "~Objective", "Status", "Score"});
  for (const StoredObjective& objective : shown.objectives) {
    objectives.Row({std::to_string(objective.number), Escaped(objective.id),
                    StatusCell(objective.status), Escaped(objective.score)});
  }
  body += objectives.Html("No objectives in this attempt.");
}

void ShownLessonData(std::string& body, const AttemptDetail& shown, const std::string& n) {
  body += "<h3>Lesson data of attempt " + n + "</h3>\n";
  // A view of the text held in `shown`, which avoids a copy; it stays empty when the attempt has
  // no lesson data.
  std::string_view lesson_data;
  if (shown.core_lesson) lesson_data = *shown.core_lesson;
  // The detail may hold only the start of the lesson data; core_lesson_bytes says how
  // long it is.
  const size_t lesson_data_bytes =
      std::max(static_cast<size_t>(shown.core_lesson_bytes), lesson_data.size());
  // Data of nothing but line ends counts as none, but only when the whole of it is at hand: if the
  // part that was loaded is blank and more follows, the part is shown together with the note on
  // its length.
  if (lesson_data.find_first_not_of("\r\n") == std::string_view::npos &&
      lesson_data_bytes == lesson_data.size()) {
    body += "<p class=\"empty\">No lesson data.</p>\n";
  } else {
    // The cut is made on the raw bytes before escaping, so the limit and the note below count
    // bytes of the data and not characters of markup, and no entity can be cut in half.
    body += Pre(lesson_data.substr(0, kMaxLessonDataShown)) + "\n";
    if (lesson_data_bytes > kMaxLessonDataShown) {
      body += "<p class=\"empty\">The first " + std::to_string(kMaxLessonDataShown) + " of " +
              std::to_string(lesson_data_bytes) + " bytes.</p>\n";
    }
  }
}

void ShownComments(std::string& body, const AttemptDetail& shown, const std::string& n) {
  body += "<h3>Comments of attempt " + n + "</h3>\n";
  if (shown.comments.empty()) {
    body += "<p class=\"empty\">No comments.</p>\n";
    return;
  }
  body += "<ol class=\"comments\">\n";
  // Two limits meet here: the list may have been loaded only in part, and no more than
  // kMaxCommentsShown are written. The total comes from comment_count, raised to the number shown
  // if that is larger, so the note can never say "The first 5 of 3".
  const size_t count = std::min(shown.comments.size(), kMaxCommentsShown);
  const int64_t total = std::max(shown.comment_count, static_cast<int64_t>(count));
  for (size_t i = 0; i < count; ++i) {
    CommentText comment = DecodeComment(shown.comments[i]);
    body += "<li>";
    if (comment.number)
      body += "<span class=\"empty\">(" + std::to_string(*comment.number) + ")</span> ";
    // Escaped first and given its <br> afterwards; the other way round the tags themselves would
    // be escaped and show as text.
    std::string text = HtmlEscapeLines(comment.text);
    // The search goes on from the place of the replacement. That ends, because the inserted "<br>"
    // holds no line feed, and two breaks in a row are both found.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
      text.replace(at, 1, "<br>");
    }
    body += text + "</li>\n";
  }
  body += "</ol>\n";
  if (static_cast<int64_t>(count) < total) {
    body += "<p class=\"empty\">The first " + std::to_string(count) + " of " +
            std::to_string(total) + " comments.</p>\n";
  }
}

// The page of the attempt's interactions, between links to the other pages.
void ShownInteractions(std::string& body, const CmiRecord& record, const AttemptDetail& shown,
                       const std::vector<InteractionRecord>& interactions, const PageSlice& slice) {
  const std::string n = std::to_string(shown.result.attempt);
  body += "<h3>Interactions of attempt " + n + "</h3>\n";
  // The counts are those of the attempt, so the sentence reads the same on each page of the list,
  // also on one that has no repeat in it.
  if (shown.repeat_count > 0) {
    body += "<p>" + std::to_string(shown.repeat_count) + " of the " +
            std::to_string(shown.interaction_count) +
            " records are repeats: the same as a record this attempt sent before, brought "
            "again by a request that was sent again. They are marked, and the lesson report "
            "counts them once.</p>\n";
  }
  const std::string href =
      AttemptResultsHref(record.student.id, record.lesson.id, shown.result.attempt);
  body += PageLinks(slice, href, "page", "interactions");
  // The page leaves out the record's course, student and lesson ids, which repeat what
  // the page is about (the CSV has them); further columns go together in one cell.
  Table table("Interactions of attempt " + n,
              {"#", "When", "~Question", "~Objective", "Type", "~Correct answer", "~Response",
               "Result", "Weight", "Latency", "~Other"});
  for (size_t r = 0; r < interactions.size(); ++r) {
    // The fields are taken by their position in kInteractionColumns: 3 and 4 are the date and
    // time, 5 the interaction's id, 6 the objective, 7 the type, 8 and 9 the correct and the given
    // response, 10 the result, 11 the weighting and 12 the latency. Positions 0 to 2 are the ids
    // that the page leaves out. A change of that array's order changes what these cells show.
    const auto& f = interactions[r].fields;
    std::string other;
    for (const auto& [name, value] : interactions[r].custom) {
      if (!other.empty()) other += "<br>";
      // A named column reads "name=value"; one past the end of the header has no name, and its
      // value stands alone without the equals sign.
      other += HtmlEscape(name.empty() ? "" : name + "=") + HtmlEscape(value);
    }
    // Numbers run on through the pages: with offset 50, the first row of the second page is 51.
    std::string number = std::to_string(slice.offset + r + 1);
    if (interactions[r].repeat) number += " <span class=\"mark\">repeat</span>";
    table.Row({number, HtmlEscape(f[3] + ' ' + f[4]), HtmlEscape(f[5]), HtmlEscape(f[6]),
               HtmlEscape(InteractionTypeText(f[7])), HtmlEscape(f[8]), HtmlEscape(f[9]),
               HtmlEscape(ResultText(f[10])), HtmlEscape(f[11]), HtmlEscape(f[12]), other},
              interactions[r].repeat ? "repeat" : "");
  }
  body += table.Html("No interactions in this attempt.");
  body += PageLinks(slice, href, "page", "interactions");
}

}  // namespace

std::string RenderResults(const CmiRecord& record, const AttemptDetail* shown,
                          const std::vector<InteractionRecord>& interactions,
                          const PageSlice& slice) {
  const std::string& student_id = record.student.id;
  const std::string& lesson_id = record.lesson.id;
  std::string body;
  ResultsSummary(body, record);
  ResultsAttempts(body, record, shown);

  // The chart takes in the scores of the whole record, while the sections after it deal with the
  // one attempt shown.
  body += "<h2>Score over attempts</h2>\n";
  std::string chart = ScoreChart(record.attempts, record.lesson.mastery_score);
  body += chart.empty() ? "<p class=\"empty\">No scores yet.</p>\n" : chart;

  // Without an attempt there is nothing for the sections below to read, so the page ends here with
  // a shorter title; the pointer is not null after this.
  if (shown == nullptr) {
    body += "<p class=\"empty\">No attempt to show.</p>\n";
    return Document("Results of " + record.student.name + " in " + lesson_id, body);
  }
  // Made once and handed to the sections, whose headings and captions repeat it.
  const std::string n = std::to_string(shown->result.attempt);
  ShownAttemptHead(body, record, *shown);
  ShownObjectives(body, *shown, n);
  ShownLessonData(body, *shown, n);
  ShownComments(body, *shown, n);
  ShownInteractions(body, record, *shown, interactions, slice);
  if (record.attempts.size() > 0) {
    // The link carries just the student and the lesson and no attempt, as the CSV covers the
    // attempts together, unlike the table above it.
    body += "<p><a href=\"/interactions.csv" + PairQuery(student_id, lesson_id) + "\" download=\"" +
            kCsvDownloadName + "\">Download the interactions of every attempt as CSV</a></p>\n";
  }
  return Document("Results of " + record.student.name + " in " + lesson_id + ", attempt " + n,
                  body);
}

// Shows one page of what an attempt's log holds. slice.total counts the exchanges, and `dropped`
// those that are gone, which the page mentions only when there are some.
std::string RenderAttemptLog(const AttemptLog& log) {
  const std::string n = std::to_string(log.attempt);
  std::string body = "<h1>Exchange log of " + HtmlEscape(log.student.name) + " in " +
                     HtmlEscape(log.lesson.id) + ", attempt " + n + "</h1>\n<dl>\n";
  Term(body, "Student", LinkSaying(StudentHref(log.student.id), log.student.id, "lessons taken"));
  Term(body, "Lesson", LinkSaying(LessonHref(log.lesson.id), log.lesson.id, "lesson report"));
  Term(body, "Results",
       "<a href=\"" + AttemptResultsHref(log.student.id, log.lesson.id, log.attempt) +
           "\">results of attempt " + n + "</a>");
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
  body += PageLinks(log.slice, href, "page", "exchanges");
  Table table("Exchanges of attempt " + n,
              {"#", "Time (UTC)", "Command", "Result", "Took", "~Request", "~Reply", "~Note"});
  for (size_t i = 0; i < log.exchanges.size(); ++i) {
    const ExchangeEntry& entry = log.exchanges[i];
    // Counts the exchanges that are listed, from 1 and on through the pages. The number also names
    // the two scrolling boxes of the row, which keeps their labels distinct.
    const std::string number = std::to_string(log.slice.offset + i + 1);
    // An exchange whose reply was not sent counts as failed even with error 0, because the lesson
    // got no answer.
    const bool failed = entry.error != 0 || entry.no_reply;
    std::string result;
    std::string reply;
    // Tested before the error code: whatever the code, the reader must learn first that the
    // request was carried out and the reply did not go out. The reply box then starts with a line
    // saying so, above the reply that was made.
    if (entry.no_reply) {
      result = std::string(kFailedMark) +
               "no reply:</span> the server carried the request out, then closed the "
               "connection without a reply";
      reply = "(no reply was sent; this one was made and dropped)\n";
    } else if (entry.error != 0) {
      result = std::string(kFailedMark) + "refused:</span> error " + std::to_string(entry.error) +
               ", " + HtmlEscape(entry.error_text);
    } else {
      result = "error 0, " + HtmlEscape(entry.error_text);
    }
    // The two lines are rebuilt from the entry's own members and put in front of the rest of the
    // reply. The text stays raw here, since ScrollBox escapes it.
    reply += "error=" + std::to_string(entry.error) + "\nerror_text=" + entry.error_text + "\n" +
             entry.reply;
    table.Row({number, HtmlEscape(UtcTimeText(entry.at_ms)), HtmlEscape(entry.command), result,
               std::to_string(entry.duration_ms) + " ms",
               entry.request.empty() ? "" : ScrollBox(entry.request, "request " + number),
               ScrollBox(reply, "reply " + number), HtmlEscape(entry.note)},
              failed ? "failed" : "");
  }
  body += table.Html("No exchanges logged for this attempt.");
  body += PageLinks(log.slice, href, "page", "exchanges");
  return Document("Exchange log of " + log.student.name + " in " + log.lesson.id + ", attempt " + n,
                  body);
}

namespace {

Page NotFound(std::string_view text) { return Problem(kStatusNotFound, "Not found", text); }

// A text in single quotes for a POSIX shell.
std::string ShellQuoted(std::string_view text) {
  // Between single quotes a POSIX shell takes everything literally except the quote itself. So a
  // quote closes the string, adds an escaped quote and opens the string again: it's becomes
  // 'it'\''s'. An empty text gives '', still one argument.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The page that a launch URL of "qvcmi launch" opens in a browser: the lesson runs in
// the host, not here. It shows the URL it was opened with, as launch printed it, and
// the qvhost command with it.
Page LaunchPage(Store* store, std::string_view segment, const PageQuery& query) {
  // The path's segment as the request sent it (percent-encoded), and the lesson id it
  // names.
  const std::string lesson_id = FormDecode(segment).value_or(std::string(segment));
  std::string server;
  // The page is also shown without a store or without the setting; the URL then starts at
  // "lesson/" with no server in front of it.
  if (store == nullptr || store->GetSetting("server_url", &server) != StoreStatus::kOk) {
    server.clear();
  }
  std::string url = server;
  // The server's address may be stored with or without its final slash. One is added if needed,
  // and the prefix loses its own first slash below, so exactly one slash joins them.
  if (!url.empty() && url.back() != '/') url += '/';
  // The segment goes in as the request sent it, still encoded; encoding the decoded id again could
  // spell it differently from the URL that was opened.
  url += std::string(kLaunchPrefix).substr(1) + std::string(segment);
  char separator = '?';
  for (const auto& [name, value] : query) {
    // The query holds decoded names and values, so they are encoded again. The '&' is a bare one,
    // unlike in the hrefs above, because ScrollBox escapes the finished URL.
    url += separator + FormEncode(name) + '=' + FormEncode(value);
    separator = '&';
  }
  // Both parameters are needed; if either is missing, the page says so but still shows the URL and
  // the command.
  const bool launched =
      QueryValue(query, "AICC_SID") != nullptr && QueryValue(query, "AICC_URL") != nullptr;
  std::string body = "<h1>Launch lesson " + HtmlEscape(lesson_id) + "</h1>\n";
  if (!launched) {
    body +=
        "<p>This address lacks the <code>AICC_SID</code> and <code>AICC_URL</code> that "
        "<code>qvcmi launch</code> puts in a launch URL: launch the lesson again and open "
        "the URL it prints.</p>\n";
  }
  // The URL is quoted for the shell first and escaped for HTML last, inside ScrollBox. The browser
  // undoes the outer layer, so what a reader copies is the quoted command; the other order would
  // leave entities in it.
  body +=
      "<p>The lesson runs in the host, not in the browser. Its launch URL, the address of "
      "this page:</p>\n" +
      ScrollBox(url, "launch URL", true) +
      "\n<p>The command that runs the lesson with it in qvhost (put the path of the "
      "lesson's script in place of <code>LESSON.qvs</code>):</p>\n" +
      ScrollBox("qvhost run LESSON.qvs --launch " + ShellQuoted(url), "qvhost command", true) +
      "\n<p>The lesson then talks to this server. Its results are in the " +
      LinkSaying(LessonHref(lesson_id), "lesson report", "of " + lesson_id) + ".</p>\n";
  return HtmlPage(kStatusOk, Document("Launch lesson " + lesson_id, body));
}

// Taking a vector lets the callers below write a row as a braced list that mixes literals and
// strings.
void LessonCsvRow(std::string& out, const std::vector<std::string>& cells) {
  AppendCsvLine(out, cells);
}

// A share in whole percent for a spreadsheet, empty of nothing.
std::string PercentFigure(int64_t part, int64_t whole) {
  // The same rounding as Percent but without the sign, so a spreadsheet reads a number: 2 of 3
  // gives "67". The unit is in the column's heading.
  return whole == 0 ? std::string()
                    : std::to_string(static_cast<int>(std::lround(100.0 * part / whole)));
}

std::string OptionalFigure(const std::optional<double>& value) {
  return value ? Figure(*value) : std::string();
}

// The lesson report as CSV, a chunk at a time, all in one snapshot of the database:
// the heading and every attempt, then every learner without one (each list read
// kLessonCsvChunk rows at a time on from the last row of the time before); then, each
// block after an empty line with a heading of its own, the lesson's figures, the
// objectives, the questions, their answers and the score distribution (the objectives
// and questions kLessonCsvChunk at a time).
class LessonCsvStream {
 public:
  // Keeps its own share of the store and its own copy of the lesson, because it goes on reading
  // after the function that made it has returned.
  LessonCsvStream(std::shared_ptr<Store> store, Lesson lesson)
      : store_(std::move(store)), lesson_(std::move(lesson)) {}
  ~LessonCsvStream() {
    // Covers a download that is given up halfway: the stream goes before its last stage, and the
    // read it began must still be ended. After Finish the flag is down and nothing is left to do.
    if (reading_) store_->EndRead();
  }
  // A copy would carry the same raised flag, and both would then end the one read.
  LessonCsvStream(const LessonCsvStream&) = delete;
  LessonCsvStream& operator=(const LessonCsvStream&) = delete;

  // Appends the next chunk to *chunk; false once everything was given, or when the
  // database failed (failed() then says so).
  bool Next(std::string* chunk) {
    // Does one stage's worth of work for each call. True does not promise new text: a lesson
    // without rows of some kind gives a chunk with nothing added, so the caller must go by the
    // result and not by the size.
    if (stage_ == Stage::kDone) return false;
    // The size on entry lets the last stage find out whether it wrote anything, since the chunk
    // may hold text already.
    const size_t before = chunk->size();
    if (!reading_) {
      // The flag is raised only after the read has begun, so when this fails, Finish does not end
      // a read that never started.
      if (store_->BeginRead() != StoreStatus::kOk) return Fail();
      reading_ = true;
      LessonCsvRow(*chunk, {"student_id", "name", "attempt", "state", "status", "exit", "score",
                            "time", "first_access_utc", "last_access_utc", "failed_exchanges"});
    }
    switch (stage_) {
      case Stage::kAttempts:
        return Attempts(chunk);
      case Stage::kWithout:
        return Without(chunk);
      case Stage::kSummary:
        return Summary(chunk);
      case Stage::kObjectives:
        return Objectives(chunk);
      case Stage::kQuestions:
        return Questions(chunk);
      case Stage::kDistribution:
        // On failure Distribution has already called Fail and written nothing. The second Finish
        // then changes nothing, and the size comparison gives false, as a failure must.
        Distribution(chunk);
        Finish();
        return chunk->size() > before;
      case Stage::kDone:
        break;
    }
    return false;
  }
  // Next returns false at the end and on failure alike; this tells them apart.
  bool failed() const { return failed_; }

 private:
  // In the order in which the blocks stand in the file; each stage sets the next one when its rows
  // have run out.
  enum class Stage { kAttempts, kWithout, kSummary, kObjectives, kQuestions, kDistribution, kDone };

  bool Attempts(std::string* chunk) {
    std::vector<LessonAttempt> rows;
    // Continues after the last row's key instead of counting rows from the start, so a late chunk
    // need not pass over the earlier ones.
    if (store_->ListLessonAttemptsAfter(lesson_.id, after_attempt_, kLessonCsvChunk, &rows) !=
        StoreStatus::kOk) {
      return Fail();
    }
    for (const LessonAttempt& row : rows) {
      const AttemptResult& a = row.result;
      // The exit is written as AiccExitWord gives it, or as it was recorded if that gives nothing;
      // a missing one becomes an empty cell.
      const std::string exit = a.lesson_exit.value_or("");
      LessonCsvRow(*chunk, {row.student_id, row.student_name, std::to_string(a.attempt),
                            AttemptStateText(a), StatusReport(a.lesson_status.value_or("")),
                            AiccExitWord(exit).value_or(exit), a.score.value_or(""),
                            TimeText(a.time), a.first_access ? UtcTimeText(*a.first_access) : "",
                            a.last_access ? UtcTimeText(*a.last_access) : "",
                            std::to_string(a.failed_exchanges)});
    }
    // Guarded because back() of an empty vector is undefined; an empty read comes up when the
    // number of attempts is an exact multiple of the chunk.
    if (!rows.empty()) after_attempt_ = {rows.back().student_id, rows.back().result.attempt};
    // Fewer rows than asked for means that the list has ended. A full chunk leaves the stage as it
    // is, at the cost of one more read that may bring nothing.
    if (rows.size() < kLessonCsvChunk) stage_ = Stage::kWithout;
    return true;
  }

  bool Without(std::string* chunk) {
    std::vector<Student> without;
    if (store_->ListStudentsWithoutAttemptAfter(lesson_.id, after_student_, kLessonCsvChunk,
                                                &without) != StoreStatus::kOk) {
      return Fail();
    }
    for (const Student& student : without) {
      // Eleven cells as under the heading written by Next, so that both lists share one set of
      // columns: the attempt's number is empty and the state says "no attempt".
      LessonCsvRow(*chunk,
                   {student.id, student.name, "", "no attempt", "", "", "", "", "", "", ""});
    }
    if (!without.empty()) after_student_ = without.back().id;
    if (without.size() < kLessonCsvChunk) stage_ = Stage::kSummary;
    return true;
  }

  bool Summary(std::string* chunk) {
    LessonSummary summary;
    // One call gives the figures of the whole lesson, so this stage has no chunks. They come from
    // the same snapshot as the rows before, and so agree with them.
    if (store_->SummariseLesson(lesson_.id, lesson_.mastery_score, &summary) != StoreStatus::kOk) {
      return Fail();
    }
    *chunk += "\r\n";
    LessonCsvRow(*chunk, {"figure", "value"});
    // The pass rate is taken of the judged learners, not of all: 7 passed of 9 judged gives 78
    // even when there are 12 learners.
    const std::vector<std::pair<std::string, std::string>> figures = {
        {"lesson", lesson_.id},
        {"course", lesson_.course},
        {"mastery_score", lesson_.mastery_score ? std::to_string(*lesson_.mastery_score) : ""},
        {"learners", std::to_string(summary.learners)},
        {"attempts", std::to_string(summary.attempts)},
        {"attempts_with_failed_exchanges", std::to_string(summary.attempts_with_failures)},
        {"learners_passed", std::to_string(summary.passed)},
        {"pass_rate_percent", PercentFigure(summary.passed, summary.judged)},
        {"learners_with_a_score", std::to_string(summary.scored)},
        {"mean_score", OptionalFigure(summary.mean_score)},
        {"median_score", OptionalFigure(summary.median_score)},
        {"attempts_with_a_time", std::to_string(summary.timed)},
        {"mean_time", TimeFigure(summary.mean_time)},
        {"median_time", TimeFigure(summary.median_time)},
    };
    for (const auto& [name, value] : figures) LessonCsvRow(*chunk, {name, value});
    *chunk += "\r\n";
    // The heading of the next block is written here, once. Objectives may run several times or
    // find no rows, so it could not write the heading itself without a flag.
    LessonCsvRow(*chunk, {"objective", "learners", "passed", "share_passed_percent"});
    stage_ = Stage::kObjectives;
    return true;
  }

  bool Objectives(std::string* chunk) {
    std::vector<ObjectiveResult> objectives;
    int64_t total = 0;
    if (store_->ListObjectiveResults(lesson_.id, offset_, kLessonCsvChunk, &objectives, &total) !=
        StoreStatus::kOk) {
      return Fail();
    }
    for (const ObjectiveResult& objective : objectives) {
      LessonCsvRow(*chunk, {objective.objective, std::to_string(objective.learners),
                            std::to_string(objective.passed),
                            PercentFigure(objective.passed, objective.learners)});
    }
    offset_ += objectives.size();
    // The last chunk of the objectives sets the shared offset back to 0. Without that the
    // questions would start as many rows in as the lesson has objectives.
    if (objectives.size() < kLessonCsvChunk) {
      offset_ = 0;
      *chunk += "\r\n";
      LessonCsvRow(*chunk, {"question", "answer", "times_given", "share_of_answers_percent",
                            "marked_correct", "learners"});
      stage_ = Stage::kQuestions;
    }
    return true;
  }

  // Each question as a row of all its answers ("(all answers)"), then its answers.
  bool Questions(std::string* chunk) {
    std::vector<QuestionResult> questions;
    std::vector<AnswerCount> answers;
    int64_t total = 0;
    // Both calls get the same offset and count, and both count questions, so the answers that come
    // are those of the questions just read.
    if (store_->ListQuestionResults(lesson_.id, offset_, kLessonCsvChunk, &questions, &total) !=
            StoreStatus::kOk ||
        store_->ListAnswerCounts(lesson_.id, offset_, kLessonCsvChunk, &answers) !=
            StoreStatus::kOk) {
      return Fail();
    }
    // One index runs through the answers while the questions go by, which needs the answers
    // grouped in the order of the questions. With two answers to the first question and one to the
    // second, it goes from 0 to 2 and then to 3. An answer out of that order would stop it there.
    size_t a = 0;
    for (const QuestionResult& question : questions) {
      LessonCsvRow(*chunk,
                   {question.interaction_id, "(all answers)", std::to_string(question.answers),
                    "100", std::to_string(question.correct), std::to_string(question.learners)});
      // The answer rows leave the learners' column empty, since that figure belongs to the
      // question's own row.
      for (; a < answers.size() && answers[a].interaction_id == question.interaction_id; ++a) {
        LessonCsvRow(
            *chunk, {question.interaction_id, answers[a].response, std::to_string(answers[a].count),
                     PercentFigure(answers[a].count, question.answers),
                     std::to_string(answers[a].correct), ""});
      }
    }
    // Counts the questions read, not the rows written, because that is what the offset means to
    // both queries.
    offset_ += questions.size();
    if (questions.size() < kLessonCsvChunk) stage_ = Stage::kDistribution;
    return true;
  }

  void Distribution(std::string* chunk) {
    ScoreDistribution scores;
    // The scores are read before anything is appended, so a failure leaves the chunk as it was,
    // which Next depends on. They are counted one by one and not kept.
    if (store_->ForEachLatestScore(
            lesson_.id, [&](std::string_view score) { scores.Add(score); }) != StoreStatus::kOk) {
      Fail();
      return;
    }
    *chunk += "\r\n";
    LessonCsvRow(*chunk, {"latest_score", "learners"});
    for (int bin = 0; bin < ScoreDistribution::kBins; ++bin) {
      // "0 to 9" rather than "0-9", which a spreadsheet may read as a date.
      LessonCsvRow(*chunk,
                   {ScoreDistribution::Range(bin, " to "), std::to_string(scores.counts[bin])});
    }
  }

  void Finish() {
    // May be called again without effect, as the flag makes sure that EndRead matches one
    // BeginRead.
    stage_ = Stage::kDone;
    if (reading_) store_->EndRead();
    reading_ = false;
  }
  // Returns false so that a stage can leave with `return Fail()`. The read is ended at once and
  // later calls of Next stop at the first test.
  bool Fail() {
    failed_ = true;
    Finish();
    return false;
  }

  std::shared_ptr<Store> store_;
  Lesson lesson_;
  bool reading_ = false;
  Stage stage_ = Stage::kAttempts;
  bool failed_ = false;
  // The last row given of each list, and how many objectives or questions were.
  std::optional<LessonRowKey> after_attempt_;
  // No value means that the list starts from its beginning, which an empty string would not say as
  // clearly.
  std::optional<std::string> after_student_;
  // Shared by the objectives and the questions, one after the other.
  size_t offset_ = 0;
};

// What a page asks of its query before the database is opened.
struct PageRequest {
  // A view of the caller's query: the reference and the pointers last as long as that map. A null
  // pointer means that the query lacks the name.
  const PageQuery& query;
  const std::string* id;
  const std::string* student_id;
  const std::string* lesson_id;
  const std::string* attempt_text;
  // 0 when the query has no attempt or one that is not a whole number; attempt_text tells the two
  // cases apart.
  int attempt;
};

PageRequest ReadPageRequest(const PageQuery& query) {
  // The values stand in the order of the struct's members, so a new member has to be added in the
  // same place in both.
  PageRequest request{query,
                      QueryValue(query, "id"),
                      QueryValue(query, "student"),
                      QueryValue(query, "lesson"),
                      QueryValue(query, "attempt"),
                      0};
  if (const std::string* text = request.attempt_text) {
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), request.attempt);
    // For "3x" from_chars has already stored 3 when it stops at the x, so the number is set back
    // to 0 here; a number too large for an int ends the same way.
    if (error != std::errc() || end != text->data() + text->size()) request.attempt = 0;
  }
  return request;
}

// ServePage has checked that the student, the lesson and an attempt of at least 1 are given, so
// the pointers are used without a test.
Page ServeAttemptPage(std::unique_ptr<Store> store, const PageRequest& request) {
  AttemptLog log;
  log.attempt = request.attempt;
  StoreStatus status = store->FindStudent(*request.student_id, &log.student);
  // Each step runs only if the one before succeeded, and the status keeps the first failure. A
  // missing student, lesson or attempt therefore ends in the same answer.
  if (status == StoreStatus::kOk) status = store->FindLesson(*request.lesson_id, &log.lesson);
  log.slice = Slice(request.query, kExchangesPerPage);
  if (status == StoreStatus::kOk) {
    status = store->LoadExchanges(*request.student_id, *request.lesson_id, request.attempt,
                                  log.slice.offset, kExchangesPerPage, &log.exchanges,
                                  &log.slice.total, &log.dropped);
  }
  if (status == StoreStatus::kNotFound) return NotFound("There is no such attempt.");
  if (status != StoreStatus::kOk) return DatabaseProblem();
  // LoadExchanges has filled in the total; this adds the page count that the links need. The total
  // is passed by value, so giving a slice its own member is fine.
  SetTotal(log.slice, log.slice.total, kExchangesPerPage);
  // The record loaded for the page includes the password hash, which no page needs; it is dropped
  // before rendering starts.
  log.student.password_hash.reset();
  return HtmlPage(kStatusOk, RenderAttemptLog(log));
}

// A CSV download read from `stream` as it is sent: its heading and first rows go with
// the head, the rest as they are read.
template <typename Stream>
Page StreamedCsv(std::shared_ptr<Stream> stream, std::string download_name) {
  Page page{kStatusOk, kCsvType, std::string(), std::move(download_name), nullptr};
  // The first chunk is read before the Page is returned, while the status can still be chosen: a
  // database that fails here gives an error page and not a broken download. Its result can be
  // ignored, because a finished stream says so again on the next call.
  stream->Next(&page.body);
  if (stream->failed()) return DatabaseProblem();
  // The function holds a share of the stream, and the stream one of the store, so the open read
  // lives as long as the Page or a copy of this function does.
  page.more = [stream](std::string* chunk) { return stream->Next(chunk); };
  return page;
}

Page ServeInteractionsCsv(std::unique_ptr<Store> store, const PageRequest& request) {
  Student student;
  Lesson lesson;
  // The student and the lesson are looked up first so that a wrong id gives "Not found" and not a
  // CSV without records.
  StoreStatus status = store->FindStudent(*request.student_id, &student);
  if (status == StoreStatus::kOk) status = store->FindLesson(*request.lesson_id, &lesson);
  if (status == StoreStatus::kNotFound) return NotFound("There is no such student or lesson.");
  if (status != StoreStatus::kOk) return DatabaseProblem();
  return StreamedCsv(
      std::make_shared<InteractionsCsvStream>(std::shared_ptr<Store>(std::move(store)),
                                              *request.student_id, *request.lesson_id),
      kCsvDownloadName);
}

Page ServeResultsPage(std::unique_ptr<Store> store, const PageRequest& request) {
  const std::string& student_id = *request.student_id;
  const std::string& lesson_id = *request.lesson_id;
  // The record without the long parts of any attempt: those of the attempt shown
  // come on their own.
  CmiRecord record;
  StoreStatus status = store->LoadRecord(student_id, lesson_id, &record, false, {0, 0});
  if (status == StoreStatus::kNotFound) return NotFound("There is no such student or lesson.");
  if (status != StoreStatus::kOk) return DatabaseProblem();
  // The page shows the objectives of one attempt, which come with its detail. clear() alone would
  // keep the memory, hence the request to give it back.
  record.attempt_objectives.clear();
  record.attempt_objectives.shrink_to_fit();
  PageSlice slice = Slice(request.query, kInteractionsPerPage);
  std::vector<InteractionRecord> interactions;
  std::optional<AttemptDetail> shown;
  if (!record.attempts.empty()) {
    // Without a parameter the latest attempt is shown. A parameter that is not a number counts as
    // attempt 0 and is looked up like any other, instead of quietly showing the latest.
    const int wanted =
        request.attempt_text != nullptr ? request.attempt : record.attempts.back().attempt;
    // The detail is made first and then filled through its address; it stays unset for a learner
    // without attempts, which becomes the null pointer for RenderResults.
    shown.emplace();
    status = store->LoadAttempt(student_id, lesson_id, wanted, &*shown,
                                {kMaxCommentsShown, kMaxLessonDataShown});
    if (status == StoreStatus::kNotFound) return NotFound("There is no such attempt.");
    if (status != StoreStatus::kOk ||
        store->LoadAttemptInteractions(student_id, lesson_id, wanted, slice.offset,
                                       kInteractionsPerPage, &interactions,
                                       &slice.total) != StoreStatus::kOk) {
      return DatabaseProblem();
    }
  } else if (request.attempt_text != nullptr) {
    // An attempt was asked for by number though the learner has none; without the parameter the
    // page is shown with its "No attempts yet." texts.
    return NotFound("There is no such attempt.");
  }
  SetTotal(slice, slice.total, kInteractionsPerPage);
  record.student.password_hash.reset();
  return HtmlPage(kStatusOk, RenderResults(record, shown ? &*shown : nullptr, interactions, slice));
}

Page ServeLessonCsv(std::unique_ptr<Store> store, const PageRequest& request) {
  Lesson lesson;
  StoreStatus status = store->FindLesson(*request.id, &lesson);
  if (status == StoreStatus::kNotFound) return NotFound("There is no such lesson.");
  if (status != StoreStatus::kOk) return DatabaseProblem();
  // The lesson found above is handed to the stream, which needs its id for the queries and its
  // mastery score for the summary.
  return StreamedCsv(
      std::make_shared<LessonCsvStream>(std::shared_ptr<Store>(std::move(store)), lesson),
      "lesson" + std::string(kLessonCsvSuffix));
}

Page ServeLessonPage(std::unique_ptr<Store> store, const PageRequest& request) {
  const std::string& id = *request.id;
  const PageQuery& query = request.query;
  LessonReport report;
  StoreStatus status = store->FindLesson(id, &report.lesson);
  if (status == StoreStatus::kNotFound) return NotFound("There is no such lesson.");
  if (status != StoreStatus::kOk) return DatabaseProblem();
  // The four parameter names must be the same as in the links of LessonAttempts,
  // LessonWithoutAttempt, LessonQuestions and LessonObjectives; a name that differs would leave
  // that list on its first page.
  report.slice = Slice(query, kAttemptsPerPage);
  report.without_slice = Slice(query, kListRowsPerPage, "learners");
  report.question_slice = Slice(query, kListRowsPerPage, "questions");
  report.objective_slice = Slice(query, kListRowsPerPage, "objectives");
  // The calls are joined so that the first failure skips the rest. The lesson is known to exist by
  // now, so any status other than kOk counts as a database error.
  if (store->ListLessonAttempts(id, report.slice.offset, kAttemptsPerPage, &report.attempts,
                                &report.slice.total) != StoreStatus::kOk ||
      store->ListStudentsWithoutAttempt(id, report.without_slice.offset, kListRowsPerPage,
                                        &report.without_attempt,
                                        &report.without_slice.total) != StoreStatus::kOk ||
      store->ListQuestionResults(id, report.question_slice.offset, kListRowsPerPage,
                                 &report.questions,
                                 &report.question_slice.total) != StoreStatus::kOk ||
      store->ListAnswerCounts(id, report.question_slice.offset, kListRowsPerPage,
                              &report.answers) != StoreStatus::kOk ||
      store->ListObjectiveResults(id, report.objective_slice.offset, kListRowsPerPage,
                                  &report.objectives,
                                  &report.objective_slice.total) != StoreStatus::kOk ||
      store->SummariseLesson(id, report.lesson.mastery_score, &report.summary) !=
          StoreStatus::kOk ||
      store->ForEachLatestScore(id, [&](std::string_view score) {
        // Adds the scores straight to the report's counts, as the CSV does with the same class, so
        // both show the same distribution.
        report.latest_scores.Add(score);
      }) != StoreStatus::kOk) {
    return DatabaseProblem();
  }
  // Comes after the queries, which write the totals; before them the page counts would be worked
  // out from totals not yet read.
  SetTotal(report.slice, report.slice.total, kAttemptsPerPage);
  SetTotal(report.without_slice, report.without_slice.total, kListRowsPerPage);
  SetTotal(report.question_slice, report.question_slice.total, kListRowsPerPage);
  SetTotal(report.objective_slice, report.objective_slice.total, kListRowsPerPage);
  return HtmlPage(kStatusOk, RenderLesson(report));
}

Page ServeIndexPage(std::unique_ptr<Store> store, const PageRequest& request) {
  IndexLists lists;
  // The parameter names match those that RenderIndex gives to its links, "students" and "lessons".
  lists.student_slice = Slice(request.query, kListRowsPerPage, "students");
  lists.lesson_slice = Slice(request.query, kListRowsPerPage, "lessons");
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

Page ServeStudentPage(std::unique_ptr<Store> store, const PageRequest& request) {
  const std::string& id = *request.id;
  Student student;
  // Looked up first because an unknown student and one without lessons would both give an empty
  // list; only the second is a page of its own.
  StoreStatus status = store->FindStudent(id, &student);
  if (status == StoreStatus::kNotFound) return NotFound("There is no such student.");
  if (status != StoreStatus::kOk) return DatabaseProblem();
  student.password_hash.reset();
  PageSlice slice = Slice(request.query, kListRowsPerPage);
  std::vector<TakenLesson> taken;
  if (store->ListTaken(id, slice.offset, kListRowsPerPage, &taken, &slice.total) !=
      StoreStatus::kOk) {
    return DatabaseProblem();
  }
  SetTotal(slice, slice.total, kListRowsPerPage);
  return HtmlPage(kStatusOk, RenderStudent(student, taken, slice));
}

// What a page's query must name before the database is opened.
enum class PageNeeds { kNothing, kId, kStudentAndLesson, kStudentLessonAndAttempt };

// `serve` takes over the store and may use the request's pointers untested, as ServePage calls it
// only after HasWhatItNeeds has agreed. `needs` must therefore cover whatever the function
// dereferences.
struct PageRoute {
  std::string_view path;
  PageNeeds needs;
  Page (*serve)(std::unique_ptr<Store> store, const PageRequest& request);
};

// Paths are compared whole, so "/lesson" and "/lesson.csv" do not get in each other's way and the
// order of the rows does not matter. A new page needs a row here and a function of the same
// signature.
constexpr PageRoute kPageRoutes[] = {
    {"/", PageNeeds::kNothing, ServeIndexPage},
    {"/student", PageNeeds::kId, ServeStudentPage},
    {"/lesson", PageNeeds::kId, ServeLessonPage},
    {"/lesson.csv", PageNeeds::kId, ServeLessonCsv},
    {"/results", PageNeeds::kStudentAndLesson, ServeResultsPage},
    {"/attempt", PageNeeds::kStudentLessonAndAttempt, ServeAttemptPage},
    {"/interactions.csv", PageNeeds::kStudentAndLesson, ServeInteractionsCsv},
};

bool HasWhatItNeeds(PageNeeds needs, const PageRequest& request) {
  switch (needs) {
    case PageNeeds::kNothing:
      return true;
    case PageNeeds::kId:
      return request.id != nullptr;
    case PageNeeds::kStudentAndLesson:
      return request.student_id != nullptr && request.lesson_id != nullptr;
    case PageNeeds::kStudentLessonAndAttempt:
      // The test for at least 1 also turns away a missing or malformed attempt, as both were read
      // as 0. The results page is not held to this, because there the attempt is optional.
      return request.student_id != nullptr && request.lesson_id != nullptr && request.attempt >= 1;
  }
  // Reached only by a value without a case above, which is then refused.
  return false;
}

// A lesson's launch page: "/lesson/" followed by the lesson's file name.
bool IsLaunchPath(std::string_view path) {
  // The prefix alone is not enough: "/lesson/" has no lesson after it and goes on to the routes,
  // where it is not found, while "/lesson" without the slash is the lesson report.
  const std::string_view prefix(kLaunchPrefix);
  return path.substr(0, prefix.size()) == prefix && path.size() > prefix.size();
}

}  // namespace

Page ServePage(const std::string& db_path, std::string_view path, const PageQuery& query) {
  // Receives the reason when the store cannot be opened; the pages do not repeat it.
  std::string error;
  if (IsLaunchPath(path)) {
    // The launch page is served before the routes and with whatever Open returned: the store gives
    // it just the server's address, and it can do without.
    std::unique_ptr<Store> store = Store::Open(db_path, Store::OpenMode::kExisting, &error);
    return LaunchPage(store.get(), path.substr(std::string_view(kLaunchPrefix).size()), query);
  }
  const PageRoute* route = nullptr;
  for (const PageRoute& candidate : kPageRoutes) {
    if (candidate.path == path) route = &candidate;
  }
  if (route == nullptr) return NotFound("There is no such page.");
  // Points into `query`, which outlives this call.
  const PageRequest request = ReadPageRequest(query);
  // Checked before the store is opened, so a request that cannot be answered costs no database
  // access.
  if (!HasWhatItNeeds(route->needs, request)) {
    return Problem(kStatusBadRequest, "Bad request", "The page needs the student or the lesson.");
  }
  std::unique_ptr<Store> store = Store::Open(db_path, Store::OpenMode::kExisting, &error);
  // Unlike the launch page, the routes need a store, and their functions use it without a test.
  if (store == nullptr) return DatabaseProblem();
  return route->serve(std::move(store), request);
}

std::vector<std::pair<std::string, std::string>> PageHeaders(const Page& page) {
  // Sent with whatever page was made, errors and downloads included. The addresses of these pages
  // hold student and lesson ids, which no-referrer keeps from being passed on by links, and
  // no-store asks browsers and proxies not to keep a copy of the results.
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", kSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  // Only downloads have a name. It is put between the quotes as it is, so it must not contain a
  // quote or a line break; the names given in this code are fixed ones.
  if (!page.download_name.empty()) {
    headers.emplace_back("Content-Disposition",
                         "attachment; filename=\"" + page.download_name + '"');
  }
  return headers;
}

}  // namespace qv::cmi
