// The CMI's store: students, lessons, sessions and every result a lesson reported,
// in one SQLite database (WAL mode). A Store is one connection; open one per request
// or per thread. Every operation that changes data runs in one transaction that is
// committed before the operation reports kOk.
#pragma once

#include <cstdint>
#include <functional>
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
  // The status as AICC writes it, "status[,exit]", read apart: the status before the
  // first comma and the exit after it (absent without a comma), each without the
  // blanks around it.
  std::optional<std::string> lesson_status;
  std::optional<std::string> score;
  std::optional<int64_t> session_time;  // the total time the lesson reported, in hundredths
  std::optional<std::string> core_lesson;
  std::vector<Objective> objectives;
  // The comment lines of the whole comments section, when the section was sent.
  std::optional<std::vector<std::string>> comments;
  std::optional<std::string> lesson_exit;  // sent with lesson_status
};

struct StoredObjective {
  int number = 0;
  std::optional<std::string> id;
  std::optional<std::string> status;
  std::optional<std::string> score;
  int attempt = 0;  // the attempt that reported it (0 in the list of the latest values)
};

struct AttemptResult {
  int attempt = 0;
  bool open = false;
  std::optional<std::string> lesson_status;
  std::optional<std::string> score;
  std::optional<int64_t> time;  // in hundredths of a second
  // The first and the latest request of the attempt, in milliseconds since 1970.
  std::optional<int64_t> first_access;
  std::optional<int64_t> last_access;
  // How a closed attempt ended: kClosedByLogOff, kClosedByExitAu or kClosedByIdle
  // (absent for one closed by an older qvcmi, which did not say).
  std::optional<std::string> closed_by;
  std::optional<std::string> lesson_exit;  // the exit of "status,exit"
  // How many of its exchanges failed: refused with an error, or carried out with the
  // connection closed before the reply (also those the log no longer keeps).
  int64_t failed_exchanges = 0;
};

inline constexpr char kClosedByLogOff[] = "LogOff";
inline constexpr char kClosedByExitAu[] = "ExitAU";
inline constexpr char kClosedByIdle[] = "idle";

// One HACP request of an attempt and its reply, as the exchange log keeps it. The
// password of a SignOn is never kept, nor the session id.
struct ExchangeEntry {
  int attempt = 0;
  int64_t at_ms = 0;        // when the request arrived, in milliseconds since 1970
  int64_t duration_ms = 0;  // until its reply was ready
  std::string command;
  // The request's other fields as "name=value" lines, then its AICC data as decoded.
  std::string request;
  int error = 0;
  std::string error_text;
  std::string reply;  // what the reply carried after its head
  // The server closed the connection without sending the reply (a drop behaviour): the
  // request was carried out, the lesson heard nothing.
  bool no_reply = false;
  // What the server did on purpose (a behaviour) or noticed (a request version other
  // than 2.0), for the reader of the log.
  std::string note;
};

// What the exchange log keeps of an attempt: the latest kMaxExchangesPerAttempt
// exchanges (the older ones are counted, not kept), each request and reply text cut
// at kMaxExchangeTextBytes. So an attempt's log stays under some 16 MiB.
inline constexpr size_t kMaxExchangesPerAttempt = 500;
inline constexpr size_t kMaxExchangeTextBytes = size_t{16} << 10;

// What a text cut for the log ends with: "\n[cut: TOTAL bytes in all]".
std::string CutNote(size_t total);
// A text for the log: as it is, or its first kMaxExchangeTextBytes and the CutNote.
std::string LogText(std::string_view text);

// A student's attempts in a lesson as the lesson report lists them.
struct LessonAttempt {
  std::string student_id;
  std::string student_name;
  AttemptResult result;
};

// A row of the lesson report's attempts: its student and attempt.
struct LessonRowKey {
  std::string student_id;
  int attempt = 0;
};

// How the answers to one question of a lesson went, over every learner.
struct QuestionResult {
  std::string interaction_id;
  int64_t answers = 0;
  int64_t correct = 0;
  int64_t learners = 0;
};

// One answer given to a question of a lesson, over every learner: how often, and how
// often it was marked correct.
struct AnswerCount {
  std::string interaction_id;
  std::string response;
  int64_t count = 0;
  int64_t correct = 0;
};
// The answers listed for each question: the most given first; the others are summed.
inline constexpr size_t kAnswersPerQuestion = 10;

// How one objective went in a lesson: over the learners who reported it, the latest
// report of each, and how many of those say passed.
struct ObjectiveResult {
  std::string objective;  // its id, or "#N" for one reported by number only
  int64_t learners = 0;
  int64_t passed = 0;
};

// The figures of a lesson report. A learner passed when the latest numeric score of
// the learner reaches the mastery score; in a lesson without one, when the latest
// status of the learner says passed.
struct LessonSummary {
  int64_t learners = 0;  // with an attempt
  int64_t attempts = 0;
  int64_t attempts_with_failures = 0;
  int64_t passed = 0;
  int64_t judged = 0;  // the learners the pass rate counts
  int64_t scored = 0;  // the learners with a numeric latest score
  std::optional<double> mean_score;
  std::optional<double> median_score;
  int64_t timed = 0;                  // the attempts that reported a time
  std::optional<double> mean_time;    // in hundredths
  std::optional<double> median_time;  // in hundredths
};

// Everything the CMI holds for one student in one lesson. Optional members are
// absent while no lesson has reported them.
struct CmiRecord {
  Student student;
  Lesson lesson;
  std::optional<std::string> lesson_location;
  std::optional<std::string> lesson_status;
  std::optional<std::string> score;
  std::optional<std::string> core_lesson;   // (its first RecordLimits::lesson_data_bytes)
  int64_t core_lesson_bytes = 0;            // how long it is
  std::optional<int64_t> total_time;        // the latest time any session reported, in hundredths
  std::vector<AttemptResult> attempts;      // one per session, by attempt number
  std::vector<StoredObjective> objectives;  // the latest of each, by number (for GetParam)
  // Each attempt's objectives as it reported them, by attempt and number.
  std::vector<StoredObjective> attempt_objectives;
  std::vector<std::string> comments;  // in the order received (the first RecordLimits::comments)
  std::vector<int> comment_attempts;  // the attempt of each comment
  int64_t comment_count = 0;          // how many are stored
  std::vector<InteractionRecord> interactions;  // in the order received
};

// What one attempt sent besides its result: its location, lesson data (its first
// RecordLimits::lesson_data_bytes), objectives and comments (the first
// RecordLimits::comments).
struct AttemptDetail {
  AttemptResult result;
  std::optional<std::string> lesson_location;
  std::optional<std::string> core_lesson;
  int64_t core_lesson_bytes = 0;
  std::vector<StoredObjective> objectives;
  std::vector<std::string> comments;
  int64_t comment_count = 0;
  int64_t interaction_count = 0;
  int64_t repeat_count = 0;  // of those, the records a resent request brought again
};

// An open session of a student in a lesson: its attempt, and the seconds since a
// request last used it.
struct OpenSessionInfo {
  int attempt = 0;
  int64_t idle_seconds = 0;
};

// How much of a record's long parts LoadRecord reads (a page shows the start of them).
struct RecordLimits {
  static constexpr size_t kAll = static_cast<size_t>(-1);
  size_t comments = kAll;           // the first comments
  size_t lesson_data_bytes = kAll;  // the first bytes of core_lesson
};

// A student as the index lists them: with the number of lessons taken.
struct StudentListing {
  Student student;
  int64_t lessons_taken = 0;
  std::optional<int64_t> last_access;  // the latest request of any attempt, in ms since 1970
  // The first kLessonsListed lessons taken, by id, for links.
  std::vector<std::string> lessons;
};
inline constexpr size_t kLessonsListed = 5;

// A lesson as the index lists them: with the number of students who took it.
struct LessonListing {
  Lesson lesson;
  int64_t students = 0;
  std::optional<int64_t> last_access;
};

// A student's sessions in a lesson, for the lists of the results pages.
struct TakenLesson {
  std::string student_id;
  std::string lesson_id;
  int attempts = 0;
  std::optional<std::string> lesson_status;  // as last stored
  std::optional<std::string> score;
  int attempts_with_failures = 0;  // attempts with a failed exchange
  std::optional<int64_t> last_access;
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
  // Closes an open session; `closed_by` says how (kClosedByLogOff or kClosedByExitAu).
  StoreStatus CloseSession(std::string_view session_id,
                           std::string_view closed_by = kClosedByLogOff);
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
  // The same with records as `read` gives them, one at a time, to the function it is
  // passed (false from that: the store failed, stop); `read` returns whether it gave
  // them all. Nothing is stored unless it did (then kError), so a long journal is
  // stored without being held parsed whole.
  using InteractionSource = std::function<bool(const std::function<bool(InteractionRecord&&)>&)>;
  StoreStatus PutInteractions(std::string_view session_id, const InteractionSource& read);

  // Without interactions when `with_interactions` is false (a page reads them a page
  // at a time with LoadInteractions); of the comments and the lesson data what
  // `limits` says (comment_count and core_lesson_bytes say how much there is).
  // One attempt of a student in a lesson: kNotFound when there is no such used attempt.
  StoreStatus LoadAttempt(std::string_view student_id, std::string_view lesson_id, int attempt,
                          AttemptDetail* out, const RecordLimits& limits = {});
  // The interactions of one attempt, as LoadInteractions gives them.
  StoreStatus LoadAttemptInteractions(std::string_view student_id, std::string_view lesson_id,
                                      int attempt, size_t offset, size_t limit,
                                      std::vector<InteractionRecord>* out, int64_t* total);
  StoreStatus LoadRecord(std::string_view student_id, std::string_view lesson_id, CmiRecord* out,
                         bool with_interactions = true, const RecordLimits& limits = {});
  // The record of an open session's student and lesson, read in one snapshot, without
  // its interactions: GetParam sends none, and a long history of lessons would otherwise
  // be read into memory at every launch.
  StoreStatus LoadSessionRecord(std::string_view session_id, Session* session, CmiRecord* out);

  // The students (without the password hash) and the lessons (without their initial
  // data), by id, `limit` from `offset` on (*total: how many there are); the lessons a
  // student took (with at least one attempt), by lesson id, a page of them too.
  StoreStatus ListStudents(size_t offset, size_t limit, std::vector<StudentListing>* out,
                           int64_t* total);
  StoreStatus ListLessons(size_t offset, size_t limit, std::vector<LessonListing>* out,
                          int64_t* total);
  StoreStatus ListTaken(std::string_view student_id, size_t offset, size_t limit,
                        std::vector<TakenLesson>* out, int64_t* total);

  // The exchange log (see ExchangeEntry). A session id that no session has is not
  // logged: kNotFound.
  StoreStatus LogExchange(std::string_view session_id, const ExchangeEntry& entry);
  // The logged exchanges of one attempt, `limit` from `offset` on in the order they
  // came; *total: how many are kept, *dropped: how many older ones were not.
  StoreStatus LoadExchanges(std::string_view student_id, std::string_view lesson_id, int attempt,
                            size_t offset, size_t limit, std::vector<ExchangeEntry>* out,
                            int64_t* total, int64_t* dropped);
  // Every logged exchange of a student in a lesson (of one attempt when given), by
  // attempt and then in order, one at a time; `each` returns false to stop.
  StoreStatus ForEachExchange(std::string_view student_id, std::string_view lesson_id,
                              std::optional<int> attempt,
                              const std::function<bool(const ExchangeEntry&)>& each);

  // The attempt a session id belongs to, open or not (for the log of a request that
  // names a closed session).
  StoreStatus FindAnySession(std::string_view session_id, Session* out);

  // The server behaviours (behaviour.h) of a lesson, and of one launch (a session),
  // as their text; an empty text removes them.
  StoreStatus SetLessonBehaviour(std::string_view lesson_id, std::string_view behaviour_text);
  StoreStatus SetSessionBehaviour(std::string_view session_id, std::string_view behaviour_text);
  // The behaviour that applies to a session: its own, or else its lesson's, or else
  // kNotFound.
  StoreStatus FindBehaviour(std::string_view session_id, std::string_view lesson_id,
                            std::string* behaviour_text);
  // Counts one more request of `command` in a session; *number is its count now.
  StoreStatus CountCommand(std::string_view session_id, std::string_view command, int64_t* number);

  // The lesson report, each list a page of `limit` rows from `offset` on (*total: how
  // many there are): every used attempt in the lesson, by student and attempt; the
  // students with no attempt in it, by id; each question's results, counted by SQLite,
  // in the order the questions were first answered.
  StoreStatus ListLessonAttempts(std::string_view lesson_id, size_t offset, size_t limit,
                                 std::vector<LessonAttempt>* out, int64_t* total);
  StoreStatus ListStudentsWithoutAttempt(std::string_view lesson_id, size_t offset, size_t limit,
                                         std::vector<Student>* out, int64_t* total);
  // The first two lists for a reader of every row (the lesson CSV): up to `limit` rows
  // after the row `after` (absent: from the first), so that no step skips the rows
  // before it again; no total.
  StoreStatus ListLessonAttemptsAfter(std::string_view lesson_id,
                                      const std::optional<LessonRowKey>& after, size_t limit,
                                      std::vector<LessonAttempt>* out);
  StoreStatus ListStudentsWithoutAttemptAfter(std::string_view lesson_id,
                                              const std::optional<std::string>& after, size_t limit,
                                              std::vector<Student>* out);
  StoreStatus SummariseLesson(std::string_view lesson_id, std::optional<int> mastery_score,
                              LessonSummary* out);
  // A page of the objectives of the lesson, by their id.
  StoreStatus ListObjectiveResults(std::string_view lesson_id, size_t offset, size_t limit,
                                   std::vector<ObjectiveResult>* out, int64_t* total);
  // The answers of the questions numbered offset to offset + limit - 1 (in the order of
  // ListQuestionResults): up to kAnswersPerQuestion of each, most given first; a
  // question's other answers come as one with the response "(other answers)".
  StoreStatus ListAnswerCounts(std::string_view lesson_id, size_t offset, size_t limit,
                               std::vector<AnswerCount>* out);
  StoreStatus ListQuestionResults(std::string_view lesson_id, size_t offset, size_t limit,
                                  std::vector<QuestionResult>* out, int64_t* total);
  // The latest non-empty score of each student in the lesson (as stored), by student,
  // one at a time.
  StoreStatus ForEachLatestScore(std::string_view lesson_id,
                                 const std::function<void(std::string_view)>& each);

  // The interactions of a student in a lesson, `limit` from `offset` on, and how
  // many there are, so that a page holds one page of them.
  StoreStatus LoadInteractions(std::string_view student_id, std::string_view lesson_id,
                               size_t offset, size_t limit, std::vector<InteractionRecord>* out,
                               int64_t* total);

  // For a reader that reads in several steps (a streamed download): BeginRead opens one
  // read transaction, so that the steps up to EndRead see one snapshot; the two calls
  // below take no transaction of their own, and the reads above join it.
  StoreStatus BeginRead();
  void EndRead();
  // For a request that writes in several steps (a HACP command and its log entry):
  // BeginWrite opens one write transaction, so that the steps up to CommitWrite are
  // committed, and wait for the disk, once. Each write inside stays all or nothing on
  // its own (a savepoint); when CommitWrite fails none of them is stored.
  // AbandonWrite rolls back what is not committed.
  StoreStatus BeginWrite();
  StoreStatus CommitWrite();
  void AbandonWrite();
  // A group of such requests in one write transaction, committed (and flushed to disk)
  // once by CommitGroup: inside it each BeginWrite .. CommitWrite is a savepoint, all or
  // nothing on its own, and none of them is stored until CommitGroup succeeds. A
  // failure of CommitGroup stores none of them.
  StoreStatus BeginGroup();
  StoreStatus CommitGroup();
  // The names of the custom columns of the interactions, by record and position.
  StoreStatus ForEachCustomColumn(
      std::string_view student_id, std::string_view lesson_id,
      const std::function<void(int64_t seq, int64_t position, std::string_view name)>& each);
  // Up to `limit` interactions after the one numbered *after (0: from the first); *after
  // becomes the number of the last one given.
  StoreStatus LoadInteractionsAfter(std::string_view student_id, std::string_view lesson_id,
                                    int64_t* after, size_t limit,
                                    std::vector<InteractionRecord>* out);

  StoreStatus SetSetting(std::string_view name, std::string_view value);
  StoreStatus GetSetting(std::string_view name, std::string* value);

 private:
  // Takes the session idle limit from the database's settings, when it holds one.
  void ReadSessionIdle();
  StoreStatus Fail();
  StoreStatus LoadRecordLocked(std::string_view student_id, std::string_view lesson_id,
                               CmiRecord* out, bool with_interactions = true,
                               const RecordLimits& limits = {});
  // The parts of a record that LoadRecordLocked reads, each into *record.
  StoreStatus LoadProgressLocked(std::string_view student_id, std::string_view lesson_id,
                                 const RecordLimits& limits, CmiRecord* record);
  StoreStatus LoadAttemptsLocked(std::string_view student_id, std::string_view lesson_id,
                                 CmiRecord* record);
  // The latest of each objective, and each attempt's own.
  StoreStatus LoadObjectivesLocked(std::string_view student_id, std::string_view lesson_id,
                                   CmiRecord* record);
  StoreStatus LoadCommentsLocked(std::string_view student_id, std::string_view lesson_id,
                                 const RecordLimits& limits, CmiRecord* record);
  // The parts of PutResults, inside its transaction: the student's progress in the
  // lesson, the objectives (the latest and the attempt's), the comments the attempt has
  // not sent before (*kept: the list to remember as the last received), and the
  // attempt's own result with that list (marking the session used), in one update of
  // its row.
  StoreStatus PutProgressLocked(const Session& session, const ResultUpdate& update);
  StoreStatus PutObjectivesLocked(std::string_view session_id, const Session& session,
                                  const std::vector<ResultUpdate::Objective>& objectives);
  StoreStatus PutCommentsLocked(std::string_view session_id, const Session& session,
                                const std::vector<std::string>& received, std::string* kept);
  StoreStatus PutAttemptResultLocked(std::string_view session_id, const ResultUpdate& update,
                                     const std::optional<std::string>& comments_kept);
  // From the `offset`-th on, or (with after_seq) after the record numbered *after_seq,
  // which then becomes the number of the last one read.
  StoreStatus LoadInteractionsLocked(std::string_view student_id, std::string_view lesson_id,
                                     int64_t offset, int64_t limit,
                                     std::vector<InteractionRecord>* out,
                                     int64_t* after_seq = nullptr,
                                     std::optional<int> attempt = std::nullopt);
  StoreStatus ListLessonAttemptsLocked(std::string_view lesson_id, size_t offset,
                                       const std::optional<LessonRowKey>& after, size_t limit,
                                       std::vector<LessonAttempt>* out);
  StoreStatus ListStudentsWithoutAttemptLocked(std::string_view lesson_id, size_t offset,
                                               const std::optional<std::string>& after,
                                               size_t limit, std::vector<Student>* out);
  // Marks a session as used now; at its first use it takes the attempt number after
  // the student's used attempts, so that a launch never used leaves no gap.
  bool MarkUsedLocked(std::string_view session_id);
  StoreStatus FindSessionLocked(std::string_view session_id, Session* out);
  // The time of activity from which on a session counts as open.
  int64_t ActiveSince() const;

  sqlite3* db_;
  bool in_group_ = false;    // inside BeginGroup .. CommitGroup
  bool in_request_ = false;  // inside a request's savepoint of the group (BeginWrite)
  std::string last_error_;
  int64_t session_idle_seconds_ = kDefaultSessionIdleSeconds;
};

}  // namespace qv::cmi
