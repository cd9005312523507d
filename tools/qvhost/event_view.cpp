/*
 * Turns the events that a host recorded into JSON objects for the transcript and text lines for
 * the screen. Drain visits the events in order, one Write overload for each type, then clears them
 * from the host and reports the password leaks. Message boxes, window messages and POSTs give
 * screen lines; the other events reach the transcript alone or are passed over. Screen lines are
 * collected without a margin, which ShowLines and AppendLines add later. Each POST also adds its
 * command to commands_, which grows until the caller takes or clears it.
 */
#include "qvhost/event_view.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <variant>

#include "host/messages.h"
#if defined(_WIN32)
#include "hostsim/win32_window.h"
#else
#include "platform/posix/desktop/desktop.h"
#endif

namespace qv::qvhost {
namespace {

// Must stay in lower case: CommandOf lowers the body's letters but not these, so a capital here
// would never match.
constexpr std::string_view kCommandField = "command=";
// Keeps bits 4 to 7 of a box's flags: flags of 0x31 are looked up as 0x30, whatever the low bits
// hold.
constexpr uint32_t kIconMask = 0xF0;
// Comes on top of the two spaces that AppendLines puts before each line, so a box's text stands
// six columns in.
constexpr const char* kContinuation = "    ";

// Pads to four digits, so 0x10 gives 0x0010, and grows for larger numbers. The longest result,
// sixteen digits with the prefix and the closing null, takes 19 of the 24 bytes.
std::string Hex(uint64_t n) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%04llX", static_cast<unsigned long long>(n));
  return buffer;
}

std::string IconName(uint32_t flags) {
#if defined(_WIN32)
  const char* name = hostsim::win32::IconName(flags & kIconMask);
#else
  const char* name = QvDesktopIconName(flags & kIconMask);
#endif
  // The lookup gives null for a value it has no name for, and a string must not be made from null;
  // such a value is shown as its number, in the manner of 0x0050.
  return name != nullptr ? name : Hex(flags & kIconMask);
}

// Letters are compared in ASCII (a POST's names are ASCII), without a call per letter.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of "Command=" in a form-encoded body, or empty.
std::string CommandOf(std::string_view body) {
  size_t at = 0;
  while (at < body.size()) {
    // The last pair has no '&' after it: find then gives npos, which min turns into the body's
    // end.
    const size_t end = std::min(body.find('&', at), body.size());
    std::string_view pair = body.substr(at, end - at);
    if (pair.size() >= kCommandField.size()) {
      bool same = true;
      for (size_t i = 0; i < kCommandField.size(); ++i) {
        same = same && LowerAscii(pair[i]) == kCommandField[i];
      }
      // The first match wins, and its value is returned as it was sent, without form decoding. An
      // empty value looks the same to the caller as no command at all.
      if (same) return std::string(pair.substr(kCommandField.size()));
    }
    at = end + 1;
  }
  return {};
}

// Each line of `text` with `indent` before it and a line feed after it, appended to `out`.
void AppendIndented(std::string& out, std::string_view text, std::string_view indent) {
  // The end is tested after a line is written, not before, so empty text still gives one line
  // holding the indent, and "a\n" gives two.
  size_t at = 0;
  while (true) {
    const size_t end = text.find('\n', at);
    out.append(indent).append(text.substr(at, end == std::string_view::npos ? end : end - at));
    out.push_back('\n');
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
}

void WriteIndented(std::ostream& out, std::string_view text, const char* indent) {
  std::string lines;
  AppendIndented(lines, text, indent);
  out << lines;
}

// The value of the reply line "NAME=VALUE" (the name in any letter case, blanks around
// it allowed), or nullopt.
std::optional<std::string> ReplyValue(std::string_view reply, std::string_view name) {
  size_t at = 0;
  while (at < reply.size()) {
    size_t end = reply.find('\n', at);
    if (end == std::string_view::npos) end = reply.size();
    std::string_view line = reply.substr(at, end - at);
    // Moves on before the checks below, so that each continue goes to the next line instead of
    // reading this one again.
    at = end + 1;
    // Without this a CR LF reply would give the value "0\r", which does not compare equal to "0".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size(); ++i) {
      // Only the reply's letters are lowered, so callers must pass `name` in lower case.
      same = same && LowerAscii(key[i]) == name[i];
    }
    // The first line with the name decides. The value runs from the first '=' to the line's end,
    // so a further '=' belongs to it.
    if (same) return std::string(line.substr(equals + 1));
  }
  return std::nullopt;
}

// A body as the screen shows it: CR LF and CR alone as line breaks.
std::string ScreenBody(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      out += '\n';
      // Steps over the LF of a CR LF pair, which would otherwise count twice: "a\r\nb" has one
      // break, "a\r\rb" has two.
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      out += body[i];
    }
  }
  return out;
}

}  // namespace

namespace {

// ReplyError for a reply whose error pair was read already.
std::string ReplyErrorOf(std::string_view reply, const std::optional<std::string>& error) {
  if (!error) return {};
  std::string_view code = *error;
  while (!code.empty() && code.front() == ' ') code.remove_prefix(1);
  // Text is compared, not a number; " 0" is success because its blank was skipped above. The
  // message below still shows the value as the server wrote it.
  if (code == "0") return {};
  return "error=" + *error + " error_text=" + ReplyValue(reply, "error_text").value_or("");
}

}  // namespace

std::string ReplyError(std::string_view reply) {
  return ReplyErrorOf(reply, ReplyValue(reply, "error"));
}

std::string FormatStatus(int64_t status) {
  if (status >= 0) return std::to_string(status);
  char buffer[16];
  // The cast keeps the low 32 bits, so -1 shows as 0xFFFFFFFF and -2147467259 as 0x80004005.
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<uint32_t>(status));
  return buffer;
}

void ShowLines(std::ostream& out, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  // One write for all of them: a call's lines are shown after every call of a lesson.
  std::string shown;
  AppendLines(shown, lines);
  out << shown;
}

void AppendLines(std::string& out, const std::vector<std::string>& lines) {
  // An entry may hold line feeds of its own, as a message box's does; each of its lines gets the
  // margin.
  for (const std::string& line : lines) AppendIndented(out, line, "  ");
}

void EventView::Drain(hostsim::Host& host, std::string_view lesson, int line,
                      std::vector<std::string>* lines) {
  for (const hostsim::HostEvent& event : host.events()) {
    // The overload is chosen by the event's type at compile time, so a new event type without a
    // matching Write stops the build.
    std::visit([&](const auto& written) { Write(written, lines); }, event);
  }
  // Without this the next drain would write the same events again.
  host.ClearEvents();
  ReportLeaks(host, lesson, line);
}

void EventView::Write(const hostsim::MessageBoxShown& box, std::vector<std::string>* lines) {
  // Testing first spares building an object that would not be written; the screen lines below are
  // made either way.
  if (transcript_.on()) {
    transcript_.Write(JsonObject()
                          .Text("event", "message_box")
                          .Text("caption", box.caption)
                          .Text("icon", IconName(box.icon))
                          .Text("text", box.text));
  }
  std::ostringstream shown;
  shown << "message box " << FormatValue(Value(box.caption)) << " (" << IconName(box.icon)
        << "):\n";
  WriteIndented(shown, box.text, kContinuation);
  std::string text = shown.str();
  // WriteIndented ends even an empty text with a line feed, so there is one to remove. AppendLines
  // adds its own, and keeping both would show an empty line after the box.
  text.pop_back();
  lines->push_back(std::move(text));
}

void EventView::Write(const hostsim::WindowMessageSent& sent, std::vector<std::string>* lines) {
  const hostsim::WindowRequest& request = sent.request;
  JsonObject json;
  json.Text("event", "window_message")
      .Number("message", request.message)
      .Number("wparam", static_cast<int64_t>(request.wparam));
  std::string line = "window message " + Hex(request.message);
  if (request.message == qv::kCreatePresentationObjectMessage) {
    // The record's address differs from run to run: the record itself is shown.
    uint32_t size = 0;
    // A record shorter than four bytes leaves the size at 0 instead of being read past its end.
    // The bytes are copied because they need not be aligned for a uint32_t.
    if (request.record_bytes.size() >= sizeof size) {
      std::memcpy(&size, request.record_bytes.data(), sizeof size);
    }
    json.Null("lparam")
        .Number("answer", request.answer)
        .Object("request", JsonObject()
                               .Number("size", size)
                               .Text("module_path", request.module_path)
                               .Text("callback", request.callback));
    line += " (" + request.callback + ")";
  } else {
    json.Number("lparam", request.lparam).Number("answer", request.answer);
    line += " lparam " + Hex(static_cast<uint64_t>(request.lparam));
  }
  transcript_.Write(json);
  lines->push_back(line + " -> " + std::to_string(request.answer));
}

// Written whatever its status is, unlike an EntryPut, which is left out unless its status is 0.
void EventView::Write(const hostsim::VariableSet& set, std::vector<std::string>*) {
  if (transcript_.on()) {
    transcript_.Write(JsonObject()
                          .Text("event", "set_variable")
                          .Text("name", set.name)
                          .Text("value", set.text)
                          .Number("status", set.status));
  }
}

void EventView::Write(const hostsim::ExpressionEvaluated& eval, std::vector<std::string>*) {
  if (transcript_.on()) {
    transcript_.Write(JsonObject()
                          .Text("event", "eval")
                          .Text("expression", eval.expression)
                          .Number("status", eval.status));
  }
}

void EventView::Write(const hostsim::PostMade& post, std::vector<std::string>* lines) {
  if (transcript_.on()) {
    transcript_.Write(JsonObject()
                          .Text("event", "post")
                          .Text("url", post.url)
                          .Text("body", post.body)
                          .Number("io_status", post.reply.io_status)
                          .Text("io_message", post.reply.io_message)
                          .Text("reply", post.reply.body));
  }
  std::string command = CommandOf(post.body);
  const std::string io_status = std::to_string(post.reply.io_status);
  std::string line;
  // The 64 covers the fixed words and the status: at most 34 characters of words, 20 for the
  // longest 64-bit number, and the brackets around the message.
  line.reserve(64 + post.url.size() + command.size() + post.reply.io_message.size());
  line.append("POST ").append(post.url).append(" ");
  if (command.empty()) {
    line.append("(no command)");
  } else {
    line.append("Command=").append(command);
  }
  line.append(" -> IOStatus ").append(io_status);
  if (post.reply.io_status != 0) line.append(" (").append(post.reply.io_message).append(")");
  lines->push_back(std::move(line));
  const std::optional<std::string> error = ReplyValue(post.reply.body, "error");
  // The command is moved away here, so the screen line, which copies it, has to be built first.
  commands_.push_back({std::move(command), post.reply.io_status == 0 && error && *error == "0"});
  if (verbose_) {
    lines->push_back("request: " + ScreenBody(post.body));
    lines->push_back("reply: " + ScreenBody(post.reply.body));
  }
  // A refused exchange says why, in the server's words.
  if (std::string refused = ReplyErrorOf(post.reply.body, error); !refused.empty()) {
    lines->push_back("reply " + refused);
  }
}

void EventView::Write(const hostsim::EntryPut& put, std::vector<std::string>*) {
  // An entry that was not stored leaves no "register" event in the transcript.
  if (put.status != 0) return;
  if (transcript_.on()) {
    transcript_.Write(JsonObject()
                          .Text("event", "register")
                          .Text("key", put.entry.key)
                          .Number("kind", put.entry.kind)
                          .Number("size", put.entry.size)
                          .Text("data", put.entry.data));
  }
}

// Reads are not shown or written, but the visit in Drain needs an overload for them.
void EventView::Write(const hostsim::VariableRead&, std::vector<std::string>*) {}

void EventView::ReportLeaks(hostsim::Host& host, std::string_view lesson, int line) {
  for (const hostsim::PasswordLeak& leak : host.TakeLeaks()) {
    const std::string where =
        line > 0 ? std::string(lesson) + ":" + std::to_string(line) + ": " : "qvhost: ";
    ++leaks_;
    const bool box = leak.where == hostsim::PasswordLeak::Where::kMessageBox;
    JsonObject json;
    json.Text("event", "leak").Text("where", box ? "message_box" : "set_variable");
    // A message box has no variable, so the field is left out rather than written empty.
    if (!box) json.Text("name", leak.variable);
    transcript_.Write(json.Text("text", leak.text));
    err_ << where << "the plug-in "
         << (box ? "shows the sign-on password in a message box"
                 : "puts the sign-on password into the host variable " + leak.variable)
         << ": " << FormatValue(Value(leak.text)) << '\n';
  }
}

}  // namespace qv::qvhost
