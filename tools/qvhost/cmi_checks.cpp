/*
 * Finds call values outside the AICC forms and calls made at the wrong point of a session, and
 * returns the findings as sentences; an empty list means there is nothing to report.
 * CheckCallValues keeps no state: it picks a check by function name, and small recognizers such as
 * IsLessonStatus, IsTimeSpan and Number decide whether a text has the right form. SessionWatch
 * does keep state, namely whether the server session is open and which call ended the lesson's
 * session. It relies on BeforeCall and AfterCall being made around each call in running order,
 * with AtEnd last, because each one reads what the earlier ones recorded.
 */
#include "qvhost/cmi_checks.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>

namespace qv::qvhost {
namespace {

// The AICC lesson status words with the letters that stand for them, and the exit words.
constexpr std::string_view kStatusWords[] = {"passed",     "completed", "failed",
                                             "incomplete", "browsed",   "not attempted"};
// The first letters L, T and S differ from those of the status words, so a single letter can't be
// read as both.
constexpr std::string_view kExitWords[] = {"logout", "time-out", "suspend"};
// The AICC interaction types and results, by their first letters.
constexpr std::string_view kInteractionTypes[] = {"true-false", "choice",      "fill-in",
                                                  "matching",   "performance", "sequencing",
                                                  "likert",     "numeric"};
constexpr std::string_view kInteractionResults[] = {"correct", "wrong", "unanticipated", "neutral"};
constexpr int kMinScore = 0;
constexpr int kMaxScore = 100;
// The hours of a time span: "HHHHHH:MM:SS" at most, as CMIs take it.
constexpr size_t kMaxTimeHourDigits = 6;

constexpr std::string_view kStatusAdvice =
    "use passed, completed, failed, incomplete, browsed or not attempted (or P, C, F, I, B, N)";

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips spaces and tabs only; a line break stays and makes the text fail its check.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A word of the list, or the first letter of one, in any letter case.
template <size_t N>
bool IsWordOrLetter(std::string_view text, const std::string_view (&words)[N]) {
  // Only the text is lowered, so the lists must hold lower-case words, and none may be empty
  // because word[0] is read. "P" and "PASSED" match "passed", but "pass" does not, nor does an
  // empty text.
  const std::string lower = Lower(text);
  for (std::string_view word : words) {
    if (lower == word || (lower.size() == 1 && lower[0] == word[0])) return true;
  }
  return false;
}

// A lesson status: a status word or letter, an exit word or letter, or both separated
// by a comma (in either order, as the plug-in's own rewrites leave them).
bool IsLessonStatus(std::string_view text, bool exit_allowed) {
  int statuses = 0;
  int exits = 0;
  size_t at = 0;
  while (true) {
    // "Passed, Logout" is cut into "Passed" and " Logout", which is trimmed, giving one status and
    // one exit. An empty part matches nothing, so an empty text or a trailing comma is refused.
    const size_t comma = text.find(',', at);
    const std::string_view part =
        Trim(text.substr(at, comma == std::string_view::npos ? comma : comma - at));
    if (IsWordOrLetter(part, kStatusWords)) {
      ++statuses;
    } else if (exit_allowed && IsWordOrLetter(part, kExitWords)) {
      ++exits;
    } else {
      return false;
    }
    if (comma == std::string_view::npos) break;
    // After a trailing comma this equals text.size(), which find and substr still accept; the next
    // part is then empty.
    at = comma + 1;
  }
  // With exits allowed, an exit word alone is enough, as in "logout"; without them there must be
  // exactly one status. "passed, failed" is refused in both cases.
  return statuses <= 1 && exits <= 1 && (exit_allowed || statuses == 1);
}

// An empty text is not a number here; the callers count on that to refuse a missing hour, whole
// part or fraction.
bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return !text.empty();
}

// The caller must already have checked that the text holds two digits; neither length nor content
// is tested here.
int TwoDigits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

// "DD/MM/YY", a day 01 to 31 of a month 01 to 12.
bool IsDate(std::string_view text) {
  // The length goes first, so the fixed positions read after it exist.
  if (text.size() != 8 || text[2] != '/' || text[5] != '/') return false;
  for (size_t at : {0, 3, 6}) {
    if (!AllDigits(text.substr(at, 2))) return false;
  }
  const int day = TwoDigits(text.substr(0, 2));
  const int month = TwoDigits(text.substr(3, 2));
  // Day and month are each held to their own range and the year may be any two digits, so
  // "31/02/99" passes.
  return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

// "HH:MM:SS", a time of day.
bool IsTimeOfDay(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  for (size_t at : {0, 3, 6}) {
    if (!AllDigits(text.substr(at, 2))) return false;
  }
  // The last time accepted is 23:59:59; "24:00:00" is refused.
  return TwoDigits(text.substr(0, 2)) < 24 && TwoDigits(text.substr(3, 2)) < 60 &&
         TwoDigits(text.substr(6, 2)) < 60;
}

// "H:MM:SS" with one to six hour digits and an optional fraction of one or two digits.
bool IsTimeSpan(std::string_view text) {
  // The first colon ends the hours, whose number of digits varies; the rest has fixed positions.
  // "1:05:30.5" splits into "1" and "05:30.5".
  const size_t first = text.find(':');
  if (first == std::string_view::npos || first > kMaxTimeHourDigits ||
      !AllDigits(text.substr(0, first))) {
    return false;
  }
  std::string_view rest = text.substr(first + 1);
  // The size test must come first, as the tests after it read up to the fifth character.
  if (rest.size() < 5 || rest[2] != ':' || !AllDigits(rest.substr(0, 2)) ||
      !AllDigits(rest.substr(3, 2)) || TwoDigits(rest.substr(0, 2)) >= 60 ||
      TwoDigits(rest.substr(3, 2)) >= 60) {
    return false;
  }
  rest.remove_prefix(5);
  if (rest.empty()) return true;
  // What follows the seconds must be a point and one or two digits: ".5" and ".25" pass, while "."
  // and ".125" do not.
  return rest[0] == '.' && rest.size() >= 2 && rest.size() <= 3 && AllDigits(rest.substr(1));
}

// A decimal number: optional sign, digits, an optional fraction.
std::optional<double> Number(std::string_view text) {
  // The copy gives strtod the terminating null that a string_view does not promise.
  const std::string copy(Trim(text));
  if (copy.empty()) return std::nullopt;
  size_t at = copy[0] == '-' || copy[0] == '+' ? 1 : 0;
  const size_t point = copy.find('.', at);
  // Without a point, point - at is still far larger than the text, and substr cuts it to what is
  // left. For "-3.5", at is 1 and point is 2, so the whole part is "3". Both ".5" and "5." are
  // refused, since digits are needed on each side.
  const std::string_view whole = std::string_view(copy).substr(at, point - at);
  if (!AllDigits(whole)) return std::nullopt;
  if (point != std::string::npos && !AllDigits(std::string_view(copy).substr(point + 1))) {
    return std::nullopt;
  }
  // By now only a sign, digits and a point can be left, so forms that strtod would also take, such
  // as "1e5", "0x10" or "inf", never reach it.
  return std::strtod(copy.c_str(), nullptr);
}

std::string Quoted(std::string_view text) { return FormatValue(Value(std::string(text))); }

// Null means either that the call has no such argument or that it is not a text; the callers then
// skip the check. The pointer leads into args and lives no longer than it.
const std::string* TextAt(const std::vector<Value>& args, size_t position) {
  return position < args.size() ? std::get_if<std::string>(&args[position]) : nullptr;
}
const int32_t* IntegerAt(const std::vector<Value>& args, size_t position) {
  return position < args.size() ? std::get_if<int32_t>(&args[position]) : nullptr;
}

// Both bounds are allowed: 0 and 100 pass, while 101 adds a sentence to out.
void CheckScore(std::string_view what, int32_t score, std::vector<std::string>* out) {
  if (score < kMinScore || score > kMaxScore) {
    out->push_back(std::string(what) + " " + std::to_string(score) + " is outside 0 to 100");
  }
}

void CheckInteraction(std::string_view function, const std::vector<Value>& args,
                      std::vector<std::string>* out) {
  // Each check stands alone, so one call can give several warnings. An empty date or time is
  // reported, but an empty type, result or latency is let through.
  const std::string name(function);
  if (const std::string* date = TextAt(args, 0); date != nullptr && !IsDate(*date)) {
    out->push_back(name + ": date " + Quoted(*date) + " is not in DD/MM/YY");
  }
  if (const std::string* time = TextAt(args, 1); time != nullptr && !IsTimeOfDay(*time)) {
    out->push_back(name + ": time " + Quoted(*time) + " is not in HH:MM:SS");
  }
  if (const std::string* type = TextAt(args, 4);
      type != nullptr && !type->empty() && !IsWordOrLetter(*type, kInteractionTypes)) {
    out->push_back(name + ": type " + Quoted(*type) +
                   " is not an AICC interaction type (T, C, F, M, P, S, L or N)");
  }
  // Number sets no range, so any plain decimal passes as a result, negative ones included.
  if (const std::string* result = TextAt(args, 7); result != nullptr && !result->empty() &&
                                                   !IsWordOrLetter(*result, kInteractionResults) &&
                                                   !Number(*result)) {
    out->push_back(name + ": result " + Quoted(*result) +
                   " is not an AICC result (C, W, U, N or a number)");
  }
  if (const std::string* latency = TextAt(args, 9);
      latency != nullptr && !latency->empty() && !IsTimeSpan(*latency)) {
    out->push_back(name + ": latency " + Quoted(*latency) + " is not a time span in HH:MM:SS");
  }
}

// QVSetCustomField can write the core entries too.
void CheckCustomField(const std::vector<Value>& args, std::vector<std::string>* out) {
  // Only calls with three texts and the section "core", in any letter case, are looked at; any
  // other section passes without a warning.
  const std::string* section = TextAt(args, 0);
  const std::string* key = TextAt(args, 1);
  const std::string* value = TextAt(args, 2);
  if (section == nullptr || key == nullptr || value == nullptr || Lower(*section) != "core") {
    return;
  }
  const std::string where = "QVSetCustomField: [Core] " + *key + " " + Quoted(*value);
  // The lowered key is for comparing only; the warning shows the key as the lesson wrote it.
  const std::string entry = Lower(*key);
  // An empty score is let through, whereas an empty lesson_status or time is reported. Fractions
  // are compared as they are, so "100.5" is outside the range.
  if (entry == "score" && !value->empty()) {
    const std::optional<double> score = Number(*value);
    if (!score) {
      out->push_back(where + " is not a number");
    } else if (*score < kMinScore || *score > kMaxScore) {
      out->push_back(where + " is outside 0 to 100");
    }
  } else if (entry == "lesson_status" && !IsLessonStatus(*value, true)) {
    out->push_back(where + " is not an AICC status: " + std::string(kStatusAdvice));
  } else if (entry == "time" && !IsTimeSpan(*value)) {
    out->push_back(where + " is not a time in HH:MM:SS");
  }
}

// Unlike std::tolower, this doesn't depend on the locale and leaves bytes outside A to Z alone.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` is `name` without regard to letter case (the names here are ASCII). It
// runs for every call of a lesson, so nothing is copied.
bool EqualNoCase(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(name[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool Named(std::string_view function, std::string_view name) { return EqualNoCase(function, name); }

// The functions after which the CMI takes no more of what the lesson writes, and those
// that start a session anew.
bool EndsSession(std::string_view function) {
  // Function names match in any letter case, but the final send must be exactly kFinalSend.
  return Named(function, "QVFinish") || Named(function, "QVLogout") ||
         function == SessionWatch::kFinalSend;
}
bool StartsSession(std::string_view function) {
  return Named(function, "QVInitialize") || Named(function, "QVLogin");
}
// The functions that change what the CMI receives.
bool Writes(std::string_view function) {
  // Going by prefix covers every function whose name starts this way, such as QVSetScore and
  // QVAddInteraction.
  return StartsWithNoCase(function, "qvset") || StartsWithNoCase(function, "qvadd");
}

}  // namespace

std::string PluginTimeText(int32_t seconds) {
  const long hours = seconds / 3600;
  // Division truncates toward zero, so a negative time puts signs into the parts: -90 gives hours
  // 0, minutes -1 and rest -30, written "00:-1:-30". A normal 3725 gives 1, 62 - 60 = 2 and 5,
  // written "01:02:05".
  const long minutes = seconds / 60 - 60 * hours;
  const long rest = seconds % 60;
  char text[48];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", hours, minutes, rest);
  return text;
}

std::vector<std::string> CheckCallValues(std::string_view function,
                                         const std::vector<Value>& args) {
  std::vector<std::string> out;
  // A function not named in this chain gets no warnings, and neither does an argument that is
  // absent or of another type, since TextAt and IntegerAt then return null.
  if (Named(function, "QVSetStatus")) {
    if (const std::string* status = TextAt(args, 0);
        status != nullptr && !IsLessonStatus(*status, true)) {
      out.push_back("QVSetStatus: status " + Quoted(*status) +
                    " is not an AICC status: " + std::string(kStatusAdvice) +
                    ", optionally followed by \", logout\", \", time-out\" or \", suspend\"");
    }
  } else if (Named(function, "QVSetScore")) {
    if (const int32_t* score = IntegerAt(args, 0)) CheckScore("QVSetScore: score", *score, &out);
  } else if (Named(function, "QVSetTime")) {
    if (const int32_t* seconds = IntegerAt(args, 0); seconds != nullptr && *seconds < 0) {
      out.push_back("QVSetTime: time " + std::to_string(*seconds) +
                    " is negative: the plug-in writes Time=" + PluginTimeText(*seconds) +
                    ", which a CMI refuses");
    }
  } else if (Named(function, "QVSetObj")) {
    if (const int32_t* score = IntegerAt(args, 2)) {
      CheckScore("QVSetObj: objective score", *score, &out);
    }
    // Exit words are not allowed here: "passed, logout" is fine for QVSetStatus but reported for
    // an objective. An empty status passes.
    if (const std::string* status = TextAt(args, 3);
        status != nullptr && !status->empty() && !IsLessonStatus(*status, false)) {
      out.push_back("QVSetObj: objective status " + Quoted(*status) + " is not an AICC status: " +
                    std::string(kStatusAdvice) + ", or leave it empty for the flags");
    }
  } else if (Named(function, "QVAddInteraction") || Named(function, "QVAddInteractionEx")) {
    // Passes a fixed spelling, so the warning reads the same however the lesson wrote the name.
    CheckInteraction(
        Named(function, "QVAddInteraction") ? "QVAddInteraction" : "QVAddInteractionEx", args,
        &out);
  } else if (Named(function, "QVSetCustomField")) {
    CheckCustomField(args, &out);
  }
  return out;
}

void SessionWatch::Posted(const std::vector<PostedCommand>& commands) {
  // The commands are applied in the order posted, so the last one decides: an accepted getparam
  // followed by exitau leaves the session closed. Opening needs the server's acceptance, while
  // logoff and exitau count as closing even when refused.
  for (const PostedCommand& posted : commands) {
    const std::string_view command = posted.command;
    if ((EqualNoCase(command, "getparam") || EqualNoCase(command, "signon")) && posted.accepted) {
      server_session_open_ = true;
    }
    if (EqualNoCase(command, "logoff") || EqualNoCase(command, "exitau")) {
      server_session_open_ = false;
    }
  }
}

std::vector<std::string> SessionWatch::Ended(std::string_view by, int line) {
  std::vector<std::string> out;
  if (server_session_open_) {
    out.push_back(
        "the Web session ends without QVLogout, so the server keeps it open (the default "
        "server profile does not end it): call QVLogout() before QVFinish()");
  }
  // Cleared once reported, so that AtEnd doesn't warn about the same session again.
  server_session_open_ = false;
  if (ended_by_.empty()) {
    ended_by_ = std::string(by);
    ended_line_ = line;
  }
  return out;
}

std::vector<std::string> SessionWatch::BeforeCall(std::string_view function, int) {
  // A new start forgets the earlier end before the call runs, so writes after it are accepted
  // again. The server flag is left alone, as it follows the POSTs and not the calls.
  if (StartsSession(function)) {
    ended_by_.clear();
    return {};
  }
  // The recorded end stays in place, so each later write gets its own warning until a session
  // starts anew.
  if (ended_by_.empty() || !Writes(function)) return {};
  return {std::string(function) + " writes after the session ended (" + ended_by_ + " at line " +
          std::to_string(ended_line_) + "): the CMI gets nothing more from this session"};
}

std::vector<std::string> SessionWatch::AfterCall(std::string_view function, int line,
                                                 const std::vector<PostedCommand>& commands) {
  // Must come before the tests below: a logoff or exitau posted by this very call has to clear the
  // flag before Ended looks at it.
  Posted(commands);
  // QVLogout closes the server session itself; QVFinish and the final send leave it
  // open under the default profile.
  if (Named(function, "QVLogout")) {
    // The end is recorded here without going through Ended, so no warning is given; an earlier end
    // keeps its name and line.
    if (ended_by_.empty()) {
      ended_by_ = "QVLogout";
      ended_line_ = line;
    }
    return {};
  }
  // QVLogout has already returned, so this is QVFinish in some letter case or the final send,
  // whose text is passed on unchanged.
  if (EndsSession(function))
    return Ended(Named(function, "QVFinish") ? "QVFinish" : function, line);
  return {};
}

std::vector<std::string> SessionWatch::AtEnd(int, const std::vector<PostedCommand>& commands) {
  // The closing POSTs count first, since they may still end the server session. After that the
  // flag is set only if no earlier end reported and cleared it, or if a session was opened again
  // since.
  Posted(commands);
  std::vector<std::string> out;
  if (server_session_open_) {
    out.push_back(
        "the lesson ends with its Web session open on the server (the default server profile "
        "does not end it): call QVLogout() before QVFinish()");
  }
  server_session_open_ = false;
  return out;
}

}  // namespace qv::qvhost
