// The CMI's store: students, lessons, sessions and every result a lesson reported,
// in one SQLite database (WAL mode). A Store is one connection; open one per request
// or per thread. Every operation that changes data runs in one transaction that is
// committed before the operation reports kOk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvcmi/interactions.h"

struct sqlite3;

namespace qv::cmi {

inline constexpr int kBusyTimeoutMs = 10000;

// A session that no request has used for this long is closed: its id is refused and
// its attempt no longer counts as open. The limit is the setting kSessionIdleSetting
// of the database ("qvcmi serve --session-idle SECONDS" writes it), or else the default.
inline constexpr int64_t kDefaultSessionIdleSeconds = 4 * 60 * 60;
inline constexpr int64_t kMinSessionIdleSeconds = 1;
inline constexpr int64_t kMaxSessionIdleSeconds = int64_t{366} * 24 * 60 * 60;
inline constexpr char kSessionIdleSetting[] = "session_idle_seconds";

// A number of seconds from kMinSessionIdleSeconds to kMaxSessionIdleSeconds, in decimal.
std::optional<int64_t> ParseSessionIdle(std::string_view text);

enum class StoreStatus {
  kOk,
  kNotFound,  // no such student, lesson or open session
  kExists,    // the id is taken
  kError,     // SQLite failed; nothing was changed
};

struct Student {
  std::string id;
  std::string name;
  std::optional<std::string> password_hash;
};

struct Lesson {
  std::string id;
  std::string course;
  std::optional<int> mastery_score;
  std::string param;  // initial AICC data, INI text (may be empty)
};

struct Session {
  std::string id;
  std::string student_id;
  std::string lesson_id;
  int attempt = 0;
  bool open = false;
};

// What one PutParam reports; absent members leave the stored values as they are.
struct ResultUpdate {
  struct Objective {
    int number = 0;
    std::optional<std::string> id;
    std::optional<std::string> status;
    std::optional<std::string> score;
  };
  std::optional<std::string> lesson_location;
  std::optional<std::string> lesson_status;
  std::optional<std::string> score;
  std::optional<int64_t> session_time;  // the total time the lesson reported, in hundredths
  std::optional<std::string> core_lesson;
  std::vector<Objective> objectives;
  // The comment lines of the whole comments section, when the section was sent.
  std::optional<std::vector<std::string>> comments;
};

struct StoredObjective {
  int number = 0;
  std::optional<std::string> id;
  std::optional<std::string> status;
  std::optional<std::string> score;
};

struct AttemptResult {
  int attempt = 0;
  bool open = false;
  std::optional<std::string> lesson_status;
  std::optional<std::string> score;
  std::optional<int64_t> time;  // in hundredths of a second
};

// Everything the CMI holds for one student in one lesson. Optional members are
// absent while no lesson has reported them.
struct CmiRecord {
  Student student;
  Lesson lesson;
  std::optional<std::string> lesson_location;
  std::optional<std::string> lesson_status;
  std::optional<std::string> score;
  std::optional<std::string> core_lesson;
  std::optional<int64_t> total_time;  // the latest time any session reported, in hundredths
  std::vector<AttemptResult> attempts;          // one per session, by attempt number
  std::vector<StoredObjective> objectives;      // by number
  std::vector<std::string> comments;            // in the order received
  std::vector<InteractionRecord> interactions;  // in the order received
};

// An open session of a student in a lesson: its attempt, and the seconds since a
// request last used it.
struct OpenSessionInfo {
  int attempt = 0;
  int64_t idle_seconds = 0;
};

// A student's sessions in a lesson, for the lists of the results pages.
struct TakenLesson {
  std::string student_id;
  std::string lesson_id;
  int attempts = 0;
  std::optional<std::string> lesson_status;  // as last stored
  std::optional<std::string> score;
};

class Store {
 public:
  // kCreate: the database and its tables are made if needed, and an older one is
  // upgraded; kExisting: the file must exist, and is upgraded; kReadOnly: the file is
  // opened read-only, so that nothing of it changes (it may be on a read-only mount),
  // and must already have the current tables (else "run qvcmi upgrade").
  enum class OpenMode { kCreate, kExisting, kReadOnly };

  // Opens the database as `mode` says. Null on failure, with the reason in *error.
  static std::unique_ptr<Store> Open(const std::string& path, OpenMode mode, std::string* error);

  // Only Open can make the key.
  class Key {
    friend class Store;
    Key() = default;
  };
  Store(Key, sqlite3* db) : db_(db) {}
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The reason of the last kError.
  const std::string& last_error() const { return last_error_; }

  StoreStatus AddStudent(const Student& student);
  StoreStatus AddLesson(const Lesson& lesson);
  StoreStatus FindStudent(std::string_view id, Student* out);
  StoreStatus FindLesson(std::string_view id, Lesson* out);

  // Opens a session with a new random id for a known student and lesson; its attempt
  // number is one more than the sessions before it.
  StoreStatus OpenSession(std::string_view student_id, std::string_view lesson_id, Session* out);
  // kNotFound for an unknown, closed or expired session.
  StoreStatus FindOpenSession(std::string_view session_id, Session* out);
  // Marks an open session as used now (PutResults and PutInteractions do so themselves).
  StoreStatus TouchSession(std::string_view session_id);
  StoreStatus CloseSession(std::string_view session_id);
  // The sessions of a student in a lesson that are open and not expired, by attempt.
  StoreStatus FindOpenSessions(std::string_view student_id, std::string_view lesson_id,
                               std::vector<OpenSessionInfo>* out);
  int64_t session_idle_seconds() const { return session_idle_seconds_; }

  // Applies one PutParam to the open session, all or nothing. The comments of a
  // section that extends the list the session sent last add only the new lines;
  // any other list is new as a whole.
  StoreStatus PutResults(std::string_view session_id, const ResultUpdate& update);
  StoreStatus PutInteractions(std::string_view session_id,
                              const std::vector<InteractionRecord>& records);

  StoreStatus LoadRecord(std::string_view student_id, std::string_view lesson_id, CmiRecord* out);
  // The record of an open session's student and lesson, read in one snapshot, without
  // its interactions: GetParam sends none, and a long history of lessons would otherwise
  // be read into memory at every launch.
  StoreStatus LoadSessionRecord(std::string_view session_id, Session* session, CmiRecord* out);

  // Every student (without the password hash) and every lesson (without its initial
  // data), by id; every student and lesson with at least one session, by student id
  // and lesson id.
  StoreStatus ListStudents(std::vector<Student>* out);
  StoreStatus ListLessons(std::vector<Lesson>* out);
  StoreStatus ListTaken(std::vector<TakenLesson>* out);

  StoreStatus SetSetting(std::string_view name, std::string_view value);
  StoreStatus GetSetting(std::string_view name, std::string* value);

 private:
  // Takes the session idle limit from the database's settings, when it holds one.
  void ReadSessionIdle();
  StoreStatus Fail();
  StoreStatus LoadRecordLocked(std::string_view student_id, std::string_view lesson_id,
                               CmiRecord* out, bool with_interactions = true);
  StoreStatus FindSessionLocked(std::string_view session_id, Session* out);
  // The time of activity from which on a session counts as open.
  int64_t ActiveSince() const;

  sqlite3* db_;
  std::string last_error_;
  int64_t session_idle_seconds_ = kDefaultSessionIdleSeconds;
};

}  // namespace qv::cmi
