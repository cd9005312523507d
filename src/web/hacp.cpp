#include "web/hacp.h"

#include <cstdint>
#include <string_view>

#include "hostlink/message.h"
#include "platform/platform.h"
#include "store/allocator.h"
#include "store/file_set.h"
#include "store/server_profile.h"
#include "store/session_state.h"
#include "web/post_bridge.h"
#include "web/text_format.h"
#include "web/url_codec.h"

namespace qv {
namespace {

using platform::MessageIcon;

const char* OrEmpty(const char* text) { return text == nullptr ? "" : text; }

// The error value read as a signed decimal number: leading white space skipped, an
// optional sign, the digits up to the first other character; 0 without digits. A
// number beyond 32 bits stays at the nearest limit.
int32_t ReadErrorNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t n = 0;
  // The magnitude may reach 2147483648 for a negative number but 2147483647 otherwise; widening
  // before the negation keeps -INT32_MIN from overflowing.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    // Clamping at each digit keeps the next n * 10 + 9 well inside 64 bits, however many digits
    // follow: "99999999999" ends as 2147483647.
    if (n > limit) n = limit;
  }
  return static_cast<int32_t>(negative ? -n : n);
}

// The request's format with the parameter names in the letter case of the dialect.
const char* InNamesCase(const char* format, const char* lower_case_format) {
  return Dialect().lower_case_names ? lower_case_format : format;
}

// A reply whose lines end in LF alone, read as the CR LF reply it stands for: a CR goes
// before every LF that has none. Takes the reply; null when memory fails.
MemHandle WithCrLfLines(MemHandle reply) {
  UniqueMem owned(reply);
  const LockedText text(reply);
  const std::string_view in = text.view();
  uint32_t lone = 0;
  for (size_t i = 0; i < in.size(); ++i) lone += in[i] == '\n' && (i == 0 || in[i - 1] != '\r');
  if (lone == 0) return owned.release();
  if (in.size() > UINT32_MAX - 1 - lone) return nullptr;
  UniqueMem lines(MemAlloc(static_cast<uint32_t>(in.size()) + lone + 1));
  char* out = MemLock(lines.get());
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) *out++ = '\r';
    *out++ = in[i];
  }
  *out = '\0';
  MemUnlock(lines.get());
  return lines.release();
}

// The server's reply to a POST of `argument`; with CR LF line ends where the dialect
// accepts LF alone.
MemHandle PostForReply(std::string_view argument) {
  MemHandle reply = PostThroughHost(argument);
  return Dialect().lf_line_ends ? WithCrLfLines(reply) : reply;
}

// Sends a body that travels inside the expression as a string literal.
MemHandle PostLiteral(MemHandle body) {
  if (body == nullptr) return nullptr;
  const LockedText text(body);
  return PostForReply(text.view());
}

bool ReplyAccepted(MemHandle reply) {
  const LockedText text(reply);
  // The && stops at a refused error, so the student sees one message and not a second about the
  // version.
  return CheckReplyError(text.c_str()) && CheckReplyVersion(text.c_str());
}

bool PutSlot(MemHandle document, const char* variable_name, const char* format,
             int32_t error_code) {
  if (document == nullptr) return true;
  // A send that throws (no memory in the standard library) has failed like any other,
  // so that the sending functions go on (QVFinish still ends the session) and report it.
  try {
    if (PutDocument(document, variable_name, format)) return true;
  } catch (...) {
  }
  NoteFirstError(error_code);
  return false;
}

}  // namespace

constexpr char kIncompatibleVersionFormat[] =
    "Incompatible version detected.\n\tVersion Received: %s\n\tVersion Expected: 2.0";

// Every reply is checked: an accepted one is read in place, and only the value that a
// message shows is copied out.
bool CheckReplyError(const char* reply) {
  reply = OrEmpty(reply);
  std::string_view found;
  const bool has_error = FindNameValueIn(reply, "error", &found);
  if (has_error && found == "0") return true;
  UniqueMem error(has_error ? MemFromText(found) : nullptr);
  if (!error) {
    ShowMessageFormat(MessageIcon::kStop,
                      "Invalid AICC data format detected; missing Error name-value pair.\n"
                      "HTTP POST Method result:\n%s",
                      reply);
    return false;
  }
  const LockedText value(error.get());
  ShowMessageFormat(MessageIcon::kStop, "User request failed.\n\tError: %s", value.c_str());
  SetLastError(ReadErrorNumber(value.view()));
  return false;
}

bool CheckReplyVersion(const char* reply) {
  reply = OrEmpty(reply);
  std::string_view found;
  const bool has_version = FindNameValueIn(reply, "version", &found);
  // A server whose dialect does not require it may leave the version out.
  if (!has_version && !Dialect().version_required) return true;
  if (has_version && found == kReplyVersion) return true;
  UniqueMem version(has_version ? MemFromText(found) : nullptr);
  if (!version) {
    ShowMessageFormat(MessageIcon::kStop,
                      "Invalid AICC data format detected; missing Version name-value pair.\n"
                      "HTTP POST Method result:\n%s",
                      reply);
    return false;
  }
  const LockedText value(version.get());
  // The version expected stands in the format, the plug-in's own words, so that a
  // password that happens to read "2.0" does not mask it.
  static_assert(std::string_view(kIncompatibleVersionFormat).ends_with(kReplyVersion));
  ShowMessageFormat(MessageIcon::kExclamation, kIncompatibleVersionFormat, value.c_str());
  return false;
}

MemHandle GetParam() {
  const SessionState& session = Session();
  if (session.session_id == nullptr) return nullptr;
  UniqueMem body(FormatTexts(InNamesCase(kGetParamFormat, kStandardGetParamFormat),
                             {kRequestVersion, LockedText(session.session_id).view()}));
  UniqueMem reply(PostLiteral(body.get()));
  if (!reply || !ReplyAccepted(reply.get())) return nullptr;
  const LockedText reply_text(reply.get());
  MemHandle data = FindNameValueToEnd(reply_text.view(), "aicc_data");
  if (data == nullptr) {
    ShowMessageFormat(MessageIcon::kExclamation,
                      "AICC Data name-value pair was not found.\nPostURL result:\n\n%s",
                      reply_text.c_str());
  }
  return data;
}

bool SignOn(const char* name, const char* password, const char* lesson_id) {
  UniqueMem encoded_name(UrlEncode(OrEmpty(name)));
  UniqueMem encoded_password(UrlEncode(OrEmpty(password)));
  UniqueMem encoded_lesson(UrlEncode(OrEmpty(lesson_id)));
  if (!encoded_name || !encoded_password || !encoded_lesson) return false;
  // Whatever the exchange shows, a reply that echoes the request included, shows no
  // password.
  const LockedText encoded_password_text(encoded_password.get());
  const ScopedPasswordMask mask(OrEmpty(password), encoded_password_text.view());
  UniqueMem body(FormatTexts(
      kSignOnFormat, {kRequestVersion, LockedText(encoded_lesson.get()).view(),
                      LockedText(encoded_name.get()).view(), encoded_password_text.view()}));
  UniqueMem reply(PostLiteral(body.get()));
  body.reset();
  if (!reply || !ReplyAccepted(reply.get())) return false;
  UniqueMem session_id(FindNameValue(LockedText(reply.get()).view(), "session_id"));
  if (!session_id) return false;
  MemHandle encoded = UrlEncode(LockedText(session_id.get()).view());
  if (encoded == nullptr) return false;
  SetSessionId(encoded);
  SetLoggedOff(false);
  return true;
}

bool LoginSession(const char* name, const char* password, const char* lesson_id,
                  const char* server_address) {
  // Without its paths the session would take every write and keep none of it.
  if (!SetWebFilePaths()) {
    SetLastError(kErrorWriteFailed);
    return false;
  }
  MemHandle server_url = MemFromText(OrEmpty(server_address));
  if (server_url == nullptr) return false;
  SetServerUrl(server_url);
  if (!SignOn(name, password, lesson_id)) return false;
  MemHandle input = GetParam();
  SetInputDocument(input);
  if (input == nullptr) {
    SetLastError(kErrorNoInput);
    return false;
  }
  return true;
}

MemHandle BuildPutBody(MemHandle document, const char* format) {
  const SessionState& session = Session();
  if (session.session_id == nullptr || format == nullptr) return nullptr;
  // The document goes in form-encoded, made straight into the body.
  return FormatTextsEncodingLast(format, {kRequestVersion, LockedText(session.session_id).view(),
                                          LockedText(document).view()});
}

bool PutDocument(MemHandle document, const char* variable_name, const char* format) {
  UniqueMem body(BuildPutBody(document, format));
  if (!body) return false;
  if (!AssignHostVariable(body.get(), variable_name)) return false;
  body.reset();
  UniqueMem reply(PostForReply(OrEmpty(variable_name)));
  return reply && ReplyAccepted(reply.get());
}

bool PutParam() {
  return PutSlot(Session().output_document, kPutParamVariable,
                 InNamesCase(kPutParamFormat, kStandardPutParamFormat), kErrorPutParam);
}

bool PutInteractions() {
  return PutSlot(Session().interactions_document, kPutInteractionsVariable,
                 InNamesCase(kPutInteractionsFormat, kStandardPutInteractionsFormat),
                 kErrorPutInteractions);
}

bool LogOff() {
  const SessionState& session = Session();
  if (session.session_id == nullptr) return false;
  UniqueMem body(FormatTexts(Dialect().ends_with_exit_au ? kStandardExitAuFormat : kLogOffFormat,
                             {kRequestVersion, LockedText(session.session_id).view()}));
  UniqueMem reply(PostLiteral(body.get()));
  return reply && ReplyAccepted(reply.get());
}

bool HoldsWritesAfterLogOff() {
  const SessionState& session = Session();
  if (!session.logged_off ||
      (session.output_document == nullptr && session.interactions_document == nullptr)) {
    return false;
  }
  NoteWriteFailure();
  return true;
}

bool FinalSend() {
  const SessionState& session = Session();
  // A server session closed by LogOff gets nothing more.
  bool closed = true;
  if (!session.logged_off) {
    PutParam();
    PutInteractions();
    // A server that ends with ExitAU closes the attempt, and adds its time, only then.
    if (Dialect().ends_with_exit_au) closed = LogOff();
  } else {
    HoldsWritesAfterLogOff();
  }
  EndSession(SessionEnd::kEverything);
  return session.last_error == 0 && closed;
}

}  // namespace qv
