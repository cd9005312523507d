#include "qvcmi/protocol.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>

#include "common/text.h"
#include "qvcmi/aicc_values.h"
#include "qvcmi/behaviour.h"
#include "qvcmi/credentials.h"
#include "qvcmi/form.h"
#include "qvcmi/ini.h"
#include "qvcmi/interactions.h"
#include "qvcmi/readable.h"

namespace qv::cmi {
namespace {

constexpr std::string_view kVersion = "2.0";
constexpr std::string_view kDefaultLessonStatus = "not attempted";
constexpr std::string_view kDefaultTime = "00:00:00";

constexpr std::string_view kTextSuccess = "Successful";
constexpr std::string_view kTextInvalidCommand = "Invalid command";
constexpr std::string_view kTextTooLarge = "Request too large";
constexpr std::string_view kTextMalformedRequest = "Malformed request";
constexpr std::string_view kTextIncompleteBody = "Request body incomplete";
constexpr std::string_view kTextLengthRequired = "Request length required";
constexpr std::string_view kTextHostNotServed = "Host not served";
constexpr std::string_view kTextMissingData = "Missing AICC_Data";
// Ends in a colon and a space because MalformedData appends the parser's reason.
constexpr std::string_view kTextMalformedData = "Malformed AICC_Data: ";
constexpr std::string_view kTextUnknownLesson = "Unknown lesson";
constexpr std::string_view kTextServerError = "Server error";
constexpr std::string_view kTextInvalidPassword = "Invalid password";
constexpr std::string_view kTextInvalidSessionId = "Invalid session id";

// The sections that BuildAiccData writes itself, in this order.
constexpr std::string_view kBuiltSections[] = {"Core",       "Core_Lesson",  "Core_Vendor",
                                               "Evaluation", "Student_Data", "Objectives_Status"};

std::string Failure(HacpError error, std::string_view text) { return ReplyHead(error, text); }

// Shares its error number with an unknown command; only the text tells a client that the server
// failed.
std::string ServerError() { return Failure(HacpError::kInvalidCommand, kTextServerError); }

std::string InvalidSession() {
  return Failure(HacpError::kInvalidSessionId, kTextInvalidSessionId);
}

// A request without a session id yields an empty view, which goes through the same store lookup as
// any other id. The view refers into fields.
std::string_view SessionIdOf(const FormFields& fields) {
  const std::string* id = fields.Find("session_id");
  return id == nullptr ? std::string_view() : std::string_view(*id);
}

// Copies the entries of a section of the lesson's initial data that `into` does
// not hold yet.
void AddMissingEntries(const IniDocument& param, std::string_view name, IniSection& into) {
  const IniSection* from = param.Find(name);
  if (from == nullptr) return;
  for (const IniEntry& entry : from->entries) {
    // Entries already in the section win, so callers first set the stored values and then call
    // this to fill the gaps. A key that occurs twice in the initial data is copied only once, with
    // its first value.
    if (into.Find(entry.key) == nullptr) into.entries.push_back(entry);
  }
}

// The fallback stands in for a missing section or key only. An entry with an empty value counts as
// given and is returned empty.
std::string ParamValue(const IniDocument& param, std::string_view section, std::string_view key,
                       std::string_view fallback) {
  const IniSection* found = param.Find(section);
  const IniEntry* entry = found == nullptr ? nullptr : found->Find(key);
  return std::string(entry == nullptr ? fallback : std::string_view(entry->value));
}

bool IsBuiltSection(std::string_view name) {
  for (std::string_view built : kBuiltSections) {
    if (EqualsIgnoreCase(built, name)) return true;
  }
  return false;
}

// Lesson data above this makes a large GetParam reply (HandleGetParam).
constexpr size_t kLargeLessonData = size_t{1} << 20;
std::mutex large_reply_mutex;

// The request a worker answers, for a handler that needs to know where it comes from
// (AnswerHacp sets it), and whether a large reply was refused for want of room.
struct Answering {
  const RequestContext* context = nullptr;
  bool busy = false;
};
thread_local Answering answering;

std::string HandleGetParam(Store& store, const FormFields& fields) {
  // A lesson that only reads keeps its session alive too; its first request gives the
  // attempt its number. When that cannot be written (a full disk) the data is still
  // sent: the next request that writes records the use.
  StoreStatus status = store.TouchSession(SessionIdOf(fields));
  if (status == StoreStatus::kNotFound) return InvalidSession();
  Session session;
  CmiRecord record;
  status = store.LoadSessionRecord(SessionIdOf(fields), &session, &record);
  if (status == StoreStatus::kNotFound) return InvalidSession();
  if (status != StoreStatus::kOk) return ServerError();
  // The INI text of a large lesson takes several times its size while it is built:
  // one such reply is built at a time, so that workers that all answer GetParams of
  // it do not each hold those copies at once (the server bounds the replies built).
  std::unique_lock<std::mutex> large;
  if (record.lesson.param.size() > kLargeLessonData) {
    const RequestContext* context = answering.context;
    if (context != nullptr && context->replies != nullptr &&
        !context->replies->HasRoom(context->address, record.lesson.param.size())) {
      answering.busy = true;
      return ServerError();
    }
    large = std::unique_lock(large_reply_mutex);
  }
  std::string reply = ReplyHead(HacpError::kSuccess, kTextSuccess);
  reply += "aicc_data=\r\n";
  reply += BuildAiccData(record, session.attempt);
  return reply;
}

// Checks the session and reads AICC_Data; on failure *reply holds the error reply.
const std::string* SessionData(Store& store, const FormFields& fields, std::string* reply) {
  // The session is checked before the data, so a request that lacks both is told about the
  // session. The returned pointer refers into fields; null means that *reply is set.
  Session session;
  StoreStatus status = store.FindOpenSession(SessionIdOf(fields), &session);
  if (status == StoreStatus::kNotFound) {
    *reply = InvalidSession();
    return nullptr;
  }
  if (status != StoreStatus::kOk) {
    *reply = ServerError();
    return nullptr;
  }
  const std::string* data = fields.Find("aicc_data");
  if (data == nullptr) *reply = Failure(HacpError::kInvalidCommand, kTextMissingData);
  return data;
}

// Turns the result of a store call that names a session into a reply. Not found is taken to mean
// the session, which fits the calls made here: PutResults, PutInteractions and CloseSession.
std::string StoredReply(StoreStatus status) {
  if (status == StoreStatus::kNotFound) return InvalidSession();
  if (status != StoreStatus::kOk) return ServerError();
  return ReplyHead(HacpError::kSuccess, kTextSuccess);
}

std::string MalformedData(const std::string& reason) {
  return Failure(HacpError::kInvalidCommand, std::string(kTextMalformedData) + reason);
}

// What a handler noticed in a request for the exchange log's note (AnswerHacp takes it).
thread_local std::string handler_note;

// A note of the statuses of a PutParam that are no AICC status: they are stored as
// given.
void NoteStatuses(const ResultUpdate& update) {
  const auto note = [](std::string_view what, std::string_view status) {
    if (!status.empty() && !AiccStatusWord(status)) {
      if (!handler_note.empty()) handler_note += "; ";
      handler_note += std::string(what) + " \"" + std::string(status) + "\" is " +
                      std::string(kNotAiccStatus) + " (stored as given)";
    }
  };
  if (update.lesson_status) note("Lesson_Status", *update.lesson_status);
  for (const ResultUpdate::Objective& objective : update.objectives) {
    if (objective.status) {
      note("J_Status." + std::to_string(objective.number), *objective.status);
    }
  }
}

std::string HandlePutParam(Store& store, const FormFields& fields) {
  std::string reply;
  const std::string* data = SessionData(store, fields, &reply);
  if (data == nullptr) return reply;
  std::string error;
  std::optional<ResultUpdate> update = ParseResults(*data, &error);
  if (!update) return MalformedData(error);
  NoteStatuses(*update);
  return StoredReply(store.PutResults(SessionIdOf(fields), *update));
}

std::string HandlePutInteractions(Store& store, const FormFields& fields) {
  std::string reply;
  const std::string* data = SessionData(store, fields, &reply);
  if (data == nullptr) return reply;
  // Each record is stored as it is read, so that a long journal is never held parsed
  // whole; a fault in the text leaves nothing stored.
  std::string error;
  const StoreStatus status = store.PutInteractions(
      SessionIdOf(fields), [&](const std::function<bool(InteractionRecord &&)>& take) {
        return ReadInteractions(*data, &error, take);
      });
  if (!error.empty()) return MalformedData(error);
  return StoredReply(status);
}

// Checks the password first and looks at the lesson only afterwards, so a caller without a valid
// password learns nothing about which lessons exist.
std::string HandleSignOn(Store& store, const FormFields& fields) {
  const std::string* name = fields.Find("signon_name");
  const std::string* password = fields.Find("signon_password");
  const std::string* lesson = fields.Find("lesson_id");
  Student student;
  // A missing name is treated like an unknown one and runs on to the password check.
  StoreStatus found = name == nullptr ? StoreStatus::kNotFound : store.FindStudent(*name, &student);
  if (found == StoreStatus::kError) return ServerError();
  // Stays null for an unknown student and for one without a password. VerifyPassword is called
  // even then, and both cases get the same reply as a wrong password, so the reply does not tell
  // which names exist.
  const std::string* hash =
      found == StoreStatus::kOk && student.password_hash ? &*student.password_hash : nullptr;
  if (!VerifyPassword(hash, password == nullptr ? std::string_view() : *password)) {
    return Failure(HacpError::kInvalidPassword, kTextInvalidPassword);
  }
  Session session;
  StoreStatus opened =
      lesson == nullptr ? StoreStatus::kNotFound : store.OpenSession(student.id, *lesson, &session);
  // Covers a missing lesson_id too. The student was found just above, so not found is put down to
  // the lesson.
  if (opened == StoreStatus::kNotFound) {
    return Failure(HacpError::kInvalidCommand, kTextUnknownLesson);
  }
  if (opened != StoreStatus::kOk) return ServerError();
  std::string reply = ReplyHead(HacpError::kSuccess, kTextSuccess);
  reply += "session_id=" + session.id + "\r\n";
  return reply;
}

std::string HandleLogOff(Store& store, const FormFields& fields) {
  return StoredReply(store.CloseSession(SessionIdOf(fields), kClosedByLogOff));
}

std::string HandleExitAu(Store& store, const FormFields& fields) {
  return StoredReply(store.CloseSession(SessionIdOf(fields), kClosedByExitAu));
}

using Handler = std::string (*)(Store&, const FormFields&);
struct Command {
  std::string_view name;
  Handler handler;
};
constexpr Command kCommands[] = {
    {"GetParam", HandleGetParam},
    {"PutParam", HandlePutParam},
    {"PutInteractions", HandlePutInteractions},
    {"SignOn", HandleSignOn},
    {"LogOff", HandleLogOff},
    {"ExitAU", HandleExitAu},
};

}  // namespace

// Writes three CRLF-ended lines: error, error_text and version. The text goes in unchanged, so it
// must hold no line break, which would start a further line in the reply. Callers append their own
// data after the head.
std::string ReplyHead(HacpError error, std::string_view text) {
  std::string reply = "error=" + std::to_string(static_cast<int>(error)) + "\r\n";
  reply += "error_text=";
  reply += text;
  reply += "\r\nversion=";
  reply += kVersion;
  reply += "\r\n";
  return reply;
}

std::string TooLargeReply() { return Failure(HacpError::kInvalidCommand, kTextTooLarge); }

std::string HostNotServedReply() { return Failure(HacpError::kInvalidCommand, kTextHostNotServed); }
std::string LengthRequiredReply() {
  return Failure(HacpError::kInvalidCommand, kTextLengthRequired);
}

std::string MalformedRequestReply() {
  return Failure(HacpError::kInvalidCommand, kTextMalformedRequest);
}

std::string IncompleteBodyReply() {
  return Failure(HacpError::kInvalidCommand, kTextIncompleteBody);
}

std::string ServerErrorReply() { return ServerError(); }

namespace {

const Command* FindCommand(const FormFields& fields) {
  const std::string* command = fields.Find("command");
  for (const Command& known : kCommands) {
    if (command != nullptr && EqualsIgnoreCase(known.name, *command)) return &known;
  }
  return nullptr;
}

// The commands whose writes a lesson is told are stored. Not a SignOn, whose password
// check would hold the write lock, nor GetParam, which may build a large reply meanwhile.
bool WritesResults(const Command& command) {
  return command.handler == HandlePutParam || command.handler == HandlePutInteractions ||
         command.handler == HandleLogOff || command.handler == HandleExitAu;
}

// Answers one body; `open_store` gives the database connection once the command is
// known to be one (null when it cannot be had).
template <typename OpenStore>
std::string AnswerRequest(std::string_view body, OpenStore open_store) {
  if (body.size() > kMaxRequestBytes) return TooLargeReply();
  while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
  std::optional<FormFields> fields = FormFields::Parse(body);
  if (!fields) return Failure(HacpError::kInvalidCommand, kTextMalformedRequest);
  const Command* command = FindCommand(*fields);
  if (command == nullptr) return Failure(HacpError::kInvalidCommand, kTextInvalidCommand);
  Store* store = open_store();
  if (store == nullptr) return ServerError();
  return command->handler(*store, *fields);
}

std::mutex trace_mutex;
std::ostream* trace_out = nullptr;
// Where this thread's ExchangeTraceBatch keeps its lines (null: none alive).
thread_local std::string* trace_batch = nullptr;

// The lines go out in one piece: an unbuffered stream (standard error) writes each
// piece put to it on its own.
void WriteTrace(const std::string& lines) {
  std::lock_guard lock(trace_mutex);
  if (trace_out != nullptr && !lines.empty()) *trace_out << lines << std::flush;
}
std::atomic<const std::string*> fixed_reply{nullptr};

int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The request as the log keeps it: its fields but the command, the session id and
// the password, then the AICC data decoded.
std::string LoggedRequest(const FormFields& fields) {
  std::string out;
  const std::string* data = nullptr;
  for (const auto& [name, value] : fields.all()) {
    if (name == "command" || name == "session_id" || name == "signon_password") continue;
    if (name == "aicc_data") {
      data = &value;
      continue;
    }
    out += name + '=' + value + "\r\n";
  }
  if (data == nullptr) return out;
  out += "aicc_data=\r\n";
  // Only what the log keeps is copied: a PutInteractions may be 64 MiB.
  if (out.size() + data->size() <= kMaxExchangeTextBytes) return out + *data;
  const size_t total = out.size() + data->size();
  out.append(*data, 0, kMaxExchangeTextBytes - std::min(out.size(), kMaxExchangeTextBytes));
  return out + CutNote(total);
}

// Reads our own reply: its error number and text, and what follows the head.
void ReadReply(std::string_view reply, ExchangeEntry* entry) {
  auto line = [&reply]() {
    size_t end = reply.find("\r\n");
    std::string_view first = reply.substr(0, end);
    reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 2);
    return first;
  };
  std::string_view error = line();
  std::string_view text = line();
  line();  // version
  error.remove_prefix(std::min(error.size(), std::string_view("error=").size()));
  text.remove_prefix(std::min(text.size(), std::string_view("error_text=").size()));
  entry->error = std::atoi(std::string(error).c_str());
  entry->error_text = std::string(text);
  entry->reply = std::string(reply);
}

std::string SessionIdInReply(std::string_view data) {
  constexpr std::string_view kName = "session_id=";
  if (data.substr(0, kName.size()) != kName) return std::string();
  data.remove_prefix(kName.size());
  return std::string(data.substr(0, data.find("\r\n")));
}

void AddNote(std::string& note, std::string_view text) {
  if (!note.empty()) note += "; ";
  note += text;
}

void Trace(const ExchangeEntry& entry, const Session* session) {
  {
    std::lock_guard lock(trace_mutex);
    if (trace_out == nullptr) return;
  }
  std::string line = ExchangeTraceLine(entry, session);
  line += '\n';
  if (trace_batch != nullptr) {
    *trace_batch += line;
    return;
  }
  WriteTrace(line);
}

}  // namespace

std::string HandleRequest(const std::string& db_path, std::string_view body) {
  std::unique_ptr<Store> store;
  std::string error;
  store = Store::Open(db_path, Store::OpenMode::kExisting, &error);
  if (store == nullptr) {
    return AnswerRequest(body, []() -> Store* { return nullptr; });
  }
  return AnswerHacp(store.get(), body).reply;
}

// Borrows the caller's connection and leaves it open. A null store gives a server error, but only
// for a request that names a known command.
std::string HandleRequest(Store* store, std::string_view body) {
  return AnswerRequest(body, [store] { return store; });
}

void SetExchangeTrace(std::ostream* out) {
  std::lock_guard lock(trace_mutex);
  trace_out = out;
}

ExchangeTraceBatch::ExchangeTraceBatch() : outer_(trace_batch) { trace_batch = &lines_; }

ExchangeTraceBatch::~ExchangeTraceBatch() {
  Write();
  trace_batch = outer_;
}

void ExchangeTraceBatch::Write() {
  WriteTrace(lines_);
  lines_.clear();
}

std::string ExchangeTraceText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const char32_t shown = CodePageChar(static_cast<unsigned char>(ch));
    // C0 and C1 controls and DEL would act on the terminal or split the line; the
    // backslash is escaped too, so that every escape in the line is one of these.
    if (shown < 0x20 || (shown >= 0x7F && shown < 0xA0) || ch == '\\') {
      tooltext::AppendEscaped(
          out, std::string_view(&ch, 1), false, [](unsigned char) { return true; },
          [](std::string& o, unsigned char byte) { tooltext::AppendCode(o, "\\x%02X", byte); });
    } else {
      out += CodePageToUtf8(std::string_view(&ch, 1));
    }
  }
  return out;
}

std::string ExchangeTraceLine(const ExchangeEntry& entry, const Session* session) {
  std::string line = UtcTimeText(entry.at_ms) + ' ' + ExchangeTraceText(entry.command);
  if (session != nullptr) {
    // The first characters tell sessions apart without giving one away.
    line += " student=" + ExchangeTraceText(session->student_id) +
            " lesson=" + ExchangeTraceText(session->lesson_id) +
            " attempt=" + std::to_string(session->attempt) +
            " session=" + ExchangeTraceText(session->id.substr(0, 6)) + "...";
  } else {
    line += " session=none";
  }
  line += " error=" + std::to_string(entry.error) + ' ' + ExchangeTraceText(entry.error_text) +
          ' ' + std::to_string(entry.duration_ms) + " ms";
  if (!entry.note.empty()) line += " [" + ExchangeTraceText(entry.note) + ']';
  return line;
}

void SetFixedReply(const std::string* reply) { fixed_reply = reply; }

bool WritesResults(std::string_view body) {
  if (fixed_reply.load() != nullptr || body.size() > kMaxRequestBytes) return false;
  // A look at the plain "command=" field only, without decoding the body: a request
  // taken for another kind is answered all the same, only by another thread.
  while (!body.empty()) {
    const size_t end = std::min(body.find('&'), body.size());
    std::string_view pair = body.substr(0, end);
    body.remove_prefix(std::min(end + 1, body.size()));
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos || !EqualsIgnoreCase(pair.substr(0, equals), "command")) {
      continue;
    }
    std::string_view name = pair.substr(equals + 1);
    while (!name.empty() && (name.back() == '\r' || name.back() == '\n')) name.remove_suffix(1);
    for (const Command& known : kCommands) {
      if (EqualsIgnoreCase(known.name, name)) return WritesResults(known);
    }
    return false;
  }
  return false;
}

namespace {

// The command a request names, with its fields; none if the body is too long to be a
// request or names no command.
const Command* ReadCommand(std::string_view body, std::optional<FormFields>* fields) {
  if (body.size() > kMaxRequestBytes) return nullptr;
  std::string_view trimmed = body;
  while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n')) {
    trimmed.remove_suffix(1);
  }
  *fields = FormFields::Parse(trimmed);
  return *fields ? FindCommand(**fields) : nullptr;
}

// A request without a command or without a database: answered and traced, but
// logged to no session.
HacpAnswer AnswerUnlogged(Store* store, std::string_view body, const Command* command,
                          int64_t start) {
  HacpAnswer answer;
  answer.reply = HandleRequest(store, body);
  ExchangeEntry entry;
  entry.at_ms = start;
  entry.command = command != nullptr ? std::string(command->name) : "(no command)";
  ReadReply(answer.reply, &entry);
  Trace(entry, nullptr);
  return answer;
}

ExchangeEntry StartEntry(const Command& command, const FormFields& fields, int64_t start) {
  ExchangeEntry entry;
  entry.at_ms = start;
  entry.command = std::string(command.name);
  entry.request = LoggedRequest(fields);
  const std::string* version = fields.Find("version");
  if (version == nullptr) {
    entry.note = "request without a version";
  } else if (*version != "2.0") {
    entry.note = "request version " + *version + " (qvcmi speaks 2.0 and answered all the same)";
  }
  return entry;
}

// The behaviour set for the lesson of the request's session, or of the lesson it signs
// on to; none for a request of no known session.
Behaviour RequestBehaviour(Store& store, const FormFields& fields, bool sign_on, bool known_session,
                           const Session& session) {
  std::string lesson_id;
  if (known_session) {
    lesson_id = session.lesson_id;
  } else if (const std::string* lesson = fields.Find("lesson_id"); sign_on && lesson) {
    lesson_id = *lesson;
  }
  std::string behaviour_text;
  if (!(known_session || sign_on) ||
      store.FindBehaviour(known_session ? session.id : std::string(), lesson_id, &behaviour_text) !=
          StoreStatus::kOk) {
    behaviour_text.clear();
  }
  std::string ignored;
  return ParseBehaviour(behaviour_text, &ignored).value_or(Behaviour());
}

// Counts the command in its session and applies a refuse or a drop set for this
// time of it; true if the command is refused, not carried out.
bool RefuseOrDrop(Store& store, const Behaviour& behaviour, const std::string& session_id,
                  ExchangeEntry& entry, HacpAnswer& answer) {
  int64_t nth = 0;
  if (store.CountCommand(session_id, entry.command, &nth) != StoreStatus::kOk) return false;
  bool refused = false;
  if (behaviour.refuse && behaviour.refuse->Matches(entry.command, nth)) {
    refused = true;
    answer.reply = Failure(static_cast<HacpError>(behaviour.refuse->error), kRefusedText);
    AddNote(entry.note, "behaviour refuse=" + behaviour.refuse->command + ':' +
                            std::to_string(nth) + ": not carried out");
  }
  if (!refused && behaviour.drop && behaviour.drop->Matches(entry.command, nth)) {
    answer.drop = true;
    AddNote(entry.note,
            "behaviour drop: carried out, then the connection was closed "
            "without a reply");
  }
  return refused;
}

// Runs the command's handler and reads its reply into the entry.
void CarryOut(Store& store, const Command& command, const FormFields& fields,
              const RequestContext* sign_on_context, bool refused, ExchangeEntry& entry,
              HacpAnswer& answer) {
  handler_note.clear();
  if (!refused) {
    answering = Answering{sign_on_context, false};
    answer.reply = command.handler(store, fields);
    answer.busy = answering.busy;
    answering = Answering{};
  }
  ReadReply(answer.reply, &entry);
  if (!handler_note.empty()) AddNote(entry.note, handler_note);
  handler_note.clear();
  entry.no_reply = answer.drop;
}

// A wrong password holds the next sign-on of the name from the address; a sign-on
// that succeeds clears the hold.
void RecordSignOn(SignOnThrottle& throttle, std::string_view name,
                  const RequestContext& sign_on_context, const ExchangeEntry& entry,
                  HacpAnswer& answer) {
  if (entry.error == static_cast<int>(HacpError::kInvalidPassword)) {
    answer.hold_until = throttle.Failed(name, sign_on_context.address, Clock::now());
  } else if (entry.error == static_cast<int>(HacpError::kSuccess)) {
    throttle.Succeeded(name, sign_on_context.address);
  }
}

// Shapes the reply as the behaviour says, noting each change in the entry.
void ShapeByBehaviour(const Behaviour& behaviour, ExchangeEntry& entry, HacpAnswer& answer) {
  if (behaviour.no_version) AddNote(entry.note, "behaviour: reply sent without its version");
  if (behaviour.lf_lines) AddNote(entry.note, "behaviour: reply lines sent with LF alone");
  if (behaviour.slow.count() > 0) {
    answer.delay = behaviour.slow;
    AddNote(entry.note, "behaviour: reply held " + std::to_string(behaviour.slow.count()) + " ms");
  }
  answer.reply = ShapeReply(behaviour, std::move(answer.reply));
}

// Logs the exchange to its session (a sign-on's to the session it opened); returns
// that session's id, empty if none.
std::string LogToSession(Store& store, bool sign_on, bool known_session,
                         std::chrono::steady_clock::time_point started, Session& session,
                         ExchangeEntry& entry, const HacpAnswer& answer) {
  std::string log_session = known_session ? session.id : std::string();
  if (sign_on) {
    log_session = SessionIdInReply(entry.reply);
    if (!log_session.empty()) {
      entry.reply = "session_id=(the new session's id)\r\n";
      store.FindAnySession(log_session, &session);
    }
  }
  entry.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count() +
                      answer.delay.count();
  // The log is the author's view: a failure to write it does not change the reply.
  if (!log_session.empty()) store.LogExchange(log_session, entry);
  return log_session;
}

}  // namespace

HacpAnswer AnswerHacp(Store* store, std::string_view body, const RequestContext* sign_on_context) {
  HacpAnswer answer;
  if (const std::string* fixed = fixed_reply.load()) {
    answer.reply = *fixed;
    return answer;
  }
  const int64_t start = UnixMs();
  const auto started = std::chrono::steady_clock::now();
  std::optional<FormFields> fields;
  const Command* command = ReadCommand(body, &fields);
  if (store == nullptr || command == nullptr) return AnswerUnlogged(store, body, command, start);

  ExchangeEntry entry = StartEntry(*command, *fields, start);
  // A command that writes and its log entry are one transaction, committed (and
  // flushed to disk) once, before the reply goes; inside a group of requests
  // (Store::BeginGroup) a savepoint of it, committed with the group.
  const bool batched = WritesResults(*command) && store->BeginWrite() == StoreStatus::kOk;
  // Rolled back when left by an exception before its commit.
  struct OpenWrite {
    Store* store;
    bool open;
    ~OpenWrite() {
      if (open) store->AbandonWrite();
    }
  } open_write{store, batched};

  // The session the request names, or the lesson it signs on to.
  Session session;
  const bool sign_on = command->handler == HandleSignOn;
  SignOnThrottle* throttle =
      sign_on && sign_on_context != nullptr ? sign_on_context->throttle : nullptr;
  const std::string* sign_on_name = sign_on ? fields->Find("signon_name") : nullptr;
  const std::string_view throttled_id =
      sign_on_name != nullptr ? std::string_view(*sign_on_name) : std::string_view();
  if (throttle != nullptr) {
    const auto now = Clock::now();
    const auto until = throttle->NotBefore(throttled_id, sign_on_context->address, now);
    if (until > now) {
      answer.retry_at = until;
      return answer;
    }
  }
  const bool known_session =
      !sign_on && store->FindAnySession(SessionIdOf(*fields), &session) == StoreStatus::kOk;
  const Behaviour behaviour = RequestBehaviour(*store, *fields, sign_on, known_session, session);

  const bool counted =
      known_session && ((behaviour.refuse && behaviour.refuse->command == entry.command) ||
                        (behaviour.drop && behaviour.drop->command == entry.command));
  const bool refused = counted && RefuseOrDrop(*store, behaviour, session.id, entry, answer);
  CarryOut(*store, *command, *fields, sign_on_context, refused, entry, answer);
  if (throttle != nullptr && !refused) {
    RecordSignOn(*throttle, throttled_id, *sign_on_context, entry, answer);
  }
  ShapeByBehaviour(behaviour, entry, answer);
  const std::string log_session =
      LogToSession(*store, sign_on, known_session, started, session, entry, answer);
  // What was not committed was not stored, whatever the reply said.
  open_write.open = false;
  if (batched && store->CommitWrite() != StoreStatus::kOk) answer.reply = ServerError();
  Trace(entry, log_session.empty() ? nullptr : &session);
  return answer;
}

// Merges in a fixed order of preference: the stored result, then the lesson's initial data, then a
// default. The initial data may also add keys and whole sections that the program does not know.
std::string BuildAiccData(const CmiRecord& record, int attempt) {
  std::string ignored;
  // Initial data that cannot be parsed counts as empty and its error is ignored, so the lesson
  // still gets its stored results and the defaults.
  IniDocument param = IniDocument::Parse(record.lesson.param, &ignored).value_or(IniDocument());
  IniDocument out;

  // Each section is completed before the next FindOrAdd, so no reference is used after another
  // section has been added. Keep to that when adding code.
  IniSection& core = out.FindOrAdd("Core");
  core.Set("Student_ID", record.student.id);
  core.Set("Student_Name", record.student.name);
  // A stored value wins even when it is empty; the initial data counts only when nothing was
  // stored.
  core.Set("Lesson_Location",
           record.lesson_location.value_or(ParamValue(param, "Core", "Lesson_Location", "")));
  core.Set("Lesson_Status", record.lesson_status.value_or(
                                ParamValue(param, "Core", "Lesson_Status", kDefaultLessonStatus)));
  core.Set("Score", record.score.value_or(ParamValue(param, "Core", "Score", "")));
  core.Set("Time", record.total_time ? FormatAiccTime(*record.total_time)
                                     : ParamValue(param, "Core", "Time", kDefaultTime));
  AddMissingEntries(param, "Core", core);

  IniSection& core_lesson = out.FindOrAdd("Core_Lesson");
  // Stored lesson data replaces the initial text as a whole. The two are never mixed line by line.
  if (record.core_lesson) {
    for (std::string_view line : SplitCrLf(*record.core_lesson)) {
      core_lesson.lines.emplace_back(line);
    }
  } else if (const IniSection* initial = param.Find("Core_Lesson")) {
    core_lesson.lines = initial->lines;
  }

  IniSection& core_vendor = out.FindOrAdd("Core_Vendor");
  if (const IniSection* initial = param.Find("Core_Vendor")) core_vendor.lines = initial->lines;

  IniSection& evaluation = out.FindOrAdd("Evaluation");
  evaluation.Set("Course_ID", record.lesson.course);
  AddMissingEntries(param, "Evaluation", evaluation);

  IniSection& student_data = out.FindOrAdd("Student_Data");
  // Without a mastery score of its own the lesson can still send one, as AddMissingEntries below
  // takes over a Mastery_Score from the initial data.
  if (record.lesson.mastery_score) {
    student_data.Set("Mastery_Score", std::to_string(*record.lesson.mastery_score));
  }
  student_data.Set("Attempt_Number", std::to_string(attempt));
  for (const AttemptResult& earlier : record.attempts) {
    // Leaves out the current attempt and later ones: for attempt 3 the section gets SCORE.1 and
    // SCORE.2 with the matching statuses, but no SCORE.3.
    if (earlier.attempt >= attempt) continue;
    std::string number = std::to_string(earlier.attempt);
    if (earlier.score) student_data.Set("SCORE." + number, *earlier.score);
    if (earlier.lesson_status) student_data.Set("LESSON_STATUS." + number, *earlier.lesson_status);
  }
  AddMissingEntries(param, "Student_Data", student_data);

  IniSection& objectives = out.FindOrAdd("Objectives_Status");
  // Starts from the initial entries and sets the stored fields on top, one by one. If objective 1
  // has only a stored status, its J_ID.1 from the initial data remains.
  if (const IniSection* initial = param.Find("Objectives_Status")) {
    objectives.entries = initial->entries;
  }
  for (const StoredObjective& objective : record.objectives) {
    std::string number = std::to_string(objective.number);
    if (objective.id) objectives.Set("J_ID." + number, *objective.id);
    if (objective.status) objectives.Set("J_Status." + number, *objective.status);
    if (objective.score) objectives.Set("J_Score." + number, *objective.score);
  }

  for (const IniSection& section : param.sections()) {
    // Built sections are skipped because they are merged already; copying them here would
    // overwrite the stored results with the initial data.
    if (!IsBuiltSection(section.name)) out.FindOrAdd(section.name) = section;
  }
  return out.Text();
}

std::optional<ResultUpdate> ParseResults(std::string_view aicc_data, std::string* error) {
  std::optional<IniDocument> document = IniDocument::Parse(aicc_data, error);
  if (!document) return std::nullopt;
  ResultUpdate update;

  if (const IniSection* core = document->Find("Core")) {
    if (const IniEntry* entry = core->Find("Lesson_Location")) {
      update.lesson_location = entry->value;
    }
    if (const IniEntry* entry = core->Find("Lesson_Status")) {
      StatusParts parts = SplitStatus(entry->value);
      update.lesson_status = std::move(parts.status);
      update.lesson_exit = std::move(parts.exit);
    }
    if (const IniEntry* entry = core->Find("Score")) update.score = entry->value;
    if (const IniEntry* entry = core->Find("Time"); entry != nullptr && !entry->value.empty()) {
      update.session_time = ParseAiccTime(entry->value);
      if (!update.session_time) {
        *error = "line " + std::to_string(entry->line) + ": bad Time in [Core]";
        return std::nullopt;
      }
    }
  }

  if (const IniSection* core_lesson = document->Find("Core_Lesson")) {
    update.core_lesson = JoinCrLf(core_lesson->lines);
  }

  if (const IniSection* objectives = document->Find("Objectives_Status")) {
    std::map<int, ResultUpdate::Objective> by_number;
    for (const IniEntry& entry : objectives->entries) {
      ObjectiveKey key{};
      ObjectiveKeyKind kind = ClassifyObjectiveKey(entry.key, &key);
      if (kind == ObjectiveKeyKind::kBad) {
        *error =
            "line " + std::to_string(entry.line) + ": bad objective number in [Objectives_Status]";
        return std::nullopt;
      }
      if (kind != ObjectiveKeyKind::kObjective) continue;
      ResultUpdate::Objective& objective = by_number[key.number];
      objective.number = key.number;
      switch (key.field) {
        case ObjectiveField::kId:
          objective.id = entry.value;
          break;
        case ObjectiveField::kStatus:
          objective.status = entry.value;
          break;
        case ObjectiveField::kScore:
          objective.score = entry.value;
          break;
      }
    }
    for (auto& [number, objective] : by_number) update.objectives.push_back(objective);
  }

  if (const IniSection* comments = document->Find("comments")) {
    std::vector<std::string> lines;
    for (const std::string& line : comments->lines) {
      if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
    }
    update.comments = std::move(lines);
  }
  return update;
}

}  // namespace qv::cmi
