#include "qvhost/reference.h"

#include <array>
#include <cctype>
#include <iterator>

#include "script/function_rows.h"

namespace qv::qvhost {
namespace {

// Texts that several rows of script/function_reference.def share.
constexpr std::string_view kInput =
    "LAN: from PARAM.CMI in the Windows directory, until QVReadComplete deletes it (then "
    "empty, 0 or false); Web: from the data that GetParam fetched when the session started";
constexpr std::string_view kOutput =
    "LAN: into the output file that [Core] Output_file names, at once; Web: into the output "
    "document, which QVFlush, QVLogout and QVFinish send (PutParam)";
constexpr std::string_view kNoError = "none of its own";
constexpr std::string_view kWriteError =
    "608 when the value cannot be written (no room, no rights, no memory, or a Web session "
    "that QVLogout closed); then QVFlush and QVFinish return 0";

template <typename... Texts>
constexpr std::array<std::string_view, sizeof...(Texts)> Notes(Texts... texts) {
  return {std::string_view(texts)...};
}

namespace notes {
#define QV_REFERENCE(name, kind, result, data, modes, last_error, example, ...) \
  constexpr auto name = Notes(__VA_ARGS__);                                     \
  static_assert(name.size() == function_rows::arguments::name.size(),           \
                "every argument of " #name " is described");
#include "script/function_reference.def"
#undef QV_REFERENCE
}  // namespace notes

struct Row {
  std::string_view name;
  ReferenceKind kind;
  std::string_view result, data, modes, last_error, example;
  std::span<const std::string_view> arguments;
};

constexpr Row kRows[] = {
#define QV_REFERENCE(name, kind, result, data, modes, last_error, example, ...) \
  {#name, ReferenceKind::kind, result, data, modes, last_error, example, notes::name},
#include "script/function_reference.def"
#undef QV_REFERENCE
};

constexpr bool SameFunctions() {
  if (std::size(kRows) != std::size(function_rows::kFunctions)) return false;
  for (size_t i = 0; i < std::size(kRows); ++i) {
    if (kRows[i].name != function_rows::kFunctions[i].name) return false;
  }
  return true;
}
static_assert(SameFunctions(), "function_reference.def has the rows of functions.def, in order");

const std::array<FunctionReference, kFunctionCount>& References() {
  static const std::array<FunctionReference, kFunctionCount> references = [] {
    std::array<FunctionReference, kFunctionCount> made{};
    for (size_t i = 0; i < kFunctionCount; ++i) {
      const Row& row = kRows[i];
      made[i] = {&function_rows::kFunctions[i],
                 row.kind,
                 row.result,
                 row.data,
                 row.modes,
                 row.last_error,
                 row.example,
                 row.arguments};
    }
    return made;
  }();
  return references;
}

constexpr ErrorCode kErrorCodes[] = {
    {"0", "no error", "nothing"},
    {"1",
     "the server refused the request (qvcmi: an unknown command, a malformed request or "
     "AICC data, or a failure of its own)",
     "read the reply's error_text, which qvhost prints under the POST; a value the CMI refuses "
     "is also warned about at the line that set it"},
    {"2", "the server refused the sign-on password", "check the name and password of QVLogin"},
    {"3", "the server knows no such session (closed, timed out, or never opened)",
     "launch again with a new URL (qvcmi launch STUDENT LESSON)"},
    {"601", "no host window handle was obtained at the session start",
     "run the lesson in the host; every later function tries the start again"},
    {"602", "the host did not create the presentation object",
     "the lesson stays in LAN mode; check the host's answer to window message 0x6000"},
    {"603", "Web mode, but the launch URL lacks AICC_SID or AICC_URL",
     "launch with both (qvcmi launch prints such a URL)"},
    {"604", "GetParam gave no data: the server could not be reached or refused it",
     "see the POST line and the reply's error; the getters find nothing"},
    {"605", "sending the output (PutParam) failed or the server refused it",
     "read the reply's error_text; the next QVFlush, QVLogout or QVFinish sends it again"},
    {"606", "sending the interactions (PutInteractions) failed or the server refused them",
     "read the reply's error_text; check the interactions' dates, times, types and results"},
    {"607", "QVLogin failed", "check its URL, sign-on name, password and lesson id"},
    {"608",
     "a result could not be written: a file write or journal append failed (room, rights), "
     "memory ran out, or the lesson wrote after QVLogout closed the server session",
     "free room or give write rights in the Windows directory; write before QVLogout"},
    {"609", "the session start ran out of memory", "the next function tries the start again"},
    {"610", "the Windows directory could not be had (longer than the system takes)",
     "use a shorter --windir or $WINDIR"},
    {"other", "the error number of the server's reply", "read the reply's error_text"},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `text` in lines of at most `width` columns, the first after `first`, the others after
// `indent` blanks.
std::string Wrap(std::string_view first, std::string_view text, size_t indent, size_t width = 79) {
  std::string out(first);
  size_t column = out.size();
  bool line_empty = true;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (!line_empty && column + 1 + word.size() > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_empty = false;
  }
  return out + '\n';
}

// Where the screen form's fields begin.
constexpr size_t kFieldColumn = 14;

// One of the plug-in's own texts, in double quotes and byte for byte, on one line.
std::string OwnText(std::string_view label, std::string_view text) {
  std::string first = "  " + std::string(label) + ":";
  first.resize(std::max<size_t>(first.size() + 1, kFieldColumn), ' ');
  return first + '"' + std::string(text) + "\"\n";
}

std::string Field(std::string_view label, std::string_view text) {
  std::string first = "  " + std::string(label) + ":";
  first.resize(std::max<size_t>(first.size() + 1, kFieldColumn), ' ');
  return Wrap(first, text, kFieldColumn);
}

std::string ResultText(const FunctionReference& reference) {
  const std::string_view kind = ResultKindName(reference.function->result);
  if (reference.function->result == ResultKind::kNone) return std::string(kind);
  return std::string(kind) + ": " + std::string(reference.result);
}

// Roff: a backslash, a leading dot or quote and a minus sign written so that they print.
std::string Roff(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '.' || c == '\'') && (i == 0 || text[i - 1] == '\n')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// Markdown: the characters that would start markup or HTML.
std::string Markdown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '|' || c == '*' || c == '_' || c == '`') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

constexpr std::string_view kIntroduction =
    "Every function, by its method index: what the plug-in's message table and catalogue say "
    "of it (the texts in quotes are the plug-in's own), its arguments, its result, the AICC "
    "data it reads or writes, what differs between LAN and Web, what it does to LastError, "
    "and a line of a qvhost lesson script that calls it. Getters read what the CMI sent, "
    "never what the lesson set since: after QVSetScore(80), QVGetScore() still gives the "
    "score of the input. A Web lesson ends with QVLogout() before QVFinish(), so that the "
    "server closes its session. qvhost run warns of a value that a CMI refuses, at the line "
    "that passes it.";

}  // namespace

std::span<const FunctionReference> FunctionReferences() { return References(); }

const FunctionReference* FindReference(std::string_view name) {
  const std::string wanted = Lower(name);
  for (const FunctionReference& reference : References()) {
    if (Lower(reference.function->name) == wanted) return &reference;
  }
  return nullptr;
}

std::span<const ErrorCode> ErrorCodes() { return kErrorCodes; }

std::string MissingField(const FunctionReference& reference) {
  const FunctionSpec& function = *reference.function;
  if (function.description.empty()) return "description";
  if (function.help_line.empty()) return "catalogue help line";
  if (reference.result.empty()) return "result";
  if (reference.data.empty()) return "data";
  if (reference.modes.empty()) return "modes";
  if (reference.last_error.empty()) return "LastError";
  if (reference.example.empty()) return "example";
  if (reference.arguments.size() != function.arguments.size()) return "arguments";
  for (size_t i = 0; i < reference.arguments.size(); ++i) {
    if (reference.arguments[i].empty()) return "argument " + std::to_string(i + 1);
  }
  return {};
}

std::string ArgumentTitle(const ArgumentSpec& argument) {
  return std::string(argument.kind == ArgumentKind::kInteger ? "integer " : "text ") +
         std::string(argument.name);
}

std::string_view ResultKindName(ResultKind kind) {
  switch (kind) {
    case ResultKind::kNone:
      return "none";
    case ResultKind::kText:
      return "text";
    case ResultKind::kInteger:
      return "integer";
    case ResultKind::kBoolean:
      return "boolean (1 or 0)";
  }
  return "none";
}

std::string_view SessionStartText(SessionStart start) {
  switch (start) {
    case SessionStart::kEnsureSession:
      return "starts the session if it is not running (LastError 0, or 601 to 604, 609, 610 "
             "when the start fails)";
    case SessionStart::kEnsureHostLink:
      return "links to the host (LastError 0, or 601, 602, 609 when that fails), then signs on "
             "itself";
    case SessionStart::kNone:
      return "does not start the session";
  }
  return "";
}

std::string FunctionHelpText(const FunctionReference& reference) {
  const FunctionSpec& function = *reference.function;
  std::string out =
      std::string(function.name) + " (index " + std::to_string(function.index) + ")\n";
  out += OwnText("table", function.description);
  out += OwnText("help line", function.help_line);
  out += OwnText("help text", CatalogueHelpDescription(function));
  if (function.arguments.empty()) {
    out += Field("arguments", "none");
  } else {
    out += "  arguments:\n";
    for (size_t i = 0; i < function.arguments.size(); ++i) {
      out += Wrap("    " + ArgumentTitle(function.arguments[i]) + ": ", reference.arguments[i], 8);
    }
  }
  out += Field("result", ResultText(reference));
  out += Field("data", reference.data);
  out += Field("modes", reference.modes);
  out += Field("session", SessionStartText(function.session_start));
  out += Field("LastError", reference.last_error);
  out += "  example:    " + std::string(reference.example) + '\n';
  return out;
}

std::string ErrorTableText() {
  std::string out = "LastError codes (QVGetLastError):\n";
  for (const ErrorCode& code : kErrorCodes) {
    std::string first = "  " + std::string(code.code);
    first.resize(8, ' ');
    out += Wrap(first, std::string(code.meaning) + ". To do: " + std::string(code.what_to_do), 8);
  }
  return out;
}

std::string ReferenceText() {
  std::string out = Wrap("", kIntroduction, 0) + '\n';
  for (const FunctionReference& reference : References()) {
    out += FunctionHelpText(reference) + '\n';
  }
  return out + ErrorTableText();
}

std::string ReferenceManPage() {
  std::string out =
      ".\\\" Made from src/script/functions.def and src/script/function_reference.def by\n"
      ".\\\" qvhost_reference: do not edit (see docs/development.md).\n"
      ".TH QVINT\\-FUNCTIONS 7 \"2025\" \"QVInt\" \"QVInt Manual\"\n"
      ".SH NAME\n"
      "qvint\\-functions \\- the 55 script functions of the QVInt plug-in\n"
      ".SH DESCRIPTION\n";
  out += Roff(kIntroduction) + "\n";
  out +=
      ".PP\n" + Roff("qvhost help NAME shows one function, qvhost help errors the codes.") + "\n";
  out += ".SH FUNCTIONS\n";
  for (const FunctionReference& reference : References()) {
    const FunctionSpec& function = *reference.function;
    out += ".SS " + Roff(std::string(function.name)) + " (index " + std::to_string(function.index) +
           ")\n";
    out += Roff("\"" + std::string(function.description) + "\"") + "\n";
    out += ".TP\n.B help line\n" + Roff("\"" + std::string(function.help_line) + "\"") + "\n";
    out += ".TP\n.B help text\n" + Roff("\"" + CatalogueHelpDescription(function) + "\"") + "\n";
    out += ".TP\n.B arguments\n";
    if (function.arguments.empty()) out += "none\n";
    for (size_t i = 0; i < function.arguments.size(); ++i) {
      if (i > 0) out += ".br\n";
      out += "\\fB" + Roff(ArgumentTitle(function.arguments[i])) +
             "\\fR: " + Roff(reference.arguments[i]) + "\n";
    }
    out += ".TP\n.B result\n" + Roff(ResultText(reference)) + "\n";
    out += ".TP\n.B data\n" + Roff(reference.data) + "\n";
    out += ".TP\n.B modes\n" + Roff(reference.modes) + "\n";
    out += ".TP\n.B session\n" + Roff(SessionStartText(function.session_start)) + "\n";
    out += ".TP\n.B LastError\n" + Roff(reference.last_error) + "\n";
    out += ".TP\n.B example\n\\f(CW" + Roff(reference.example) + "\\fR\n";
  }
  out += ".SH LASTERROR CODES\n";
  for (const ErrorCode& code : kErrorCodes) {
    out += ".TP\n.B " + Roff(code.code) + "\n" + Roff(code.meaning) +
           ".\n.br\nTo do: " + Roff(code.what_to_do) + ".\n";
  }
  out += ".SH SEE ALSO\n.BR qvhost (1),\n.BR qvcmi (1)\n";
  return out;
}

std::string ReferenceMarkdown() {
  std::string out =
      "<!-- Made from src/script/functions.def and src/script/function_reference.def by "
      "qvhost_reference: do not edit (see docs/development.md). -->\n"
      "# The 55 script functions\n\n";
  out += Markdown(kIntroduction) + "\n\n";
  out +=
      "`qvhost help NAME` shows one function, `qvhost help errors` the codes, `man "
      "qvint-functions` all of it.\n\n";
  out += "| index | function | result |\n|---|---|---|\n";
  for (const FunctionReference& reference : References()) {
    const FunctionSpec& function = *reference.function;
    out += "| " + std::to_string(function.index) + " | [" + std::string(function.name) + "](#" +
           Lower(function.name) + ") | " + std::string(ResultKindName(function.result)) + " |\n";
  }
  out += "\n";
  for (const FunctionReference& reference : References()) {
    const FunctionSpec& function = *reference.function;
    out += "## " + std::string(function.name) + "\n\n";
    out += "Index " + std::to_string(function.index) + ". \"" + Markdown(function.description) +
           "\"\n\n";
    out += "| | |\n|---|---|\n";
    out += "| help line | \"" + Markdown(function.help_line) + "\" |\n";
    out += "| help text | \"" + Markdown(CatalogueHelpDescription(function)) + "\" |\n";
    out += "| arguments | ";
    if (function.arguments.empty()) out += "none";
    for (size_t i = 0; i < function.arguments.size(); ++i) {
      if (i > 0) out += "<br>";
      out += '`';
      out += ArgumentTitle(function.arguments[i]);
      out += "`: ";
      out += Markdown(reference.arguments[i]);
    }
    out += " |\n";
    out += "| result | " + Markdown(ResultText(reference)) + " |\n";
    out += "| data | " + Markdown(reference.data) + " |\n";
    out += "| modes | " + Markdown(reference.modes) + " |\n";
    out += "| session | " + Markdown(SessionStartText(function.session_start)) + " |\n";
    out += "| LastError | " + Markdown(reference.last_error) + " |\n";
    out += "| example | `" + std::string(reference.example) + "` |\n\n";
  }
  out += "## LastError codes\n\n| code | meaning | what to do |\n|---|---|---|\n";
  for (const ErrorCode& code : kErrorCodes) {
    out += "| " + std::string(code.code) + " | " + Markdown(code.meaning) + " | " +
           Markdown(code.what_to_do) + " |\n";
  }
  return out;
}

}  // namespace qv::qvhost
