#include "qvcmi/protocol.h"

#include <map>
#include <memory>

#include "qvcmi/aicc_values.h"
#include "qvcmi/credentials.h"
#include "qvcmi/form.h"
#include "qvcmi/ini.h"
#include "qvcmi/interactions.h"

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
constexpr std::string_view kTextMissingData = "Missing AICC_Data";
constexpr std::string_view kTextMalformedData = "Malformed AICC_Data: ";
constexpr std::string_view kTextUnknownLesson = "Unknown lesson";
constexpr std::string_view kTextServerError = "Server error";
constexpr std::string_view kTextInvalidPassword = "Invalid password";
constexpr std::string_view kTextInvalidSessionId = "Invalid session id";

// The sections that BuildAiccData writes itself, in this order.
constexpr std::string_view kBuiltSections[] = {"Core",       "Core_Lesson",  "Core_Vendor",
                                               "Evaluation", "Student_Data", "Objectives_Status"};

std::string Failure(HacpError error, std::string_view text) { return ReplyHead(error, text); }

std::string ServerError() { return Failure(HacpError::kInvalidCommand, kTextServerError); }

std::string InvalidSession() {
  return Failure(HacpError::kInvalidSessionId, kTextInvalidSessionId);
}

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
    if (into.Find(entry.key) == nullptr) into.entries.push_back(entry);
  }
}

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

std::string HandleGetParam(Store& store, const FormFields& fields) {
  Session session;
  CmiRecord record;
  StoreStatus status = store.LoadSessionRecord(SessionIdOf(fields), &session, &record);
  if (status == StoreStatus::kNotFound) return InvalidSession();
  if (status != StoreStatus::kOk) return ServerError();
  // A lesson that only reads keeps its session alive too. When that cannot be written
  // (a full disk) the data is still sent: the next request that writes records the use.
  status = store.TouchSession(session.id);
  if (status == StoreStatus::kNotFound) return InvalidSession();
  std::string reply = ReplyHead(HacpError::kSuccess, kTextSuccess);
  reply += "aicc_data=\r\n";
  reply += BuildAiccData(record, session.attempt);
  return reply;
}

// Checks the session and reads AICC_Data; on failure *reply holds the error reply.
const std::string* SessionData(Store& store, const FormFields& fields, std::string* reply) {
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

std::string StoredReply(StoreStatus status) {
  if (status == StoreStatus::kNotFound) return InvalidSession();
  if (status != StoreStatus::kOk) return ServerError();
  return ReplyHead(HacpError::kSuccess, kTextSuccess);
}

std::string MalformedData(const std::string& reason) {
  return Failure(HacpError::kInvalidCommand, std::string(kTextMalformedData) + reason);
}

std::string HandlePutParam(Store& store, const FormFields& fields) {
  std::string reply;
  const std::string* data = SessionData(store, fields, &reply);
  if (data == nullptr) return reply;
  std::string error;
  std::optional<ResultUpdate> update = ParseResults(*data, &error);
  if (!update) return MalformedData(error);
  return StoredReply(store.PutResults(SessionIdOf(fields), *update));
}

std::string HandlePutInteractions(Store& store, const FormFields& fields) {
  std::string reply;
  const std::string* data = SessionData(store, fields, &reply);
  if (data == nullptr) return reply;
  std::string error;
  std::optional<std::vector<InteractionRecord>> records = ParseInteractions(*data, &error);
  if (!records) return MalformedData(error);
  return StoredReply(store.PutInteractions(SessionIdOf(fields), *records));
}

std::string HandleSignOn(Store& store, const FormFields& fields) {
  const std::string* name = fields.Find("signon_name");
  const std::string* password = fields.Find("signon_password");
  const std::string* lesson = fields.Find("lesson_id");
  Student student;
  StoreStatus found = name == nullptr ? StoreStatus::kNotFound : store.FindStudent(*name, &student);
  if (found == StoreStatus::kError) return ServerError();
  const std::string* hash =
      found == StoreStatus::kOk && student.password_hash ? &*student.password_hash : nullptr;
  if (!VerifyPassword(hash, password == nullptr ? std::string_view() : *password)) {
    return Failure(HacpError::kInvalidPassword, kTextInvalidPassword);
  }
  Session session;
  StoreStatus opened =
      lesson == nullptr ? StoreStatus::kNotFound : store.OpenSession(student.id, *lesson, &session);
  if (opened == StoreStatus::kNotFound) {
    return Failure(HacpError::kInvalidCommand, kTextUnknownLesson);
  }
  if (opened != StoreStatus::kOk) return ServerError();
  std::string reply = ReplyHead(HacpError::kSuccess, kTextSuccess);
  reply += "session_id=" + session.id + "\r\n";
  return reply;
}

std::string HandleClose(Store& store, const FormFields& fields) {
  return StoredReply(store.CloseSession(SessionIdOf(fields)));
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
    {"LogOff", HandleClose},
    {"ExitAU", HandleClose},
};

}  // namespace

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

// Answers one body; `open_store` gives the database connection once the command is
// known to be one (null when it cannot be had).
template <typename OpenStore>
std::string AnswerRequest(std::string_view body, OpenStore open_store) {
  if (body.size() > kMaxRequestBytes) return TooLargeReply();
  while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
  std::optional<FormFields> fields = FormFields::Parse(body);
  if (!fields) return Failure(HacpError::kInvalidCommand, kTextMalformedRequest);
  const std::string* command = fields->Find("command");
  Handler handler = nullptr;
  for (const Command& known : kCommands) {
    if (command != nullptr && EqualsIgnoreCase(known.name, *command)) handler = known.handler;
  }
  if (handler == nullptr) return Failure(HacpError::kInvalidCommand, kTextInvalidCommand);
  Store* store = open_store();
  if (store == nullptr) return ServerError();
  return handler(*store, *fields);
}

}  // namespace

std::string HandleRequest(const std::string& db_path, std::string_view body) {
  std::unique_ptr<Store> store;
  return AnswerRequest(body, [&]() -> Store* {
    std::string error;
    store = Store::Open(db_path, Store::OpenMode::kExisting, &error);
    return store.get();
  });
}

std::string HandleRequest(Store* store, std::string_view body) {
  return AnswerRequest(body, [store] { return store; });
}

std::string BuildAiccData(const CmiRecord& record, int attempt) {
  std::string ignored;
  IniDocument param = IniDocument::Parse(record.lesson.param, &ignored).value_or(IniDocument());
  IniDocument out;

  IniSection& core = out.FindOrAdd("Core");
  core.Set("Student_ID", record.student.id);
  core.Set("Student_Name", record.student.name);
  core.Set("Lesson_Location",
           record.lesson_location.value_or(ParamValue(param, "Core", "Lesson_Location", "")));
  core.Set("Lesson_Status", record.lesson_status.value_or(
                                ParamValue(param, "Core", "Lesson_Status", kDefaultLessonStatus)));
  core.Set("Score", record.score.value_or(ParamValue(param, "Core", "Score", "")));
  core.Set("Time", record.total_time ? FormatAiccTime(*record.total_time)
                                     : ParamValue(param, "Core", "Time", kDefaultTime));
  AddMissingEntries(param, "Core", core);

  IniSection& core_lesson = out.FindOrAdd("Core_Lesson");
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
  if (record.lesson.mastery_score) {
    student_data.Set("Mastery_Score", std::to_string(*record.lesson.mastery_score));
  }
  student_data.Set("Attempt_Number", std::to_string(attempt));
  for (const AttemptResult& earlier : record.attempts) {
    if (earlier.attempt >= attempt) continue;
    std::string number = std::to_string(earlier.attempt);
    if (earlier.score) student_data.Set("SCORE." + number, *earlier.score);
    if (earlier.lesson_status) student_data.Set("LESSON_STATUS." + number, *earlier.lesson_status);
  }
  AddMissingEntries(param, "Student_Data", student_data);

  IniSection& objectives = out.FindOrAdd("Objectives_Status");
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
    if (const IniEntry* entry = core->Find("Lesson_Status")) update.lesson_status = entry->value;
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
        *error = "line " + std::to_string(entry.line) + ": bad objective number in [Objectives_Status]";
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
