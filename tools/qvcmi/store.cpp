/*
 * Keeps students, lessons, sessions and what lessons report in an SQLite database. Store::Open
 * brings the file to the current schema; the other methods run Statements on the store's one
 * connection, mostly inside a Transaction, and return a StoreStatus, with SQLite's message kept by
 * Fail. Methods whose names end in Locked open no transaction and rely on their caller's.
 * Statements are borrowed from a cache shared by the process and must be given back before the
 * connection closes. Results are written twice: for the attempt, and as the latest state of the
 * student in the lesson.
 */
#include "qvcmi/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "qvcmi/aicc_values.h"
#include "qvcmi/credentials.h"
#include "qvcmi/form.h"
#include "qvcmi/readable.h"

namespace qv::cmi {
namespace {

constexpr int kSchemaVersion = 4;
// Version 1 kept whole seconds of time and no time of activity.
constexpr int kSchemaVersionWholeSeconds = 1;
// Version 2 kept no exchange log, no behaviours and no first and last access.
constexpr int kSchemaVersionNoLog = 2;
// Version 3 kept the lesson data and the objectives of a student in a lesson once, not
// with each attempt, and the status whole.
constexpr int kSchemaVersionPerPair = 3;
// Given to open() when the file is first made. The mode of a database that already exists is left
// as it is.
constexpr mode_t kDatabaseMode = 0600;
constexpr int kMaxSessionIdAttempts = 4;

// What version 3 added besides columns of sessions.
constexpr char kV3Tables[] = R"sql(
CREATE TABLE IF NOT EXISTS exchanges(
  seq INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL,
  at_ms INTEGER NOT NULL, duration_ms INTEGER NOT NULL, command TEXT NOT NULL,
  request TEXT NOT NULL, error INTEGER NOT NULL, error_text TEXT NOT NULL,
  reply TEXT NOT NULL, note TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS exchanges_by_session ON exchanges(session_id, seq);
CREATE TABLE IF NOT EXISTS behaviours(
  scope TEXT NOT NULL, target TEXT NOT NULL, behaviour TEXT NOT NULL, PRIMARY KEY(scope, target));
CREATE TABLE IF NOT EXISTS command_counts(
  session_id TEXT NOT NULL, command TEXT NOT NULL, count INTEGER NOT NULL,
  PRIMARY KEY(session_id, command));
CREATE INDEX IF NOT EXISTS interactions_by_lesson ON interactions(lesson_id, interaction_id);
)sql";

// Version 2 to 3: the sessions that show any use count as used, from their last
// activity; the others are launches that no lesson took up.
constexpr char kUpgradeToV3[] = R"sql(
ALTER TABLE sessions ADD COLUMN first_access INTEGER;
ALTER TABLE sessions ADD COLUMN last_access INTEGER;
ALTER TABLE sessions ADD COLUMN closed_by TEXT;
ALTER TABLE sessions ADD COLUMN exchanges_dropped INTEGER NOT NULL DEFAULT 0;
UPDATE sessions SET first_access = last_active * 1000, last_access = last_active * 1000
  WHERE open = 0 OR lesson_status IS NOT NULL OR score IS NOT NULL
     OR time_hundredths IS NOT NULL
     OR EXISTS(SELECT 1 FROM interactions i WHERE i.session_id = sessions.id);
)sql";

// Version 3 to 4: each attempt keeps what it sent (location, lesson data, objectives,
// the exit of "status,exit"), each exchange whether it failed, each interaction whether
// it repeats an earlier one of its attempt. What a version 3 database kept once for a
// student in a lesson goes with the student's latest attempt there, whose report it was;
// a stored "status,exit" is read apart.
constexpr char kUpgradeToV4[] = R"sql(
ALTER TABLE sessions ADD COLUMN lesson_location TEXT;
ALTER TABLE sessions ADD COLUMN core_lesson TEXT;
ALTER TABLE sessions ADD COLUMN lesson_exit TEXT;
ALTER TABLE sessions ADD COLUMN failed_exchanges INTEGER NOT NULL DEFAULT 0;
ALTER TABLE progress ADD COLUMN lesson_exit TEXT;
ALTER TABLE interactions ADD COLUMN fingerprint INTEGER;
ALTER TABLE interactions ADD COLUMN repeat_of INTEGER;
ALTER TABLE exchanges ADD COLUMN no_reply INTEGER NOT NULL DEFAULT 0;
ALTER TABLE exchanges ADD COLUMN failed INTEGER NOT NULL DEFAULT 0;
CREATE TABLE attempt_objectives(
  session_id TEXT NOT NULL REFERENCES sessions(id), number INTEGER NOT NULL,
  j_id TEXT, j_status TEXT, j_score TEXT, PRIMARY KEY(session_id, number));
CREATE INDEX interactions_by_session ON interactions(session_id, seq);
CREATE INDEX interactions_by_fingerprint ON interactions(session_id, fingerprint);
CREATE INDEX comments_by_session ON comments(session_id, seq);
UPDATE exchanges SET no_reply = note LIKE '%behaviour drop%';
UPDATE exchanges SET failed = error <> 0 OR no_reply <> 0;
UPDATE sessions SET failed_exchanges =
  (SELECT COUNT(*) FROM exchanges e WHERE e.session_id = sessions.id AND e.failed <> 0);
CREATE TEMP TABLE latest_attempts AS
  SELECT s.id AS session_id, s.student_id, s.lesson_id FROM sessions s
  WHERE s.first_access IS NOT NULL AND s.attempt = (SELECT MAX(o.attempt) FROM sessions o
    WHERE o.student_id = s.student_id AND o.lesson_id = s.lesson_id
    AND o.first_access IS NOT NULL);
INSERT INTO attempt_objectives(session_id, number, j_id, j_status, j_score)
  SELECT l.session_id, o.number, o.j_id, o.j_status, o.j_score FROM objectives o
  JOIN latest_attempts l ON l.student_id = o.student_id AND l.lesson_id = o.lesson_id;
UPDATE sessions SET
  lesson_location = (SELECT p.lesson_location FROM progress p WHERE
    p.student_id = sessions.student_id AND p.lesson_id = sessions.lesson_id),
  core_lesson = (SELECT p.core_lesson FROM progress p WHERE
    p.student_id = sessions.student_id AND p.lesson_id = sessions.lesson_id)
  WHERE id IN (SELECT session_id FROM latest_attempts);
DROP TABLE latest_attempts;
UPDATE sessions SET lesson_exit = trim(substr(lesson_status, instr(lesson_status, ',') + 1)),
  lesson_status = trim(substr(lesson_status, 1, instr(lesson_status, ',') - 1))
  WHERE instr(lesson_status, ',') > 0;
UPDATE progress SET lesson_exit = trim(substr(lesson_status, instr(lesson_status, ',') + 1)),
  lesson_status = trim(substr(lesson_status, 1, instr(lesson_status, ',') - 1))
  WHERE instr(lesson_status, ',') > 0;
)sql";

// The base tables, with the session columns of version 3 but not those of version 4. A new
// database runs kUpgradeToV4 right after this, so a column that the upgrade adds must not be
// listed here too: ALTER TABLE would fail on the duplicate name and no new database could be made.
constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS students(
  id TEXT PRIMARY KEY, name TEXT NOT NULL, password_hash TEXT);
CREATE TABLE IF NOT EXISTS lessons(
  id TEXT PRIMARY KEY, course TEXT NOT NULL, mastery_score INTEGER,
  param TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS sessions(
  id TEXT PRIMARY KEY,
  student_id TEXT NOT NULL REFERENCES students(id),
  lesson_id TEXT NOT NULL REFERENCES lessons(id),
  attempt INTEGER NOT NULL, open INTEGER NOT NULL DEFAULT 1,
  lesson_status TEXT, score TEXT, time_hundredths INTEGER,
  last_comments TEXT, last_active INTEGER NOT NULL DEFAULT 0,
  first_access INTEGER, last_access INTEGER, closed_by TEXT,
  exchanges_dropped INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS sessions_by_pair ON sessions(student_id, lesson_id);
CREATE TABLE IF NOT EXISTS progress(
  student_id TEXT NOT NULL, lesson_id TEXT NOT NULL,
  lesson_location TEXT, lesson_status TEXT, score TEXT, core_lesson TEXT,
  PRIMARY KEY(student_id, lesson_id));
CREATE TABLE IF NOT EXISTS objectives(
  student_id TEXT NOT NULL, lesson_id TEXT NOT NULL, number INTEGER NOT NULL,
  j_id TEXT, j_status TEXT, j_score TEXT,
  PRIMARY KEY(student_id, lesson_id, number));
CREATE TABLE IF NOT EXISTS comments(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  student_id TEXT NOT NULL, lesson_id TEXT NOT NULL, session_id TEXT NOT NULL,
  text TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS comments_by_pair ON comments(student_id, lesson_id);
CREATE TABLE IF NOT EXISTS interactions(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  student_id TEXT NOT NULL, lesson_id TEXT NOT NULL, session_id TEXT NOT NULL,
  course_id TEXT, record_student_id TEXT, record_lesson_id TEXT, date TEXT, time TEXT,
  interaction_id TEXT, objective_id TEXT, type_interaction TEXT, correct_response TEXT,
  student_response TEXT, result TEXT, weighting TEXT, latency TEXT);
CREATE INDEX IF NOT EXISTS interactions_by_pair ON interactions(student_id, lesson_id);
CREATE TABLE IF NOT EXISTS interaction_custom(
  interaction_seq INTEGER NOT NULL REFERENCES interactions(seq),
  position INTEGER NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,
  PRIMARY KEY(interaction_seq, position));
CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

// The statements prepared on each database connection, kept for the next use of the
// same SQL until the connection closes: SQLite would otherwise parse and plan every
// statement again for each request (most of its time on a PutParam). A statement in
// use is taken out, so the same SQL used twice at once is prepared twice. At most
// kMaxKept per connection are kept; the SQL the code builds varies little.
class PreparedStatements {
 public:
  static constexpr size_t kMaxKept = 256;

  // Hands out a kept statement for this SQL, or prepares a new one. The lock covers the lookup
  // alone; preparing happens outside it, so that one connection's parsing does not hold up the
  // others. The SQL is passed with its length and needs no terminating zero. Null means that
  // SQLite refused the SQL, and the reason is then the connection's last error.
  static sqlite3_stmt* Take(sqlite3* db, std::string_view sql) {
    {
      std::lock_guard lock(mutex());
      auto connection = kept().find(db);
      if (connection != kept().end()) {
        auto found = connection->second.by_sql.find(sql);
        if (found != connection->second.by_sql.end() && !found->second.empty()) {
          sqlite3_stmt* stmt = found->second.back();
          found->second.pop_back();
          // The entry for the SQL stays in the map even when its list is now empty, which is why
          // the lookup above also checks for an empty list. The count follows the statements, not
          // the entries.
          --connection->second.count;
          return stmt;
        }
      }
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    return stmt;
  }

  // A statement done with: kept, reset and unbound, or finalised when there are enough.
  static void Give(sqlite3* db, sqlite3_stmt* stmt) {
    if (stmt == nullptr) return;
    // A query that was not read to its end holds its read transaction open until it is reset,
    // which could keep an old snapshot alive while the statement waits in the cache. Clearing the
    // bindings frees the copied texts and stops a later user from seeing the values of an earlier
    // one.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    {
      std::lock_guard lock(mutex());
      Connection& statements = kept()[db];
      // This view points at the text that the statement itself owns, so it is good until the
      // statement is finalised. The map key made from it below is a copy.
      const std::string_view sql = sqlite3_sql(stmt);
      auto found = statements.by_sql.find(sql);
      // Both the statements and the texts they are kept under are bounded.
      if (statements.count < kMaxKept &&
          (found != statements.by_sql.end() || statements.by_sql.size() < kMaxKept)) {
        if (found == statements.by_sql.end()) {
          found = statements.by_sql.emplace(std::string(sql), std::vector<sqlite3_stmt*>()).first;
        }
        found->second.push_back(stmt);
        ++statements.count;
        return;
      }
    }
    // Reached when the cache is full for this connection. Finalising outside the lock keeps the
    // locked part short.
    sqlite3_finalize(stmt);
  }

  // Before the connection closes: its statements are finalised.
  static void Forget(sqlite3* db) {
    // The entry is moved out under the lock and its statements are finalised after it. This has to
    // come before sqlite3_close, which refuses to close a connection that still has statements.
    // Dropping the entry also matters because the map is keyed by address: a later connection
    // could be given the same address and must not find statements of the old one.
    Connection statements;
    {
      std::lock_guard lock(mutex());
      auto found = kept().find(db);
      if (found == kept().end()) return;
      statements = std::move(found->second);
      kept().erase(found);
    }
    for (auto& [sql, list] : statements.by_sql) {
      for (sqlite3_stmt* stmt : list) sqlite3_finalize(stmt);
    }
  }

 private:
  // Looked up by the SQL as it is given, without a copy of it.
  struct SqlHash {
    using is_transparent = void;
    // Lookups with a string_view find keys stored as std::string because the standard gives both
    // the same hash for the same characters.
    size_t operator()(std::string_view sql) const { return std::hash<std::string_view>()(sql); }
  };
  // The statements kept for each SQL text: an entry stays once made, and a statement taken
  // or given back moves in or out of its list, so that a use allocates nothing.
  struct Connection {
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>, SqlHash, std::equal_to<>> by_sql;
    size_t count = 0;  // statements kept, in all the lists
  };
  using Kept = std::unordered_map<sqlite3*, Connection>;
  // One lock for the whole process, since the map holds the entries of several connections and
  // threads may open, use and close their own at the same time. It protects the map, not the use
  // of a statement once taken.
  static std::mutex& mutex() {
    static std::mutex the_mutex;
    return the_mutex;
  }
  static Kept& kept() {
    static Kept the_kept;
    return the_kept;
  }
};

// A savepoint keeps the pages it may have to restore in a statement journal: in memory
// up to this size, in a temporary file past it. The server's writer answers each request
// of a group as a savepoint of the group's transaction, a few pages each; at SQLite's
// default of 64 KiB a group of ten requests already went to a file, a write for each
// page kept and one for its number. SQLite takes the memory as one block of this size:
// below the server's malloc map threshold (server.cpp), so that it comes from the heap,
// not mapped and faulted in anew for each group.
constexpr int kStatementJournalMemory = 120 << 10;

// SQLite's settings for the whole process, made before its first use (once in use, SQLite
// keeps its defaults: sqlite3_config then fails, which changes nothing else).
void ConfigureSqlite() {
  // A static local is initialised once even when several threads open stores together, so the
  // setting is attempted a single time. Its outcome is kept merely to drive that initialisation.
  static const bool configured =
      sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalMemory) == SQLITE_OK;
  (void)configured;
}

// Closes a connection and its kept statements.
void CloseDatabase(sqlite3* db) {
  // Null is accepted because sqlite3_open_v2 leaves no handle when it runs out of memory. Callers
  // that report an error read sqlite3_errmsg before calling this, as the handle is gone
  // afterwards.
  if (db == nullptr) return;
  PreparedStatements::Forget(db);
  sqlite3_close(db);
}

// One prepared statement, given back to PreparedStatements when it goes out of scope.
class Statement {
 public:
  // A failed prepare is not reported here. It leaves stmt_ null, the Bind calls then do nothing
  // and Step returns SQLITE_ERROR, so that callers need to check just the result of Step or Run.
  Statement(sqlite3* db, std::string_view sql)
      : db_(db), stmt_(PreparedStatements::Take(db, sql)) {}
  ~Statement() { PreparedStatements::Give(db_, stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }

  // Parameters count from 1, while the result columns below count from 0. SQLITE_TRANSIENT makes
  // SQLite copy the text, so a temporary such as the result of LogText may be bound. A failed bind
  // is remembered in bound_ok_ and surfaces at the next Step.
  Statement& Bind(int index, std::string_view text) {
    if (ok()) {
      // An empty view may have no data pointer, which SQLite would bind as NULL.
      const char* data = text.data() != nullptr ? text.data() : "";
      bound_ok_ &= sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT) == SQLITE_OK;
    }
    return *this;
  }
  // An absent value binds NULL, which differs from an empty text. The updates of results rely on
  // this: in COALESCE(?2, lesson_status) a NULL keeps what is stored, while an empty text replaces
  // it.
  Statement& BindOptional(int index, const std::optional<std::string>& text) {
    if (!text) return BindNull(index);
    return Bind(index, std::string_view(*text));
  }
  Statement& Bind(int index, int64_t value) {
    if (ok()) bound_ok_ &= sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
    return *this;
  }
  Statement& BindOptional(int index, const std::optional<int64_t>& value) {
    if (!value) return BindNull(index);
    return Bind(index, *value);
  }
  Statement& BindNull(int index) {
    if (ok()) bound_ok_ &= sqlite3_bind_null(stmt_, index) == SQLITE_OK;
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE, or an error code.
  int Step() {
    // Refuses to run with a parameter that failed to bind, since SQLite would treat it as NULL and
    // could store or match the wrong thing.
    if (!ok() || !bound_ok_) return SQLITE_ERROR;
    return sqlite3_step(stmt_);
  }
  // Runs a statement that gives no rows.
  bool Run() { return Step() == SQLITE_DONE; }
  // Makes a statement that has run ready to be bound and run again.
  void Reset() {
    // sqlite3_reset keeps the bound values, so a loop that runs the statement again must bind each
    // parameter that can differ between rounds, as PutInteractions does.
    if (ok()) sqlite3_reset(stmt_);
    bound_ok_ = true;
  }

  // This and the readers below are meaningful just after Step has returned SQLITE_ROW, and until
  // the next Step or Reset.
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    // Asked for after the text: sqlite3_column_text may convert the value, and the byte count then
    // belongs to the converted form. Using the length rather than the terminating zero keeps texts
    // that contain zero bytes whole.
    int length = sqlite3_column_bytes(stmt_, column);
    // NULL reads as an empty string here. Where the difference matters, OptionalText is the one to
    // use.
    if (text == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
  }
  std::optional<std::string> OptionalText(int column) const {
    if (IsNull(column)) return std::nullopt;
    return Text(column);
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  double Real(int column) const { return sqlite3_column_double(stmt_, column); }
  std::optional<int64_t> OptionalInt(int column) const {
    if (IsNull(column)) return std::nullopt;
    return Int(column);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool bound_ok_ = true;
};

// Reads every row of `query` with `read` (a row to the element it makes) into *out, which
// is left as it was when a step fails. False when one did.
template <typename T, typename ReadRow>
bool CollectRows(Statement& query, ReadRow read, std::vector<T>* out) {
  // Rows gather in a local vector, so a failure in the middle of the query does not leave the
  // caller with half a page.
  std::vector<T> rows;
  int step;
  while ((step = query.Step()) == SQLITE_ROW) rows.push_back(read());
  if (step != SQLITE_DONE) return false;
  *out = std::move(rows);
  return true;
}

// Runs SQL that has no parameters and whose rows, if it gives some, are of no interest. The
// presence of a semicolon picks the way: a single statement goes through the cache, a script goes
// to sqlite3_exec, which runs its statements in turn and stops at the first failure. A script that
// began inside a transaction leaves that transaction open when it fails.
bool Exec(sqlite3* db, const char* sql) {
  // One statement (BEGIN, COMMIT, a PRAGMA) is kept prepared, as every other is.
  if (std::strchr(sql, ';') == nullptr) {
    Statement statement(db, sql);
    int step;
    while ((step = statement.Step()) == SQLITE_ROW) {
    }
    return step == SQLITE_DONE;
  }
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A transaction that rolls back unless committed. Write transactions begin
// IMMEDIATE, so that they wait for the write lock (up to the busy timeout) at the
// start instead of failing when a read turns into a write.
// A read inside the transaction of Store::BeginRead joins it, so that a reader in
// several steps sees one snapshot through the same operations. A write inside the
// transaction of Store::BeginWrite is a savepoint of it: all or nothing on its own,
// committed with the rest.
class Transaction {
 public:
  enum class Kind { kRead, kWrite };
  Transaction(sqlite3* db, Kind kind) : db_(db) {
    // Autocommit off means that a transaction is already open on this connection. A read then
    // joins it and issues no SQL. A write sets a savepoint, so that its own failure can be undone
    // without losing what the outer transaction has done so far. Otherwise this object begins a
    // transaction and owns it.
    if (sqlite3_get_autocommit(db_) == 0) {
      joined_ = true;
      savepoint_ = kind == Kind::kWrite;
      begun_ = !savepoint_ || Exec(db_, "SAVEPOINT step");
      return;
    }
    begun_ = Exec(db_, kind == Kind::kWrite ? "BEGIN IMMEDIATE" : "BEGIN");
  }
  // Covers the early returns of the store's methods: leaving without Commit undoes the work. A
  // transaction that was joined for reading is left alone, since its owner ends it.
  ~Transaction() {
    if (!begun_ || committed_) return;
    if (savepoint_) {
      // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so the RELEASE
      // after it is needed to remove it. With nested savepoints of the same name, both act on the
      // innermost one.
      Exec(db_, "ROLLBACK TO step");
      Exec(db_, "RELEASE step");
    } else if (!joined_) {
      Exec(db_, "ROLLBACK");
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool begun() const { return begun_; }
  bool Commit() {
    // A savepoint is merged into the outer transaction and becomes durable with that one. A joined
    // read has nothing to do and succeeds. If the SQL fails, committed_ stays false and the
    // destructor rolls back.
    committed_ = savepoint_ ? Exec(db_, "RELEASE step") : joined_ || Exec(db_, "COMMIT");
    return committed_;
  }

 private:
  sqlite3* db_;
  bool begun_ = false;
  bool joined_ = false;
  bool savepoint_ = false;
  bool committed_ = false;
};

// The comment list last received in a session, kept as form-encoded lines joined by
// "&" so that any line survives.
std::string JoinComments(const std::vector<std::string>& lines) {
  // Encoding comes before joining, so that a "&" within a line is not taken for a separator when
  // SplitComments cuts the text apart again.
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '&';
    out += FormEncode(lines[i]);
  }
  return out;
}

// The inverse of JoinComments. Two separators in a row give an empty line between them: "a&&b"
// becomes "a", "" and "b". A part that does not decode also becomes an empty line, so that the
// lines after it keep their positions.
std::vector<std::string> SplitComments(std::string_view joined) {
  std::vector<std::string> lines;
  if (joined.empty()) return lines;
  size_t start = 0;
  while (true) {
    size_t end = joined.find('&', start);
    std::string_view part =
        joined.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    lines.push_back(FormDecode(part).value_or(std::string()));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Whole seconds, as sessions.last_active holds them. The columns first_access, last_access and
// at_ms are in milliseconds and take NowMs; the two must not be mixed in a comparison.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Before version 3, names and courses were stored as the command line gave them, in
// UTF-8; lessons read them in their code page. Those that are UTF-8 with other than
// ASCII, and that the code page can hold, are converted (ids stay: sessions refer to
// them).
bool ConvertUtf8Texts(sqlite3* db) {
  // Each pair reads an id with its text and writes the text back by that id. Both statements use
  // the same parameters, ?1 for the id and ?2 for the text, so one loop serves both tables.
  struct Column {
    const char* select;
    const char* update;
  };
  const Column columns[] = {
      {"SELECT id, name FROM students", "UPDATE students SET name = ?2 WHERE id = ?1"},
      {"SELECT id, course FROM lessons", "UPDATE lessons SET course = ?2 WHERE id = ?1"},
  };
  for (const Column& column : columns) {
    // The changes are collected first and written once the query is done, so that rows are not
    // altered under a SELECT that is still walking the same table.
    std::vector<std::pair<std::string, std::string>> changes;
    {
      Statement query(db, column.select);
      int step;
      while ((step = query.Step()) == SQLITE_ROW) {
        const std::string text = query.Text(1);
        // Texts of plain ASCII are skipped: their bytes are the same in both encodings.
        if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
          continue;
        }
        std::string problem;
        // A text that cannot be converted is left as it was and does not fail the upgrade; just a
        // database error does.
        if (std::optional<std::string> converted = Utf8ToCodePage(text, &problem)) {
          changes.emplace_back(query.Text(0), std::move(*converted));
        }
      }
      if (step != SQLITE_DONE) return false;
    }
    for (const auto& [id, text] : changes) {
      Statement update(db, column.update);
      update.Bind(1, std::string_view(id)).Bind(2, std::string_view(text));
      if (!update.Run()) return false;
    }
  }
  return true;
}

// Wall-clock time since the epoch. The nanoseconds are cut, not rounded: 1,999,999 ns count as 1
// ms. As the clock may be set back, the updates that store it take the later of the old and new
// value for last access.
int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What tells two interaction records apart: every field and every further column, by
// FNV-1a over their lengths and bytes.
int64_t Fingerprint(const InteractionRecord& record) {
  // The length before each text keeps the borders between fields in the hash: "ab", "c" goes in as
  // "2:ab1:c" and "a", "bc" as "1:a2:bc". Without it both would hash alike. The results are stored
  // and compared with those of later records, so a change to this function would stop new records
  // from matching old ones.
  uint64_t hash = 14695981039346656037ull;
  const auto add = [&hash](std::string_view text) {
    const std::string length = std::to_string(text.size()) + ':';
    for (std::string_view part : {std::string_view(length), text}) {
      for (unsigned char c : part) {
        hash ^= c;
        hash *= 1099511628211ull;
      }
    }
  };
  for (const std::string& field : record.fields) add(field);
  for (const auto& [name, value] : record.custom) {
    add(name);
    add(value);
  }
  // SQLite integers are signed, so the 64 bits are kept as they are in a signed value. A stored
  // fingerprint may be negative, which does not matter as it is compared for equality.
  return static_cast<int64_t>(hash);
}

// The fingerprints and repeats of the interactions that a version 3 database holds.
bool MarkRepeats(sqlite3* db) {
  // Walks two queries side by side, both ordered by sequence number: the interactions, and their
  // custom columns. This reads the custom table once instead of running a query for each
  // interaction.
  std::vector<std::pair<int64_t, int64_t>> fingerprints;
  {
    Statement query(db,
                    "SELECT seq, course_id, record_student_id, record_lesson_id, date, time, "
                    "interaction_id, objective_id, type_interaction, correct_response, "
                    "student_response, result, weighting, latency FROM interactions "
                    "WHERE fingerprint IS NULL ORDER BY seq");
    Statement custom(db,
                     "SELECT interaction_seq, name, value FROM interaction_custom "
                     "ORDER BY interaction_seq, position");
    // The custom query stays one row ahead: the row it stands on waits until the interaction it
    // belongs to comes up. Its step code is therefore kept across rounds of the loop below.
    int custom_step = custom.Step();
    int step;
    while ((step = query.Step()) == SQLITE_ROW) {
      InteractionRecord record;
      for (size_t i = 0; i < record.fields.size(); ++i) {
        record.fields[i] = query.Text(static_cast<int>(i) + 1);
      }
      // Rows for smaller sequence numbers are passed over first, then those of this interaction
      // are taken. With interactions 4 and 7 and custom rows for 4, 4 and 7, the first round takes
      // two rows and leaves the third waiting.
      const int64_t seq = query.Int(0);
      while (custom_step == SQLITE_ROW && custom.Int(0) < seq) custom_step = custom.Step();
      while (custom_step == SQLITE_ROW && custom.Int(0) == seq) {
        record.custom.emplace_back(custom.Text(1), custom.Text(2));
        custom_step = custom.Step();
      }
      if (custom_step != SQLITE_ROW && custom_step != SQLITE_DONE) return false;
      fingerprints.emplace_back(seq, Fingerprint(record));
    }
    if (step != SQLITE_DONE) return false;
  }
  // Written after both queries have closed, so that the table is not updated while it is being
  // read. The number is the primary key, so each update finds its row directly.
  for (const auto& [seq, fingerprint] : fingerprints) {
    Statement update(db, "UPDATE interactions SET fingerprint = ?2 WHERE seq = ?1");
    update.Bind(1, seq).Bind(2, fingerprint);
    if (!update.Run()) return false;
  }
  // Points a repeat at the first record of its session with the same fingerprint. If records 5, 8
  // and 9 match, 5 keeps NULL and both 8 and 9 get 5. This form has to agree with the subquery in
  // PutInteractions, which marks new records.
  return Exec(db,
              "UPDATE interactions SET repeat_of = (SELECT MIN(o.seq) FROM interactions o "
              "WHERE o.session_id = interactions.session_id "
              "AND o.fingerprint = interactions.fingerprint AND o.seq < interactions.seq)");
}

// A limit of RecordLimits as a query takes it: LIMIT and substr take -1 for no limit
// (the lesson data's limit counts its bytes as stored, as a BLOB's substr and length do).
int64_t SqlLimit(size_t n) {
  return n == RecordLimits::kAll ? int64_t{-1} : static_cast<int64_t>(n);
}

// The columns of an attempt's result in a query of sessions, which ReadAttempt reads;
// `active_since` is the parameter that holds Store::ActiveSince.
std::string AttemptColumns(std::string_view active_since) {
  // Builds the start of a SELECT with ten columns, numbered 0 to 9; a caller goes on with ", more
  // columns" from number 10, or with FROM. A session that is marked open but has been idle past
  // the limit is shown as closed by 'idle', so a reader need not wait for OpenSession to mark it.
  // The argument is put into the SQL as text and must be a parameter name such as "?4".
  const std::string since(active_since);
  return "SELECT attempt, open = 1 AND last_active >= " + since +
         ", lesson_status, score, time_hundredths, first_access, last_access, "
         "CASE WHEN open = 1 AND last_active < " +
         since + " THEN 'idle' ELSE closed_by END, lesson_exit, failed_exchanges ";
}

// Reads the ten columns in the order in which AttemptColumns lists them, starting at column first.
// The two must change together: a column added in one place shifts the numbers of those after it,
// including the ones that callers read from 10 on.
template <typename Row>
AttemptResult ReadAttempt(const Row& row, int first) {
  AttemptResult attempt;
  attempt.attempt = static_cast<int>(row.Int(first));
  attempt.open = row.Int(first + 1) != 0;
  attempt.lesson_status = row.OptionalText(first + 2);
  attempt.score = row.OptionalText(first + 3);
  attempt.time = row.OptionalInt(first + 4);
  attempt.first_access = row.OptionalInt(first + 5);
  attempt.last_access = row.OptionalInt(first + 6);
  attempt.closed_by = row.OptionalText(first + 7);
  attempt.lesson_exit = row.OptionalText(first + 8);
  attempt.failed_exchanges = row.Int(first + 9);
  return attempt;
}

// qv_score(TEXT): the numeric part of an AICC score (ScoreValue), or NULL.
void SqlScore(sqlite3_context* context, int, sqlite3_value** values) {
  // The text is fetched before its byte count, as the first call may convert the value. A score
  // without a numeric part gives NULL, which AVG and COUNT leave out and which makes a comparison
  // with the mastery score count as not reached.
  const unsigned char* text = sqlite3_value_text(values[0]);
  if (text == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  std::optional<double> value = ScoreValue(std::string_view(
      reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(values[0]))));
  if (value) {
    sqlite3_result_double(context, *value);
  } else {
    sqlite3_result_null(context);
  }
}

// SQL functions belong to a connection, not to the file, so both ways of opening a store call
// this. Without it SummariseLesson could not prepare its queries.
void AddFunctions(sqlite3* db) {
  sqlite3_create_function(db, "qv_score", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, SqlScore,
                          nullptr, nullptr);
}

// These words are stored in the scope column, and FindBehaviour spells the same two in its SQL.
// Changing one here needs a change there as well, and existing rows would no longer be found.
constexpr char kLessonScope[] = "lesson";
constexpr char kSessionScope[] = "session";

}  // namespace

std::string CutNote(size_t total) { return "\n[cut: " + std::to_string(total) + " bytes in all]"; }

// Bounds what the exchange log stores for one request or reply. A text that exceeds the limit by
// no more than the length of the note is kept whole. A longer one keeps its first
// kMaxExchangeTextBytes bytes and gets a note with its full size, so the reader can see how much
// is gone.
std::string LogText(std::string_view text) {
  // A text that the protocol has cut already ends with its note, within this bound.
  if (text.size() <= kMaxExchangeTextBytes + CutNote(text.size()).size()) {
    return std::string(text);
  }
  return std::string(text.substr(0, kMaxExchangeTextBytes)) + CutNote(text.size());
}

// The whole text must be a decimal number within the bounds, both of which are allowed.
// std::from_chars skips no blanks and takes no plus sign, so " 60", "+60" and "60s" are refused,
// and a number too large for 64 bits is refused as out of range.
std::optional<int64_t> ParseSessionIdle(std::string_view text) {
  int64_t seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      seconds < kMinSessionIdleSeconds || seconds > kMaxSessionIdleSeconds) {
    return std::nullopt;
  }
  return seconds;
}

namespace {

// The URI that opens `path` as a database nothing will change while it is open (on a
// read-only mount, where SQLite could not make the WAL index a reader needs).
std::string ImmutableUri(const std::string& path) {
  // Characters with a meaning in a URI, blanks, control characters and bytes from 0x7F up are
  // written as %XX, so that the path arrives in SQLite unchanged: "a b#1" becomes
  // "file:a%20b%231?immutable=1". An unescaped "?" in the path would start the parameters too
  // early.
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c <= ' ' || c >= 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?immutable=1";
}

// The schema version of an open database; false when it cannot be read.
bool ReadSchemaVersion(sqlite3* db, int64_t* found) {
  // Opening a connection does not yet read the file, so this query is the first to touch it. A
  // file that is no database, or one that cannot be read, shows up here rather than at
  // sqlite3_open_v2.
  Statement version(db, "PRAGMA user_version");
  if (version.Step() != SQLITE_ROW) return false;
  *found = version.Int(0);
  return true;
}

// The connection of OpenMode::kReadOnly; null on failure, with the reason in *error.
sqlite3* OpenReadOnly(const std::string& path, std::string* error) {
  // Opens without writing, then checks the version. Upgrading needs a write, so a database of
  // another version is refused here, with advice when it is an older one that can be upgraded.
  sqlite3* db = nullptr;
  int64_t found = 0;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK &&
            ReadSchemaVersion(db, &found);
  // A file that is no database would fail the second time as well, so it is not tried again and
  // keeps its own error message. The mask strips the extended part of the error code.
  if (!ok && db != nullptr && (sqlite3_errcode(db) & 0xff) != SQLITE_NOTADB) {
    // A WAL database on a read-only mount: readable only as immutable.
    CloseDatabase(db);
    // Cleared so that the error path below does not touch the closed handle if the second open
    // yields none.
    db = nullptr;
    ok = sqlite3_open_v2(ImmutableUri(path).c_str(), &db,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                         nullptr) == SQLITE_OK &&
         ReadSchemaVersion(db, &found);
  }
  if (!ok) {
    *error = "cannot open database " + path + ": " +
             (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    CloseDatabase(db);
    return nullptr;
  }
  if (found != kSchemaVersion) {
    *error = found == 0 ? "database " + path + " is empty or not a qvcmi database"
             : found >= kSchemaVersionWholeSeconds && found < kSchemaVersion
                 ? "database " + path +
                       " has the tables of an older qvcmi: run qvcmi upgrade --db " + path
                 : "database " + path + " has schema version " + std::to_string(found);
    CloseDatabase(db);
    return nullptr;
  }
  // The timeout lets a reader wait for a short lock instead of failing at once. These settings
  // belong to the connection and are made after the version check, on the handle that is returned.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  AddFunctions(db);
  return db;
}

}  // namespace

// Opens the file, sets up the connection and, unless reading only, creates or upgrades the tables
// in one transaction. On failure it returns null with the reason in *error. A new file reports
// version 0, which is how a database without tables is recognised.
std::unique_ptr<Store> Store::Open(const std::string& path, OpenMode mode, std::string* error) {
  ConfigureSqlite();
  if (mode == OpenMode::kReadOnly) {
    sqlite3* db = OpenReadOnly(path, error);
    if (db == nullptr) return nullptr;
    auto store = std::make_unique<Store>(Key(), db);
    store->ReadSessionIdle();
    return store;
  }
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode == OpenMode::kCreate) {
    flags |= SQLITE_OPEN_CREATE;
    // The database holds password hashes and open session ids: it is made readable by
    // its owner only. SQLite gives its -wal and -shm files the database's own mode.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kDatabaseMode);
    // The file is made here with the right mode before SQLite opens it, and the descriptor is not
    // needed further. If open failed, nothing is reported yet: sqlite3_open_v2 meets the same path
    // next and gives the error.
    if (fd >= 0) close(fd);
  }
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    *error = "cannot open database " + path + ": " +
             (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    CloseDatabase(db);
    return nullptr;
  }
  // From here the store owns the connection, so the early returns below close it through the
  // destructor and must not close it themselves.
  auto store = std::make_unique<Store>(Key(), db);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  AddFunctions(db);
  // WAL is a property of the file; synchronous=FULL makes every commit durable before
  // the reply that reports it.
  bool ok = Exec(db, "PRAGMA foreign_keys=ON") && Exec(db, "PRAGMA synchronous=FULL");
  if (ok) {
    int64_t found = 0;
    {
      Statement version(db, "PRAGMA user_version");
      ok = version.Step() == SQLITE_ROW;
      if (ok) found = version.Int(0);
    }
    if (ok && found != kSchemaVersion) {
      // Version 0 is a new database and 1 to 3 can be upgraded. Another number, such as one from a
      // later program, is refused before a change is made, since the tables it stands for are
      // unknown here.
      if (found != 0 && found != kSchemaVersionWholeSeconds && found != kSchemaVersionNoLog &&
          found != kSchemaVersionPerPair) {
        *error = "database " + path + " has schema version " + std::to_string(found);
        return nullptr;
      }
      const std::string set_version = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
      // The switch to WAL comes before BEGIN because SQLite cannot change the journal mode inside
      // a transaction. The tables are then made as version 3 had them and taken to version 4 by
      // the same script that upgrades older files, so both ways end with the same schema.
      if (found == 0) {
        ok = Exec(db, "PRAGMA journal_mode=WAL") && Exec(db, "BEGIN IMMEDIATE") &&
             Exec(db, kSchema) && Exec(db, kV3Tables) && Exec(db, kUpgradeToV4) &&
             Exec(db, set_version.c_str()) && Exec(db, "COMMIT");
      } else {
        // Times become hundredths; the sessions open now count as active now, so that
        // none of them expires for the upgrade.
        std::string migrate;
        // The script grows with the age of the database: version 1 runs the three parts, version 2
        // the last two, version 3 just the last. The order matters, as kUpgradeToV3 reads
        // last_active and time_hundredths, which the first part makes. A stored time of 90 seconds
        // becomes 9000.
        if (found == kSchemaVersionWholeSeconds) {
          migrate =
              "ALTER TABLE sessions RENAME COLUMN time_seconds TO time_hundredths;"
              "UPDATE sessions SET time_hundredths = time_hundredths * 100;"
              "ALTER TABLE sessions ADD COLUMN last_active INTEGER NOT NULL DEFAULT 0;"
              "UPDATE sessions SET last_active = " +
              std::to_string(std::time(nullptr)) + ";";
        }
        if (found < kSchemaVersionPerPair) {
          migrate += kUpgradeToV3;
          migrate += kV3Tables;
        }
        migrate += kUpgradeToV4;
        // The scripts, the conversions and the new version number are committed together, so an
        // interrupted upgrade leaves the old tables with the old number and can be run again.
        // MarkRepeats comes after the script because it fills the fingerprint column added there.
        // Texts are converted just for databases older than version 3.
        ok = Exec(db, "BEGIN IMMEDIATE") && Exec(db, migrate.c_str()) &&
             (found == kSchemaVersionPerPair || ConvertUtf8Texts(db)) && MarkRepeats(db) &&
             Exec(db, set_version.c_str()) && Exec(db, "COMMIT");
      }
      if (!ok) Exec(db, "ROLLBACK");
    }
  }
  if (!ok) {
    *error = "cannot set up database " + path + ": " + sqlite3_errmsg(db);
    return nullptr;
  }
  store->ReadSessionIdle();
  return store;
}

// Read once, when the store is opened: SetSetting writes the database but does not change the
// limit of stores that are already open. A missing or unusable setting leaves
// session_idle_seconds_ at its initial value and is no error.
void Store::ReadSessionIdle() {
  std::string idle;
  if (GetSetting(kSessionIdleSetting, &idle) == StoreStatus::kOk) {
    if (std::optional<int64_t> seconds = ParseSessionIdle(idle)) session_idle_seconds_ = *seconds;
  }
}

Store::~Store() { CloseDatabase(db_); }

// SQLite keeps one message for each connection, about its latest call, so this must run before
// another statement does. In "return Fail()" the message is copied before the local Transaction is
// destroyed, so its rollback does not replace it.
StoreStatus Store::Fail() {
  last_error_ = sqlite3_errmsg(db_);
  return StoreStatus::kError;
}

// An id that is already taken leaves the stored student untouched, name and password included. The
// insert then succeeds with no row changed, and that count tells kExists from kOk. No separate
// lookup is needed, so another writer cannot come in between.
StoreStatus Store::AddStudent(const Student& student) {
  Statement insert(db_,
                   "INSERT INTO students(id, name, password_hash) VALUES(?1, ?2, ?3) "
                   "ON CONFLICT(id) DO NOTHING");
  insert.Bind(1, student.id).Bind(2, student.name).BindOptional(3, student.password_hash);
  if (!insert.Run()) return Fail();
  return sqlite3_changes(db_) == 0 ? StoreStatus::kExists : StoreStatus::kOk;
}

StoreStatus Store::AddLesson(const Lesson& lesson) {
  Statement insert(db_,
                   "INSERT INTO lessons(id, course, mastery_score, param) VALUES(?1, ?2, ?3, ?4) "
                   "ON CONFLICT(id) DO NOTHING");
  // Widened to 64 bits so that it fits the integer form of BindOptional. An absent mastery score
  // is stored as NULL, not as 0, and SummariseLesson treats the two differently.
  std::optional<int64_t> mastery;
  if (lesson.mastery_score) mastery = *lesson.mastery_score;
  insert.Bind(1, lesson.id).Bind(2, lesson.course).BindOptional(3, mastery).Bind(4, lesson.param);
  if (!insert.Run()) return Fail();
  return sqlite3_changes(db_) == 0 ? StoreStatus::kExists : StoreStatus::kOk;
}

StoreStatus Store::FindStudent(std::string_view id, Student* out) {
  Statement query(db_, "SELECT id, name, password_hash FROM students WHERE id = ?1");
  query.Bind(1, id);
  int step = query.Step();
  // A query that ends without a row has worked and found nothing; another code than SQLITE_ROW is
  // an error. *out is written in neither case. The other lookups by key follow the same pattern.
  if (step == SQLITE_DONE) return StoreStatus::kNotFound;
  if (step != SQLITE_ROW) return Fail();
  out->id = query.Text(0);
  out->name = query.Text(1);
  out->password_hash = query.OptionalText(2);
  return StoreStatus::kOk;
}

StoreStatus Store::FindLesson(std::string_view id, Lesson* out) {
  Statement query(db_, "SELECT id, course, mastery_score, param FROM lessons WHERE id = ?1");
  query.Bind(1, id);
  int step = query.Step();
  if (step == SQLITE_DONE) return StoreStatus::kNotFound;
  if (step != SQLITE_ROW) return Fail();
  out->id = query.Text(0);
  out->course = query.Text(1);
  // Cleared first, as the caller's object may still hold the score of another lesson and a NULL
  // column would otherwise leave it there.
  out->mastery_score.reset();
  if (!query.IsNull(2)) out->mastery_score = static_cast<int>(query.Int(2));
  out->param = query.Text(3);
  return StoreStatus::kOk;
}

// Makes a new open session for a known student and lesson. The checks, the closing of idle
// sessions and the insert share one write transaction, which holds the write lock from its start,
// so two launches at the same time cannot count the same number of sessions.
StoreStatus Store::OpenSession(std::string_view student_id, std::string_view lesson_id,
                               Session* out) {
  Transaction transaction(db_, Transaction::Kind::kWrite);
  if (!transaction.begun()) return Fail();
  Statement known(db_,
                  "SELECT (SELECT COUNT(*) FROM students WHERE id = ?1), "
                  "(SELECT COUNT(*) FROM lessons WHERE id = ?2), "
                  "(SELECT COUNT(*) FROM sessions WHERE student_id = ?1 AND lesson_id = ?2)");
  known.Bind(1, student_id).Bind(2, lesson_id);
  if (known.Step() != SQLITE_ROW) return Fail();
  if (known.Int(0) == 0 || known.Int(1) == 0) return StoreStatus::kNotFound;
  // A provisional number that also counts launches nobody used. MarkUsedLocked sets the final one
  // at first use. With three earlier sessions of which one was used, the launch gets 4 here and
  // becomes attempt 2 when its lesson first calls.
  int attempt = static_cast<int>(known.Int(2)) + 1;
  // Sessions idle for longer than the limit are closed for good here, so that the
  // database does not fill with sessions that nobody ends.
  const int64_t now = Now();
  Statement expire(db_,
                   "UPDATE sessions SET open = 0, closed_by = 'idle' "
                   "WHERE open = 1 AND last_active < ?1");
  // This covers sessions of every student and lesson, not just of this pair. A session whose last
  // activity lies exactly at the limit stays open, in line with the comparisons in ActiveSince's
  // callers.
  expire.Bind(1, now - session_idle_seconds_);
  if (!expire.Run()) return Fail();
  for (int tries = 0; tries < kMaxSessionIdAttempts; ++tries) {
    std::string id = NewSessionId();
    Statement insert(db_,
                     "INSERT INTO sessions(id, student_id, lesson_id, attempt, last_active) "
                     "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(id) DO NOTHING");
    insert.Bind(1, id)
        .Bind(2, student_id)
        .Bind(3, lesson_id)
        .Bind(4, int64_t{attempt})
        .Bind(5, now);
    if (!insert.Run()) return Fail();
    if (sqlite3_changes(db_) == 0) continue;  // the random id is taken: draw again
    if (!transaction.Commit()) return Fail();
    *out = {std::move(id), std::string(student_id), std::string(lesson_id), attempt, true};
    return StoreStatus::kOk;
  }
  // Set by hand, because running into a taken id is no error to SQLite and its message would say
  // nothing of it.
  last_error_ = "no free session id";
  return StoreStatus::kError;
}

// The earliest last activity, in seconds, that still counts as open. With a limit of 3600 at time
// 10000 it is 6400: a session last active at 6400 is open, one at 6399 is not. It moves with the
// clock, so a session can expire without a write to its row.
int64_t Store::ActiveSince() const { return Now() - session_idle_seconds_; }

// Finds a session that may still take requests. Unknown, closed and expired sessions all give
// kNotFound, and a caller cannot tell them apart here. It opens no transaction, so callers that go
// on to write or read more call it within their own, where the answer stays true until they
// finish.
StoreStatus Store::FindSessionLocked(std::string_view session_id, Session* out) {
  Statement query(db_,
                  "SELECT id, student_id, lesson_id, attempt, open, last_active FROM sessions "
                  "WHERE id = ?1");
  query.Bind(1, session_id);
  int step = query.Step();
  if (step == SQLITE_DONE) return StoreStatus::kNotFound;
  if (step != SQLITE_ROW) return Fail();
  // A session idle for longer than the limit is closed, whether or not it has been
  // marked so yet.
  if (query.Int(4) == 0 || query.Int(5) < ActiveSince()) return StoreStatus::kNotFound;
  *out = {query.Text(0), query.Text(1), query.Text(2), static_cast<int>(query.Int(3)), true};
  return StoreStatus::kOk;
}

StoreStatus Store::FindOpenSession(std::string_view session_id, Session* out) {
  return FindSessionLocked(session_id, out);
}

namespace {

// What marking a session used sets (MarkUsedLocked), with the time in ms as ?9: also a
// part of the one update of a session that PutResults makes.
#define QVCMI_MARK_USED_SET                                                    \
  "attempt = CASE WHEN first_access IS NULL THEN 1 + "                         \
  "(SELECT COUNT(*) FROM sessions o WHERE o.student_id = sessions.student_id " \
  "AND o.lesson_id = sessions.lesson_id AND o.first_access IS NOT NULL) "      \
  "ELSE attempt END, first_access = COALESCE(first_access, ?9), "              \
  "last_access = MAX(COALESCE(last_access, 0), ?9)"
// Must match the ?9 in the text above. A statement that includes that text keeps number 9 free for
// this time, which is why PutAttemptResultLocked numbers its last comment list 10.
constexpr int kMarkUsedAt = 9;

}  // namespace

// Records that a request used the session. The first use gives the attempt its number, one more
// than the used sessions of the same student and lesson; later uses keep it. If launches A and B
// are made in that order and B calls first, B becomes attempt 1 and A, when it calls, attempt 2.
// It must run in a write transaction together with the change that it goes with.
bool Store::MarkUsedLocked(std::string_view session_id) {
  Statement update(db_, "UPDATE sessions SET " QVCMI_MARK_USED_SET " WHERE id = ?1");
  update.Bind(1, session_id).Bind(kMarkUsedAt, NowMs());
  return update.Run();
}

// Keeps a session alive. The condition in the UPDATE checks and extends in one step, so a session
// that has expired cannot be revived: no row changes and the answer is kNotFound. MAX keeps the
// time from moving back when the clock does.
StoreStatus Store::TouchSession(std::string_view session_id) {
  Transaction transaction(db_, Transaction::Kind::kWrite);
  if (!transaction.begun()) return Fail();
  Statement update(db_,
                   "UPDATE sessions SET last_active = MAX(last_active, ?2) "
                   "WHERE id = ?1 AND open = 1 AND last_active >= ?3");
  update.Bind(1, session_id).Bind(2, Now()).Bind(3, ActiveSince());
  if (!update.Run()) return Fail();
  if (sqlite3_changes(db_) == 0) return StoreStatus::kNotFound;
  if (!MarkUsedLocked(session_id) || !transaction.Commit()) return Fail();
  return StoreStatus::kOk;
}

// Closing works once: a second call, or one for an expired session, finds no open row and gives
// kNotFound, and the first reason in closed_by stands. Closing counts as use, so a launch that
// does nothing else still becomes an attempt.
StoreStatus Store::CloseSession(std::string_view session_id, std::string_view closed_by) {
  Transaction transaction(db_, Transaction::Kind::kWrite);
  if (!transaction.begun()) return Fail();
  Statement update(db_,
                   "UPDATE sessions SET open = 0, closed_by = ?3 "
                   "WHERE id = ?1 AND open = 1 AND last_active >= ?2");
  update.Bind(1, session_id).Bind(2, ActiveSince()).Bind(3, closed_by);
  if (!update.Run()) return Fail();
  if (sqlite3_changes(db_) == 0) return StoreStatus::kNotFound;
  if (!MarkUsedLocked(session_id) || !transaction.Commit()) return Fail();
  return StoreStatus::kOk;
}

// Lists the sessions of the pair that still count as open, each with the seconds since its last
// activity. That number is held at 0 or above, as the stored time may be ahead of a clock that was
// set back.
StoreStatus Store::FindOpenSessions(std::string_view student_id, std::string_view lesson_id,
                                    std::vector<OpenSessionInfo>* out) {
  Statement query(db_,
                  "SELECT attempt, last_active FROM sessions WHERE student_id = ?1 AND "
                  "lesson_id = ?2 AND open = 1 AND last_active >= ?3 ORDER BY attempt");
  query.Bind(1, student_id).Bind(2, lesson_id).Bind(3, ActiveSince());
  const int64_t now = Now();
  const auto read = [&]() -> OpenSessionInfo {
    return {static_cast<int>(query.Int(0)), std::max<int64_t>(0, now - query.Int(1))};
  };
  return CollectRows(query, read, out) ? StoreStatus::kOk : Fail();
}

// Stores one report of a lesson as a whole. The session is looked up inside the transaction, so it
// cannot be closed between the check and the writes. Each early return drops the Transaction
// uncommitted, so that a failure in the comments also undoes the progress and the objectives.
StoreStatus Store::PutResults(std::string_view session_id, const ResultUpdate& update) {
  Transaction transaction(db_, Transaction::Kind::kWrite);
  if (!transaction.begun()) return Fail();
  Session session;
  if (StoreStatus found = FindSessionLocked(session_id, &session); found != StoreStatus::kOk) {
    return found;
  }
  if (StoreStatus put = PutProgressLocked(session, update); put != StoreStatus::kOk) return put;
  if (StoreStatus put = PutObjectivesLocked(session_id, session, update.objectives);
      put != StoreStatus::kOk) {
    return put;
  }
  // Stays absent when the report has no comment list, and the stored last list is then kept. A
  // list that is present but empty makes it an empty text, which replaces the stored one.
  // PutCommentsLocked needs the old list, so the new one is written after it, with the session's
  // row.
  std::optional<std::string> comments_kept;
  if (update.comments) {
    comments_kept.emplace();
    if (StoreStatus put = PutCommentsLocked(session_id, session, *update.comments, &*comments_kept);
        put != StoreStatus::kOk) {
      return put;
    }
  }
  // Last: the session's row, in one update.
  if (StoreStatus put = PutAttemptResultLocked(session_id, update, comments_kept);
      put != StoreStatus::kOk) {
    return put;
  }

  if (!transaction.Commit()) return Fail();
  return StoreStatus::kOk;
}

// Merges the report into the one row that holds the latest state of the student in the lesson. An
// absent value keeps the stored one. The exit goes with the status: a report with a new status but
// no exit clears the old exit, since that belonged to the earlier status.
StoreStatus Store::PutProgressLocked(const Session& session, const ResultUpdate& update) {
  const std::string& student = session.student_id;
  const std::string& lesson = session.lesson_id;
  Statement progress(db_,
                     "INSERT INTO progress(student_id, lesson_id, lesson_location, lesson_status, "
                     "score, core_lesson, lesson_exit) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                     "ON CONFLICT(student_id, lesson_id) DO UPDATE SET "
                     "lesson_location = COALESCE(excluded.lesson_location, lesson_location), "
                     "lesson_status = COALESCE(excluded.lesson_status, lesson_status), "
                     "lesson_exit = CASE WHEN excluded.lesson_status IS NULL THEN lesson_exit "
                     "ELSE excluded.lesson_exit END, "
                     "score = COALESCE(excluded.score, score), "
                     "core_lesson = COALESCE(excluded.core_lesson, core_lesson)");
  progress.Bind(1, student)
      .Bind(2, lesson)
      .BindOptional(3, update.lesson_location)
      .BindOptional(4, update.lesson_status)
      .BindOptional(5, update.score)
      .BindOptional(6, update.core_lesson)
      .BindOptional(7, update.lesson_exit);
  if (!progress.Run()) return Fail();
  return StoreStatus::kOk;
}

// Applies the same merge to the session's own row, and in the same UPDATE renews its activity,
// stores the comment list and marks it used. Doing it at once spares further writes of the row,
// which may carry the whole lesson data. The time reported replaces the stored one and is not
// added to it.
StoreStatus Store::PutAttemptResultLocked(std::string_view session_id, const ResultUpdate& update,
                                          const std::optional<std::string>& comments_kept) {
  // Each SET reads the row as it was, so marking it used here is as after the rest.
  Statement attempt(db_,
                    "UPDATE sessions SET lesson_status = COALESCE(?2, lesson_status), "
                    "lesson_exit = CASE WHEN ?2 IS NULL THEN lesson_exit ELSE ?6 END, "
                    "score = COALESCE(?3, score), "
                    "time_hundredths = COALESCE(?4, time_hundredths), "
                    "lesson_location = COALESCE(?7, lesson_location), "
                    "core_lesson = COALESCE(?8, core_lesson), "
                    "last_active = MAX(last_active, ?5), "
                    "last_comments = COALESCE(?10, last_comments), " QVCMI_MARK_USED_SET
                    " WHERE id = ?1");
  attempt.Bind(1, session_id)
      .BindOptional(2, update.lesson_status)
      .BindOptional(3, update.score)
      .BindOptional(4, update.session_time)
      .Bind(5, Now())
      .BindOptional(6, update.lesson_exit)
      .BindOptional(7, update.lesson_location)
      .BindOptional(8, update.core_lesson)
      .Bind(kMarkUsedAt, NowMs())
      .BindOptional(10, comments_kept);
  if (!attempt.Run()) return Fail();
  return StoreStatus::kOk;
}

// Writes each objective twice: to the student's latest state in the lesson, and to the attempt
// that reported it. Absent parts keep what is stored, so a report of just a status for objective 2
// leaves its id and score. If one report names a number twice, the second entry is merged over the
// first.
StoreStatus Store::PutObjectivesLocked(std::string_view session_id, const Session& session,
                                       const std::vector<ResultUpdate::Objective>& objectives) {
  const std::string& student = session.student_id;
  const std::string& lesson = session.lesson_id;
  for (const ResultUpdate::Objective& objective : objectives) {
    Statement upsert(db_,
                     "INSERT INTO objectives(student_id, lesson_id, number, j_id, j_status, "
                     "j_score) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
                     "ON CONFLICT(student_id, lesson_id, number) DO UPDATE SET "
                     "j_id = COALESCE(excluded.j_id, j_id), "
                     "j_status = COALESCE(excluded.j_status, j_status), "
                     "j_score = COALESCE(excluded.j_score, j_score)");
    upsert.Bind(1, student)
        .Bind(2, lesson)
        .Bind(3, int64_t{objective.number})
        .BindOptional(4, objective.id)
        .BindOptional(5, objective.status)
        .BindOptional(6, objective.score);
    if (!upsert.Run()) return Fail();
    Statement own(db_,
                  "INSERT INTO attempt_objectives(session_id, number, j_id, j_status, j_score) "
                  "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(session_id, number) DO UPDATE SET "
                  "j_id = COALESCE(excluded.j_id, j_id), "
                  "j_status = COALESCE(excluded.j_status, j_status), "
                  "j_score = COALESCE(excluded.j_score, j_score)");
    own.Bind(1, session_id)
        .Bind(2, int64_t{objective.number})
        .BindOptional(3, objective.id)
        .BindOptional(4, objective.status)
        .BindOptional(5, objective.score);
    if (!own.Run()) return Fail();
  }
  return StoreStatus::kOk;
}

// A lesson may send its whole comment list again with each report, so just the new lines are
// stored. After "a", "b", a report of "a", "b", "c" adds "c", and the same list again adds
// nothing. A list that does not begin with the previous one, such as "a", "x", is taken as new and
// stored whole.
StoreStatus Store::PutCommentsLocked(std::string_view session_id, const Session& session,
                                     const std::vector<std::string>& received, std::string* kept) {
  const std::string& student = session.student_id;
  const std::string& lesson = session.lesson_id;
  Statement last(db_, "SELECT last_comments FROM sessions WHERE id = ?1");
  last.Bind(1, session_id);
  if (last.Step() != SQLITE_ROW) return Fail();
  std::vector<std::string> previous = SplitComments(last.Text(0));
  size_t first_new = 0;
  // The size check must come first, as this form of std::equal reads as many received lines as
  // there are previous ones.
  if (previous.size() <= received.size() &&
      std::equal(previous.begin(), previous.end(), received.begin())) {
    first_new = previous.size();
  }
  for (size_t i = first_new; i < received.size(); ++i) {
    Statement insert(db_,
                     "INSERT INTO comments(student_id, lesson_id, session_id, text) "
                     "VALUES(?1, ?2, ?3, ?4)");
    insert.Bind(1, student).Bind(2, lesson).Bind(3, session_id).Bind(4, received[i]);
    if (!insert.Run()) return Fail();
  }
  *kept = JoinComments(received);
  return StoreStatus::kOk;
}

// Feeds a list that is already in memory through the streaming form below. Each record is copied
// because the receiver takes it by rvalue, while the caller's list is const. It stops as soon as a
// record is refused.
StoreStatus Store::PutInteractions(std::string_view session_id,
                                   const std::vector<InteractionRecord>& records) {
  return PutInteractions(session_id, [&](const std::function<bool(InteractionRecord &&)>& take) {
    for (const InteractionRecord& record : records) {
      if (!take(InteractionRecord(record))) return false;
    }
    return true;
  });
}

// The source calls back with one record at a time, which is stored at once, so a large request
// need not be held in decoded form. The records still go in together: if the source or the
// database fails halfway, none of them stays.
StoreStatus Store::PutInteractions(std::string_view session_id, const InteractionSource& read) {
  Transaction transaction(db_, Transaction::Kind::kWrite);
  if (!transaction.begun()) return Fail();
  Session session;
  if (StoreStatus found = FindSessionLocked(session_id, &session); found != StoreStatus::kOk) {
    return found;
  }
  // Done before the records are read, so that a request without records also counts as activity
  // and use of the session.
  Statement touch(db_, "UPDATE sessions SET last_active = MAX(last_active, ?2) WHERE id = ?1");
  touch.Bind(1, session_id).Bind(2, Now());
  if (!touch.Run() || !MarkUsedLocked(session_id)) return Fail();
  // Prepared once for all the records.
  Statement insert(db_,
                   "INSERT INTO interactions(student_id, lesson_id, session_id, course_id, "
                   "record_student_id, record_lesson_id, date, time, interaction_id, "
                   "objective_id, type_interaction, correct_response, student_response, "
                   "result, weighting, latency, fingerprint, repeat_of) VALUES(?1, ?2, ?3, ?4, "
                   "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
                   "(SELECT MIN(seq) FROM interactions WHERE session_id = ?3 "
                   "AND fingerprint = ?17))");
  Statement custom(db_,
                   "INSERT INTO interaction_custom(interaction_seq, position, name, value) "
                   "VALUES(?1, ?2, ?3, ?4)");
  // Tells the two ways of stopping apart: a database failure clears it, while a source that gives
  // up by itself leaves it true.
  bool stored = true;
  const bool read_all = read([&](InteractionRecord&& record) {
    // Reset comes at the start of a round, so the statement is ready whatever the last round did.
    // The fixed fields take parameters 4 to 16, between the three ids and the fingerprint at 17.
    // The subquery for repeat_of runs before the row is in the table, so a record cannot be found
    // as a repeat of itself.
    insert.Reset();
    insert.Bind(1, session.student_id)
        .Bind(2, session.lesson_id)
        .Bind(3, session_id)
        .Bind(17, Fingerprint(record));
    for (size_t i = 0; i < record.fields.size(); ++i) {
      insert.Bind(static_cast<int>(i) + 4, record.fields[i]);
    }
    if (!insert.Run()) return stored = false;
    // Read before the custom columns are inserted, as those inserts change the connection's last
    // row id.
    int64_t seq = sqlite3_last_insert_rowid(db_);
    for (size_t i = 0; i < record.custom.size(); ++i) {
      custom.Reset();
      custom.Bind(1, seq)
          .Bind(2, static_cast<int64_t>(i))
          .Bind(3, record.custom[i].first)
          .Bind(4, record.custom[i].second);
      if (!custom.Run()) return stored = false;
    }
    return true;
  });
  if (!stored) return Fail();
  // The source stopped, not SQLite, so last_error_ is left alone: SQLite's message would be about
  // something else. The transaction is rolled back on return.
  if (!read_all) return StoreStatus::kError;
  if (!transaction.Commit()) return Fail();
  return StoreStatus::kOk;
}

// Loads one used attempt with its objectives, comments and counts from one snapshot. The lesson
// data and the comments can be limited, while the counts and core_lesson_bytes give the full size,
// so the caller can tell when something was left out.
StoreStatus Store::LoadAttempt(std::string_view student_id, std::string_view lesson_id, int attempt,
                               AttemptDetail* out, const RecordLimits& limits) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement query(db_, AttemptColumns("?4") +
                           ", id, lesson_location, CASE WHEN ?5 < 0 THEN core_lesson "
                           "ELSE substr(CAST(core_lesson AS BLOB), 1, ?5) END, "
                           "length(CAST(core_lesson AS BLOB)) FROM sessions "
                           "WHERE student_id = ?1 AND lesson_id = ?2 AND attempt = ?3 "
                           "AND first_access IS NOT NULL");
  // A negative ?5 asks for the lesson data whole. Otherwise the cast to BLOB makes substr count
  // bytes instead of characters, so the cut may fall within a character of several bytes.
  query.Bind(1, student_id)
      .Bind(2, lesson_id)
      .Bind(3, int64_t{attempt})
      .Bind(4, ActiveSince())
      .Bind(5, SqlLimit(limits.lesson_data_bytes));
  int step = query.Step();
  if (step == SQLITE_DONE) return StoreStatus::kNotFound;
  if (step != SQLITE_ROW) return Fail();
  AttemptDetail detail;
  detail.result = ReadAttempt(query, 0);
  // AttemptColumns takes columns 0 to 9, so those added by this query start at 10.
  const std::string session_id = query.Text(10);
  detail.lesson_location = query.OptionalText(11);
  detail.core_lesson = query.OptionalText(12);
  detail.core_lesson_bytes = query.OptionalInt(13).value_or(0);

  Statement objectives(db_,
                       "SELECT number, j_id, j_status, j_score FROM attempt_objectives "
                       "WHERE session_id = ?1 ORDER BY number");
  objectives.Bind(1, session_id);
  while ((step = objectives.Step()) == SQLITE_ROW) {
    detail.objectives.push_back({static_cast<int>(objectives.Int(0)), objectives.OptionalText(1),
                                 objectives.OptionalText(2), objectives.OptionalText(3), attempt});
  }
  if (step != SQLITE_DONE) return Fail();

  Statement counts(db_,
                   "SELECT (SELECT COUNT(*) FROM comments WHERE session_id = ?1), "
                   "(SELECT COUNT(*) FROM interactions WHERE session_id = ?1), "
                   "(SELECT COUNT(*) FROM interactions WHERE session_id = ?1 "
                   "AND repeat_of IS NOT NULL)");
  // These counts cover the whole attempt whatever the limits are, and repeated interactions are
  // included in the second as well as counted on their own in the third.
  counts.Bind(1, session_id);
  if (counts.Step() != SQLITE_ROW) return Fail();
  detail.comment_count = counts.Int(0);
  detail.interaction_count = counts.Int(1);
  detail.repeat_count = counts.Int(2);
  Statement comments(db_, "SELECT text FROM comments WHERE session_id = ?1 ORDER BY seq LIMIT ?2");
  comments.Bind(1, session_id).Bind(2, SqlLimit(limits.comments));
  while ((step = comments.Step()) == SQLITE_ROW) detail.comments.push_back(comments.Text(0));
  if (step != SQLITE_DONE) return Fail();
  *out = std::move(detail);
  return StoreStatus::kOk;
}

// Counting and loading share one read transaction, so the total fits the page even while a lesson
// is sending more. For an attempt that does not exist or was not used the inner SELECT gives NULL,
// which matches nothing: the result is a total of 0 and an empty page, not kNotFound.
StoreStatus Store::LoadAttemptInteractions(std::string_view student_id, std::string_view lesson_id,
                                           int attempt, size_t offset, size_t limit,
                                           std::vector<InteractionRecord>* out, int64_t* total) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement count(db_,
                  "SELECT COUNT(*) FROM interactions WHERE session_id = (SELECT id FROM sessions "
                  "WHERE student_id = ?1 AND lesson_id = ?2 AND attempt = ?3 "
                  "AND first_access IS NOT NULL)");
  count.Bind(1, student_id).Bind(2, lesson_id).Bind(3, int64_t{attempt});
  if (count.Step() != SQLITE_ROW) return Fail();
  *total = count.Int(0);
  return LoadInteractionsLocked(student_id, lesson_id, static_cast<int64_t>(offset),
                                static_cast<int64_t>(limit), out, nullptr, attempt);
}

StoreStatus Store::LoadRecord(std::string_view student_id, std::string_view lesson_id,
                              CmiRecord* out, bool with_interactions, const RecordLimits& limits) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  return LoadRecordLocked(student_id, lesson_id, out, with_interactions, limits);
}

// For a request of a running lesson: the session must still be open, and the record is read in the
// same snapshot as that check. Interactions are left out, as they can be many.
StoreStatus Store::LoadSessionRecord(std::string_view session_id, Session* session,
                                     CmiRecord* out) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  if (StoreStatus found = FindSessionLocked(session_id, session); found != StoreStatus::kOk) {
    return found;
  }
  return LoadRecordLocked(session->student_id, session->lesson_id, out, false);
}

// Puts the record together from its tables. An unknown student or lesson ends it with kNotFound,
// while a pair with nothing stored yet gives a record with empty parts. The caller's object is
// replaced at the end, once the parts have loaded. The caller must hold a transaction, or the
// parts could come from different moments.
StoreStatus Store::LoadRecordLocked(std::string_view student_id, std::string_view lesson_id,
                                    CmiRecord* out, bool with_interactions,
                                    const RecordLimits& limits) {
  CmiRecord record;
  if (StoreStatus found = FindStudent(student_id, &record.student); found != StoreStatus::kOk) {
    return found;
  }
  if (StoreStatus found = FindLesson(lesson_id, &record.lesson); found != StoreStatus::kOk) {
    return found;
  }
  if (StoreStatus loaded = LoadProgressLocked(student_id, lesson_id, limits, &record);
      loaded != StoreStatus::kOk) {
    return loaded;
  }
  if (StoreStatus loaded = LoadAttemptsLocked(student_id, lesson_id, &record);
      loaded != StoreStatus::kOk) {
    return loaded;
  }
  if (StoreStatus loaded = LoadObjectivesLocked(student_id, lesson_id, &record);
      loaded != StoreStatus::kOk) {
    return loaded;
  }
  if (StoreStatus loaded = LoadCommentsLocked(student_id, lesson_id, limits, &record);
      loaded != StoreStatus::kOk) {
    return loaded;
  }
  if (!with_interactions) {
    *out = std::move(record);
    return StoreStatus::kOk;
  }

  if (StoreStatus loaded =
          LoadInteractionsLocked(student_id, lesson_id, 0, -1, &record.interactions);
      loaded != StoreStatus::kOk) {
    return loaded;
  }
  *out = std::move(record);
  return StoreStatus::kOk;
}

StoreStatus Store::LoadProgressLocked(std::string_view student_id, std::string_view lesson_id,
                                      const RecordLimits& limits, CmiRecord* record) {
  Statement progress(db_,
                     "SELECT lesson_location, lesson_status, score, "
                     "CASE WHEN ?3 < 0 THEN core_lesson "
                     "ELSE substr(CAST(core_lesson AS BLOB), 1, ?3) END, "
                     "length(CAST(core_lesson AS BLOB)) FROM progress "
                     "WHERE student_id = ?1 AND lesson_id = ?2");
  progress.Bind(1, student_id).Bind(2, lesson_id).Bind(3, SqlLimit(limits.lesson_data_bytes));
  int step = progress.Step();
  // No row means that no results have been stored for the pair yet, which is a normal state and
  // leaves the optional fields absent.
  if (step == SQLITE_ROW) {
    record->lesson_location = progress.OptionalText(0);
    record->lesson_status = progress.OptionalText(1);
    record->score = progress.OptionalText(2);
    record->core_lesson = progress.OptionalText(3);
    record->core_lesson_bytes = progress.OptionalInt(4).value_or(0);
  } else if (step != SQLITE_DONE) {
    return Fail();
  }
  return StoreStatus::kOk;
}

StoreStatus Store::LoadAttemptsLocked(std::string_view student_id, std::string_view lesson_id,
                                      CmiRecord* record) {
  // A launch that no request used is no attempt.
  Statement attempts(db_, AttemptColumns("?3") +
                              "FROM sessions WHERE student_id = ?1 AND lesson_id = ?2 "
                              "AND first_access IS NOT NULL ORDER BY attempt");
  attempts.Bind(1, student_id).Bind(2, lesson_id).Bind(3, ActiveSince());
  int step;
  // The attempts come in ascending order, so the last one that reported a time sets the total.
  // With 9000 from attempt 1 and nothing from attempt 2, the total stays 9000; the times are not
  // added up.
  while ((step = attempts.Step()) == SQLITE_ROW) {
    AttemptResult attempt = ReadAttempt(attempts, 0);
    // The lesson reports its total time in the lesson: the latest report stands.
    if (attempt.time) record->total_time = attempt.time;
    record->attempts.push_back(std::move(attempt));
  }
  if (step != SQLITE_DONE) return Fail();
  return StoreStatus::kOk;
}

// Fills two lists: the merged latest state of each objective, and what each used attempt reported
// itself. The second carries the attempt number with each entry and is ordered by it.
StoreStatus Store::LoadObjectivesLocked(std::string_view student_id, std::string_view lesson_id,
                                        CmiRecord* record) {
  Statement objectives(db_,
                       "SELECT number, j_id, j_status, j_score FROM objectives "
                       "WHERE student_id = ?1 AND lesson_id = ?2 ORDER BY number");
  objectives.Bind(1, student_id).Bind(2, lesson_id);
  int step;
  while ((step = objectives.Step()) == SQLITE_ROW) {
    record->objectives.push_back({static_cast<int>(objectives.Int(0)), objectives.OptionalText(1),
                                  objectives.OptionalText(2), objectives.OptionalText(3)});
  }
  if (step != SQLITE_DONE) return Fail();

  Statement own_objectives(db_,
                           "SELECT s.attempt, o.number, o.j_id, o.j_status, o.j_score "
                           "FROM attempt_objectives o JOIN sessions s ON s.id = o.session_id "
                           "WHERE s.student_id = ?1 AND s.lesson_id = ?2 "
                           "AND s.first_access IS NOT NULL ORDER BY s.attempt, o.number");
  own_objectives.Bind(1, student_id).Bind(2, lesson_id);
  while ((step = own_objectives.Step()) == SQLITE_ROW) {
    record->attempt_objectives.push_back(
        {static_cast<int>(own_objectives.Int(1)), own_objectives.OptionalText(2),
         own_objectives.OptionalText(3), own_objectives.OptionalText(4),
         static_cast<int>(own_objectives.Int(0))});
  }
  if (step != SQLITE_DONE) return Fail();
  return StoreStatus::kOk;
}

// The count covers the stored comments of the pair, the list stops at the limit. The vectors
// comments and comment_attempts run in parallel: the same index in both is one comment. A comment
// whose session has no row gets attempt 0.
StoreStatus Store::LoadCommentsLocked(std::string_view student_id, std::string_view lesson_id,
                                      const RecordLimits& limits, CmiRecord* record) {
  Statement comment_count(db_,
                          "SELECT COUNT(*) FROM comments WHERE student_id = ?1 AND lesson_id = ?2");
  comment_count.Bind(1, student_id).Bind(2, lesson_id);
  if (comment_count.Step() != SQLITE_ROW) return Fail();
  record->comment_count = comment_count.Int(0);
  Statement comments(db_,
                     "SELECT c.text, COALESCE(s.attempt, 0) FROM comments c "
                     "LEFT JOIN sessions s ON s.id = c.session_id "
                     "WHERE c.student_id = ?1 AND c.lesson_id = ?2 ORDER BY c.seq LIMIT ?3");
  comments.Bind(1, student_id).Bind(2, lesson_id).Bind(3, SqlLimit(limits.comments));
  int step;
  while ((step = comments.Step()) == SQLITE_ROW) {
    record->comments.push_back(comments.Text(0));
    record->comment_attempts.push_back(static_cast<int>(comments.Int(1)));
  }
  if (step != SQLITE_DONE) return Fail();
  return StoreStatus::kOk;
}

// Serves two ways of paging. With offset and limit it skips rows, which suits numbered pages. With
// after_seq it goes on behind the last record seen, which stays quick deep into a long list and
// does not shift when records are added. A limit of -1 means no limit.
StoreStatus Store::LoadInteractionsLocked(std::string_view student_id, std::string_view lesson_id,
                                          int64_t offset, int64_t limit,
                                          std::vector<InteractionRecord>* out, int64_t* after_seq,
                                          std::optional<int> attempt) {
  // Of one attempt, the records of its session, by the session's index.
  Statement interactions(
      db_, std::string("SELECT i.seq, i.course_id, i.record_student_id, i.record_lesson_id, "
                       "i.date, i.time, i.interaction_id, i.objective_id, i.type_interaction, "
                       "i.correct_response, i.student_response, i.result, i.weighting, "
                       "i.latency, COALESCE((SELECT s.attempt FROM sessions s "
                       "WHERE s.id = i.session_id), 0), i.repeat_of IS NOT NULL "
                       "FROM interactions i WHERE ") +
               (attempt ? "i.session_id = (SELECT id FROM sessions WHERE student_id = ?1 AND "
                          "lesson_id = ?2 AND attempt = ?6 AND first_access IS NOT NULL) "
                        : "i.student_id = ?1 AND i.lesson_id = ?2 ") +
               "AND i.seq > ?5 ORDER BY i.seq LIMIT ?3 OFFSET ?4");
  // Sequence numbers start at 1, so 0 stands for the beginning. ?6 is in the SQL just when an
  // attempt is given, which is why it is bound separately below; binding it otherwise would fail
  // and stop the query.
  interactions.Bind(1, student_id)
      .Bind(2, lesson_id)
      .Bind(3, limit)
      .Bind(4, offset)
      .Bind(5, after_seq != nullptr ? *after_seq : int64_t{0});
  if (attempt) interactions.Bind(6, int64_t{*attempt});
  std::vector<InteractionRecord> records;
  std::map<int64_t, size_t> index_of_seq;
  int64_t first_seq = 0;
  int64_t last_seq = 0;
  int step;
  while ((step = interactions.Step()) == SQLITE_ROW) {
    InteractionRecord interaction;
    for (size_t i = 0; i < interaction.fields.size(); ++i) {
      interaction.fields[i] = interactions.Text(static_cast<int>(i) + 1);
    }
    interaction.attempt = static_cast<int>(interactions.Int(14));
    interaction.repeat = interactions.Int(15) != 0;
    last_seq = interactions.Int(0);
    if (records.empty()) first_seq = last_seq;
    // Maps a sequence number to the record's place in the page, so that the custom columns read
    // afterwards find their record.
    index_of_seq[last_seq] = records.size();
    records.push_back(std::move(interaction));
  }
  if (step != SQLITE_DONE) return Fail();

  if (!records.empty()) {
    // One query fetches the custom columns for the range from the first to the last record of the
    // page, instead of one query for each record. When the page is of a single attempt, records of
    // other attempts can lie in that range; they are missing from the map and are skipped.
    Statement custom(db_,
                     "SELECT c.interaction_seq, c.name, c.value FROM interaction_custom c "
                     "JOIN interactions i ON i.seq = c.interaction_seq "
                     "WHERE i.student_id = ?1 AND i.lesson_id = ?2 "
                     "AND c.interaction_seq BETWEEN ?3 AND ?4 "
                     "ORDER BY c.interaction_seq, c.position");
    custom.Bind(1, student_id).Bind(2, lesson_id).Bind(3, first_seq).Bind(4, last_seq);
    while ((step = custom.Step()) == SQLITE_ROW) {
      auto found = index_of_seq.find(custom.Int(0));
      if (found == index_of_seq.end()) continue;
      records[found->second].custom.emplace_back(custom.Text(1), custom.Text(2));
    }
    if (step != SQLITE_DONE) return Fail();
  }
  // The caller's position moves just when there were records. At the end of the list it stays put,
  // and a later call picks up what has been added since.
  if (after_seq != nullptr && !records.empty()) *after_seq = last_seq;
  *out = std::move(records);
  return StoreStatus::kOk;
}

// Lets a caller see one snapshot over several operations: their read Transactions join this one. A
// plain BEGIN takes no lock; the snapshot starts with the first read. EndRead must follow, as a
// snapshot held open keeps the WAL from being fully reused.
StoreStatus Store::BeginRead() { return Exec(db_, "BEGIN") ? StoreStatus::kOk : Fail(); }

void Store::EndRead() { Exec(db_, "COMMIT"); }

// Starts the writes of one request. Alone, it takes the write lock at once. Within a group it sets
// a savepoint named "request", so that the request can fail by itself. Autocommit is checked as
// well as in_group_, because some errors make SQLite end the whole transaction, and a savepoint
// would then have no group to belong to.
StoreStatus Store::BeginWrite() {
  if (in_group_ && sqlite3_get_autocommit(db_) == 0) {
    in_request_ = Exec(db_, "SAVEPOINT request");
    return in_request_ ? StoreStatus::kOk : Fail();
  }
  return Exec(db_, "BEGIN IMMEDIATE") ? StoreStatus::kOk : Fail();
}

// Within a group this merges the request into the group's transaction, and the data is durable
// when CommitGroup succeeds, not yet here. Outside a group it commits. When either way fails, the
// request's changes are undone before the error is returned.
StoreStatus Store::CommitWrite() {
  if (in_request_) {
    in_request_ = false;
    if (Exec(db_, "RELEASE request")) return StoreStatus::kOk;
    Exec(db_, "ROLLBACK TO request");
    Exec(db_, "RELEASE request");
    return Fail();
  }
  if (Exec(db_, "COMMIT")) return StoreStatus::kOk;
  AbandonWrite();
  return Fail();
}

// Drops what the request has written. Within a group, ROLLBACK TO and RELEASE undo and remove just
// its savepoint, so the requests before it stay. Without an open transaction it does nothing, so
// it may be called after a failure that has already ended it.
void Store::AbandonWrite() {
  if (in_request_) {
    in_request_ = false;
    // A failure that ended the group's transaction took the savepoint with it.
    if (sqlite3_get_autocommit(db_) == 0) {
      Exec(db_, "ROLLBACK TO request");
      Exec(db_, "RELEASE request");
    }
    return;
  }
  if (sqlite3_get_autocommit(db_) == 0) Exec(db_, "ROLLBACK");
}

// Opens the transaction that several requests share, so that one flush to disk serves them all.
// The calls go BeginGroup, then BeginWrite with CommitWrite or AbandonWrite for each request in
// turn, then CommitGroup.
StoreStatus Store::BeginGroup() {
  if (!Exec(db_, "BEGIN IMMEDIATE")) return Fail();
  in_group_ = true;
  return StoreStatus::kOk;
}

// The flags are cleared first, so the store is back in its plain state whatever COMMIT returns. If
// it fails, what the group's requests wrote is rolled back, including those whose CommitWrite had
// succeeded.
StoreStatus Store::CommitGroup() {
  in_group_ = false;
  in_request_ = false;
  if (Exec(db_, "COMMIT")) return StoreStatus::kOk;
  if (sqlite3_get_autocommit(db_) == 0) Exec(db_, "ROLLBACK");
  return Fail();
}

// Names the custom columns of the pair's interactions in order of record and position, without
// their values, so that a caller can work out the columns it needs before it loads the records.
// The name passed to the callback lives just for that call and has to be copied to be kept.
StoreStatus Store::ForEachCustomColumn(
    std::string_view student_id, std::string_view lesson_id,
    const std::function<void(int64_t seq, int64_t position, std::string_view name)>& each) {
  Statement custom(db_,
                   "SELECT c.interaction_seq, c.position, c.name FROM interaction_custom c "
                   "JOIN interactions i ON i.seq = c.interaction_seq "
                   "WHERE i.student_id = ?1 AND i.lesson_id = ?2 "
                   "ORDER BY c.interaction_seq, c.position");
  custom.Bind(1, student_id).Bind(2, lesson_id);
  int step;
  while ((step = custom.Step()) == SQLITE_ROW) each(custom.Int(0), custom.Int(1), custom.Text(2));
  return step == SQLITE_DONE ? StoreStatus::kOk : Fail();
}

StoreStatus Store::LoadInteractionsAfter(std::string_view student_id, std::string_view lesson_id,
                                         int64_t* after, size_t limit,
                                         std::vector<InteractionRecord>* out) {
  return LoadInteractionsLocked(student_id, lesson_id, 0, static_cast<int64_t>(limit), out, after);
}

StoreStatus Store::LoadInteractions(std::string_view student_id, std::string_view lesson_id,
                                    size_t offset, size_t limit,
                                    std::vector<InteractionRecord>* out, int64_t* total) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement count(db_,
                  "SELECT COUNT(*) FROM interactions WHERE student_id = ?1 AND lesson_id = ?2");
  count.Bind(1, student_id).Bind(2, lesson_id);
  if (count.Step() != SQLITE_ROW) return Fail();
  *total = count.Int(0);
  return LoadInteractionsLocked(student_id, lesson_id, static_cast<int64_t>(offset),
                                static_cast<int64_t>(limit), out);
}

// Finds closed and expired sessions too, unlike FindOpenSession, and says in the last field
// whether the session is still open. That field is worked out from the idle limit, not read from
// the open column alone.
StoreStatus Store::FindAnySession(std::string_view session_id, Session* out) {
  Statement query(db_,
                  "SELECT id, student_id, lesson_id, attempt, open = 1 AND last_active >= ?2 "
                  "FROM sessions WHERE id = ?1");
  query.Bind(1, session_id).Bind(2, ActiveSince());
  int step = query.Step();
  if (step == SQLITE_DONE) return StoreStatus::kNotFound;
  if (step != SQLITE_ROW) return Fail();
  *out = {query.Text(0), query.Text(1), query.Text(2), static_cast<int>(query.Int(3)),
          query.Int(4) != 0};
  return StoreStatus::kOk;
}

// Appends one exchange to the session's log and keeps the log within kMaxExchangesPerAttempt. The
// entry, the failure count, the trimming and the last access go in together or not at all.
StoreStatus Store::LogExchange(std::string_view session_id, const ExchangeEntry& entry) {
  // The log is the author's view, not what a lesson was told is stored: its commit does
  // not wait for the disk (WAL with synchronous=NORMAL: written, not flushed), and the
  // next commit that does flushes it too. A commit of results keeps synchronous=FULL.
  // Inside the transaction of a request (BeginWrite) it is committed with the request.
  const bool own_commit = sqlite3_get_autocommit(db_) != 0;
  if (own_commit) Exec(db_, "PRAGMA synchronous=NORMAL");
  // Declared before the transaction, so it is destroyed after it on every way out: SQLite does not
  // change synchronous inside a transaction. Were FULL not restored, later commits of results on
  // this connection would no longer wait for the disk.
  struct Restore {
    sqlite3* db;
    bool own;
    ~Restore() {
      if (own) Exec(db, "PRAGMA synchronous=FULL");
    }
  } restore{db_, own_commit};
  Transaction transaction(db_, Transaction::Kind::kWrite);
  if (!transaction.begun()) return Fail();
  Statement insert(db_,
                   "INSERT INTO exchanges(session_id, at_ms, duration_ms, command, request, "
                   "error, error_text, reply, note, no_reply, failed) "
                   "SELECT id, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11 "
                   "FROM sessions WHERE id = ?1");
  // A reply that was held back counts as a failure even when the error code is 0.
  const bool failed = entry.error != 0 || entry.no_reply;
  insert.Bind(1, session_id)
      .Bind(2, entry.at_ms)
      .Bind(3, entry.duration_ms)
      .Bind(4, entry.command)
      .Bind(5, LogText(entry.request))
      .Bind(6, int64_t{entry.error})
      .Bind(7, entry.error_text)
      .Bind(8, LogText(entry.reply))
      .Bind(9, entry.note)
      .Bind(10, int64_t{entry.no_reply})
      .Bind(11, int64_t{failed});
  if (!insert.Run()) return Fail();
  // The INSERT takes its session id from a SELECT on sessions, so an unknown session inserts no
  // row. This gives kNotFound without a separate lookup.
  if (sqlite3_changes(db_) == 0) return StoreStatus::kNotFound;
  // Counted on the session's row as well, so the number stays right after the failed exchange
  // itself has been trimmed from the log.
  if (failed) {
    Statement count(db_,
                    "UPDATE sessions SET failed_exchanges = failed_exchanges + 1 WHERE id = ?1");
    count.Bind(1, session_id);
    if (!count.Run()) return Fail();
  }
  // The oldest beyond the limit go; the session counts them.
  Statement trim(db_,
                 "DELETE FROM exchanges WHERE session_id = ?1 AND seq <= "
                 "(SELECT seq FROM exchanges WHERE session_id = ?1 ORDER BY seq DESC "
                 "LIMIT 1 OFFSET ?2)");
  // The inner SELECT finds the newest entry that is one too many. With a limit of 3 and entries 4,
  // 5, 6 and 7, an offset of 3 from the newest gives 4, and entries up to 4 go. With three or
  // fewer it gives NULL, the comparison matches nothing and the log is left as it is.
  trim.Bind(1, session_id).Bind(2, static_cast<int64_t>(kMaxExchangesPerAttempt));
  if (!trim.Run()) return Fail();
  // Read right after the DELETE, as the next statement that changes rows replaces the number.
  if (const int trimmed = sqlite3_changes(db_); trimmed > 0) {
    Statement count(db_,
                    "UPDATE sessions SET exchanges_dropped = exchanges_dropped + ?2 WHERE id = ?1");
    count.Bind(1, session_id).Bind(2, int64_t{trimmed});
    if (!count.Run()) return Fail();
  }
  // The row is written only when the time is later (a request that stored results has
  // set it already).
  Statement access(db_,
                   "UPDATE sessions SET last_access = ?2 WHERE id = ?1 AND first_access IS NOT "
                   "NULL AND (last_access IS NULL OR last_access < ?2)");
  access.Bind(1, session_id).Bind(2, entry.at_ms);
  if (!access.Run() || !transaction.Commit()) return Fail();
  return StoreStatus::kOk;
}

namespace {

// Shared by the two loaders below, which add their own conditions. ReadExchange reads the columns
// by number in this order, so the two change together.
constexpr char kExchangeColumns[] =
    "SELECT s.attempt, e.at_ms, e.duration_ms, e.command, e.request, e.error, e.error_text, "
    "e.reply, e.note, e.no_reply FROM exchanges e JOIN sessions s ON s.id = e.session_id ";

template <typename Row>
ExchangeEntry ReadExchange(const Row& row) {
  ExchangeEntry entry;
  entry.attempt = static_cast<int>(row.Int(0));
  entry.at_ms = row.Int(1);
  entry.duration_ms = row.Int(2);
  entry.command = row.Text(3);
  entry.request = row.Text(4);
  entry.error = static_cast<int>(row.Int(5));
  entry.error_text = row.Text(6);
  entry.reply = row.Text(7);
  entry.note = row.Text(8);
  entry.no_reply = row.Int(9) != 0;
  return entry;
}

}  // namespace

// Gives one page of the log of a used attempt, with the number of entries still stored and the
// number trimmed before. An attempt that does not exist gives kNotFound, which sets it apart from
// one with an empty log.
StoreStatus Store::LoadExchanges(std::string_view student_id, std::string_view lesson_id,
                                 int attempt, size_t offset, size_t limit,
                                 std::vector<ExchangeEntry>* out, int64_t* total,
                                 int64_t* dropped) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement counts(db_,
                   "SELECT s.exchanges_dropped, (SELECT COUNT(*) FROM exchanges e "
                   "WHERE e.session_id = s.id) FROM sessions s WHERE s.student_id = ?1 AND "
                   "s.lesson_id = ?2 AND s.attempt = ?3 AND s.first_access IS NOT NULL");
  counts.Bind(1, student_id).Bind(2, lesson_id).Bind(3, int64_t{attempt});
  int step = counts.Step();
  if (step == SQLITE_DONE) return StoreStatus::kNotFound;
  if (step != SQLITE_ROW) return Fail();
  *dropped = counts.Int(0);
  *total = counts.Int(1);
  Statement query(db_, std::string(kExchangeColumns) +
                           "WHERE s.student_id = ?1 AND s.lesson_id = ?2 AND s.attempt = ?3 "
                           "AND s.first_access IS NOT NULL ORDER BY e.seq LIMIT ?4 OFFSET ?5");
  query.Bind(1, student_id)
      .Bind(2, lesson_id)
      .Bind(3, int64_t{attempt})
      .Bind(4, static_cast<int64_t>(limit))
      .Bind(5, static_cast<int64_t>(offset));
  std::vector<ExchangeEntry> entries;
  while ((step = query.Step()) == SQLITE_ROW) entries.push_back(ReadExchange(query));
  if (step != SQLITE_DONE) return Fail();
  *out = std::move(entries);
  return StoreStatus::kOk;
}

// Walks the log in order of attempt and entry, handing over one entry at a time, so a long log is
// not held in memory. A callback that returns false ends the walk early, and that still counts as
// success. The snapshot stays open until the walk ends.
StoreStatus Store::ForEachExchange(std::string_view student_id, std::string_view lesson_id,
                                   std::optional<int> attempt,
                                   const std::function<bool(const ExchangeEntry&)>& each) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement query(db_, std::string(kExchangeColumns) +
                           "WHERE s.student_id = ?1 AND s.lesson_id = ?2 "
                           "AND s.first_access IS NOT NULL AND (?3 IS NULL OR s.attempt = ?3) "
                           "ORDER BY s.attempt, e.seq");
  query.Bind(1, student_id).Bind(2, lesson_id);
  if (attempt) {
    // A NULL for ?3 switches the attempt condition off, so the same SQL serves one attempt and all
    // of them.
    query.Bind(3, int64_t{*attempt});
  } else {
    query.BindNull(3);
  }
  int step;
  while ((step = query.Step()) == SQLITE_ROW) {
    if (!each(ReadExchange(query))) return StoreStatus::kOk;
  }
  if (step != SQLITE_DONE) return Fail();
  return StoreStatus::kOk;
}

namespace {

// An empty text removes the setting, another text sets or replaces it. Removing one that is not
// there succeeds. The outcome is also given in *ok because this function cannot reach the store's
// Fail, which its callers use to keep SQLite's message.
StoreStatus SetBehaviourOf(sqlite3* db, const char* scope, std::string_view target,
                           std::string_view behaviour_text, bool* ok) {
  const bool remove = behaviour_text.empty();
  Statement statement(
      db, remove ? "DELETE FROM behaviours WHERE scope = ?1 AND target = ?2"
                 : "INSERT INTO behaviours(scope, target, behaviour) VALUES(?1, ?2, ?3) "
                   "ON CONFLICT(scope, target) DO UPDATE SET behaviour = excluded.behaviour");
  statement.Bind(1, std::string_view(scope)).Bind(2, target);
  if (!remove) statement.Bind(3, behaviour_text);
  *ok = statement.Run();
  return *ok ? StoreStatus::kOk : StoreStatus::kError;
}

}  // namespace

StoreStatus Store::SetLessonBehaviour(std::string_view lesson_id, std::string_view behaviour_text) {
  // The lesson is looked up first, so that a mistyped id gives kNotFound instead of a setting that
  // applies to nothing.
  Lesson lesson;
  if (StoreStatus found = FindLesson(lesson_id, &lesson); found != StoreStatus::kOk) return found;
  bool ok = false;
  SetBehaviourOf(db_, kLessonScope, lesson_id, behaviour_text, &ok);
  return ok ? StoreStatus::kOk : Fail();
}

StoreStatus Store::SetSessionBehaviour(std::string_view session_id,
                                       std::string_view behaviour_text) {
  bool ok = false;
  SetBehaviourOf(db_, kSessionScope, session_id, behaviour_text, &ok);
  return ok ? StoreStatus::kOk : Fail();
}

StoreStatus Store::FindBehaviour(std::string_view session_id, std::string_view lesson_id,
                                 std::string* behaviour_text) {
  // The session's own behaviour before its lesson's: two lookups by key (an OR of the
  // two, sorted, took a sort for each request).
  Statement query(db_,
                  "SELECT COALESCE((SELECT behaviour FROM behaviours WHERE scope = 'session' AND "
                  "target = ?1), (SELECT behaviour FROM behaviours WHERE scope = 'lesson' AND "
                  "target = ?2))");
  // A SELECT without a FROM gives one row even when neither lookup finds a behaviour, so "none"
  // shows as a NULL column and not as a missing row.
  query.Bind(1, session_id).Bind(2, lesson_id);
  if (query.Step() != SQLITE_ROW) return Fail();
  if (query.IsNull(0)) return StoreStatus::kNotFound;
  *behaviour_text = query.Text(0);
  return StoreStatus::kOk;
}

// Adds one to the session's count of this command and gives the new number: 1 at the first call, 2
// at the second. The increment and the reading are one statement, so two callers cannot get the
// same number.
StoreStatus Store::CountCommand(std::string_view session_id, std::string_view command,
                                int64_t* number) {
  Statement upsert(db_,
                   "INSERT INTO command_counts(session_id, command, count) VALUES(?1, ?2, 1) "
                   "ON CONFLICT(session_id, command) DO UPDATE SET count = count + 1 "
                   "RETURNING count");
  upsert.Bind(1, session_id).Bind(2, command);
  if (upsert.Step() != SQLITE_ROW) return Fail();
  *number = upsert.Int(0);
  // RETURNING completes the statement at its next step.
  if (upsert.Step() != SQLITE_DONE) return Fail();
  return StoreStatus::kOk;
}

StoreStatus Store::ListLessonAttempts(std::string_view lesson_id, size_t offset, size_t limit,
                                      std::vector<LessonAttempt>* out, int64_t* total) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement count(
      db_, "SELECT COUNT(*) FROM sessions WHERE lesson_id = ?1 AND first_access IS NOT NULL");
  count.Bind(1, lesson_id);
  if (count.Step() != SQLITE_ROW) return Fail();
  *total = count.Int(0);
  return ListLessonAttemptsLocked(lesson_id, offset, std::nullopt, limit, out);
}

// Goes on behind the row given in after, so a caller can walk a long list in pieces. Each call has
// its own snapshot unless the caller has opened one with BeginRead.
StoreStatus Store::ListLessonAttemptsAfter(std::string_view lesson_id,
                                           const std::optional<LessonRowKey>& after, size_t limit,
                                           std::vector<LessonAttempt>* out) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  return ListLessonAttemptsLocked(lesson_id, 0, after, limit, out);
}

StoreStatus Store::ListLessonAttemptsLocked(std::string_view lesson_id, size_t offset,
                                            const std::optional<LessonRowKey>& after, size_t limit,
                                            std::vector<LessonAttempt>* out) {
  Statement query(
      db_, AttemptColumns("?2") +
               ", s.student_id, st.name FROM sessions s JOIN students st "
               "ON st.id = s.student_id "
               "WHERE s.lesson_id = ?1 AND s.first_access IS NOT NULL "
               "AND (?5 IS NULL OR s.student_id > ?5 OR (s.student_id = ?5 AND s.attempt > ?6)) "
               "ORDER BY s.student_id, s.attempt LIMIT ?3 OFFSET ?4");
  query.Bind(1, lesson_id)
      .Bind(2, ActiveSince())
      .Bind(3, static_cast<int64_t>(limit))
      .Bind(4, static_cast<int64_t>(offset));
  // The order is student first, then attempt, and the condition in the SQL follows it: after
  // attempt 2 of student "s1" come attempt 3 of "s1" and then the students that sort later.
  // Without a key, ?5 is NULL, which switches the condition off, and ?6 can stay unbound.
  if (after) {
    query.Bind(5, after->student_id).Bind(6, int64_t{after->attempt});
  } else {
    query.BindNull(5);
  }
  const auto read = [&] {
    LessonAttempt row;
    row.result = ReadAttempt(query, 0);
    row.student_id = query.Text(10);
    row.student_name = query.Text(11);
    return row;
  };
  return CollectRows(query, read, out) ? StoreStatus::kOk : Fail();
}

namespace {

// The count and the list both use this text, so they agree on who belongs. A student who launched
// the lesson but whose session was not used still counts as without an attempt.
constexpr char kWithoutAttempt[] =
    "FROM students st WHERE NOT EXISTS(SELECT 1 FROM sessions s WHERE s.student_id = st.id "
    "AND s.lesson_id = ?1 AND s.first_access IS NOT NULL) ";

}  // namespace

StoreStatus Store::ListStudentsWithoutAttempt(std::string_view lesson_id, size_t offset,
                                              size_t limit, std::vector<Student>* out,
                                              int64_t* total) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement count(db_, std::string("SELECT COUNT(*) ") + kWithoutAttempt);
  count.Bind(1, lesson_id);
  if (count.Step() != SQLITE_ROW) return Fail();
  *total = count.Int(0);
  return ListStudentsWithoutAttemptLocked(lesson_id, offset, std::nullopt, limit, out);
}

StoreStatus Store::ListStudentsWithoutAttemptAfter(std::string_view lesson_id,
                                                   const std::optional<std::string>& after,
                                                   size_t limit, std::vector<Student>* out) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  return ListStudentsWithoutAttemptLocked(lesson_id, 0, after, limit, out);
}

StoreStatus Store::ListStudentsWithoutAttemptLocked(std::string_view lesson_id, size_t offset,
                                                    const std::optional<std::string>& after,
                                                    size_t limit, std::vector<Student>* out) {
  Statement query(db_, std::string("SELECT id, name ") + kWithoutAttempt +
                           "AND (?4 IS NULL OR st.id > ?4) ORDER BY id LIMIT ?2 OFFSET ?3");
  query.Bind(1, lesson_id)
      .Bind(2, static_cast<int64_t>(limit))
      .Bind(3, static_cast<int64_t>(offset));
  // With a last id given, the list goes on behind it; a NULL switches that condition off and
  // leaves the offset to do the paging.
  if (after) {
    query.Bind(4, *after);
  } else {
    query.BindNull(4);
  }
  const auto read = [&] { return Student{query.Text(0), query.Text(1), std::nullopt}; };
  return CollectRows(query, read, out) ? StoreStatus::kOk : Fail();
}

// Counts the answers to each question of a lesson over all its students. Records that repeat an
// earlier one of their attempt are left out, so a lesson that sends its interactions twice does
// not count double. The questions come in the order in which they were first stored.
StoreStatus Store::ListQuestionResults(std::string_view lesson_id, size_t offset, size_t limit,
                                       std::vector<QuestionResult>* out, int64_t* total) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement count(db_,
                  "SELECT COUNT(DISTINCT interaction_id) FROM interactions WHERE lesson_id = ?1 "
                  "AND repeat_of IS NULL");
  count.Bind(1, lesson_id);
  if (count.Step() != SQLITE_ROW) return Fail();
  *total = count.Int(0);
  // A result is correct as the results pages spell it: "c" or "correct" in any case.
  Statement query(db_,
                  "SELECT interaction_id, COUNT(*), "
                  "SUM(lower(result) IN ('c', 'correct')), COUNT(DISTINCT student_id) "
                  "FROM interactions WHERE lesson_id = ?1 AND repeat_of IS NULL "
                  "GROUP BY interaction_id ORDER BY MIN(seq) LIMIT ?2 OFFSET ?3");
  query.Bind(1, lesson_id)
      .Bind(2, static_cast<int64_t>(limit))
      .Bind(3, static_cast<int64_t>(offset));
  const auto read = [&] {
    return QuestionResult{query.Text(0), query.Int(1), query.Int(2), query.Int(3)};
  };
  return CollectRows(query, read, out) ? StoreStatus::kOk : Fail();
}

namespace {

// The median of the values that `from` (a query of one column "v", parameter ?1 the
// lesson) gives, and their mean and number, all counted by SQLite.
bool MeanAndMedian(sqlite3* db, std::string_view lesson_id, const std::string& from, int64_t* count,
                   std::optional<double>* mean, std::optional<double>* median) {
  // The query in from is run as a subselect, once for the count and mean and once for the middle.
  // It comes from this code's own constant texts and is put into the SQL as it is.
  Statement totals(db, "SELECT COUNT(v), AVG(v) FROM (" + from + ") WHERE v IS NOT NULL");
  totals.Bind(1, lesson_id);
  if (totals.Step() != SQLITE_ROW) return false;
  *count = totals.Int(0);
  // With no values the mean and median are left untouched, so that they stay absent instead of
  // reading as 0.
  if (*count == 0) return true;
  *mean = totals.Real(1);
  Statement middle(db,
                   "SELECT AVG(v) FROM (SELECT v FROM (" + from +
                       ") WHERE v IS NOT NULL ORDER BY v LIMIT 2 - ?2 % 2 OFFSET (?2 - 1) / 2)");
  // An odd count takes the one middle value, an even count the mean of two. For 5 values the limit
  // is 2 - 1 = 1 and the offset 4 / 2 = 2, the third value. For 4 the limit is 2 and the offset 3
  // / 2 = 1, the second and third.
  middle.Bind(1, lesson_id).Bind(2, *count);
  if (middle.Step() != SQLITE_ROW) return false;
  *median = middle.Real(0);
  return true;
}

}  // namespace

// Works out the figures for one lesson from a single snapshot, so that the numbers fit each other.
// Launches that were not used are left out of the learners, the attempts and the times.
StoreStatus Store::SummariseLesson(std::string_view lesson_id, std::optional<int> mastery_score,
                                   LessonSummary* out) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  LessonSummary summary;
  Statement counts(db_,
                   "SELECT COUNT(DISTINCT student_id), COUNT(*), SUM(failed_exchanges > 0) "
                   "FROM sessions WHERE lesson_id = ?1 AND first_access IS NOT NULL");
  counts.Bind(1, lesson_id);
  if (counts.Step() != SQLITE_ROW) return Fail();
  // Without a used attempt the SUM below is NULL and reads as 0, so a lesson nobody has taken
  // needs no case of its own.
  summary.learners = counts.Int(0);
  summary.attempts = counts.Int(1);
  summary.attempts_with_failures = counts.Int(2);
  summary.judged = summary.learners;
  // The latest result of each learner with an attempt.
  Statement passed(db_,
                   "SELECT COUNT(*) FROM progress p WHERE p.lesson_id = ?1 AND EXISTS(SELECT 1 "
                   "FROM sessions s WHERE s.student_id = p.student_id AND s.lesson_id = ?1 "
                   "AND s.first_access IS NOT NULL) AND CASE WHEN ?2 IS NULL THEN "
                   "lower(substr(ltrim(p.lesson_status), 1, 1)) = 'p' "
                   "ELSE qv_score(p.score) >= ?2 END");
  passed.Bind(1, lesson_id);
  // With a mastery score, a learner passes when the latest score reaches it: for 80, "80" passes
  // and "79" does not, and a score without a number does not pass. Without one the latest status
  // decides, by its first letter after blanks, so "P" and "passed" both count.
  if (mastery_score) {
    passed.Bind(2, int64_t{*mastery_score});
  } else {
    passed.BindNull(2);
  }
  if (passed.Step() != SQLITE_ROW) return Fail();
  summary.passed = passed.Int(0);
  // The scores are the latest of each student, one value for each row of progress, while the times
  // are one value for each used attempt, in hundredths of a second. The two counts may therefore
  // differ.
  if (!MeanAndMedian(db_, lesson_id,
                     "SELECT qv_score(score) AS v FROM progress WHERE lesson_id = ?1",
                     &summary.scored, &summary.mean_score, &summary.median_score) ||
      !MeanAndMedian(db_, lesson_id,
                     "SELECT time_hundredths AS v FROM sessions WHERE lesson_id = ?1 "
                     "AND first_access IS NOT NULL",
                     &summary.timed, &summary.mean_time, &summary.median_time)) {
    return Fail();
  }
  *out = summary;
  return StoreStatus::kOk;
}

namespace {

// The latest report of each learner of each objective of a lesson (?1).
constexpr char kObjectiveReports[] =
    "WITH reports AS (SELECT s.student_id, COALESCE(NULLIF(o.j_id, ''), '#' || o.number) "
    "AS objective, o.j_status, ROW_NUMBER() OVER (PARTITION BY s.student_id, "
    "COALESCE(NULLIF(o.j_id, ''), '#' || o.number) ORDER BY s.attempt DESC) AS n "
    "FROM attempt_objectives o JOIN sessions s ON s.id = o.session_id "
    "WHERE s.lesson_id = ?1 AND s.first_access IS NOT NULL AND o.j_status IS NOT NULL) ";

}  // namespace

// Counts for each objective how many learners reported a status and how many of them passed. An
// objective is known by its id or, if that is empty, by its number, as in "#3". When a learner
// reported it in several attempts, the latest attempt with a status stands; that is the row with n
// = 1.
StoreStatus Store::ListObjectiveResults(std::string_view lesson_id, size_t offset, size_t limit,
                                        std::vector<ObjectiveResult>* out, int64_t* total) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement count(db_,
                  std::string(kObjectiveReports) + "SELECT COUNT(DISTINCT objective) FROM reports");
  count.Bind(1, lesson_id);
  if (count.Step() != SQLITE_ROW) return Fail();
  *total = count.Int(0);
  Statement query(db_, std::string(kObjectiveReports) +
                           "SELECT objective, COUNT(*), "
                           "SUM(lower(substr(ltrim(j_status), 1, 1)) = 'p') FROM reports "
                           "WHERE n = 1 GROUP BY objective ORDER BY objective LIMIT ?2 OFFSET ?3");
  query.Bind(1, lesson_id)
      .Bind(2, static_cast<int64_t>(limit))
      .Bind(3, static_cast<int64_t>(offset));
  const auto read = [&] { return ObjectiveResult{query.Text(0), query.Int(1), query.Int(2)}; };
  return CollectRows(query, read, out) ? StoreStatus::kOk : Fail();
}

// Gives the commonest answers to each question, with the remaining ones added up in one row. The
// limit and offset count questions, not rows, and pick them in the order of ListQuestionResults,
// so the same values select the same questions in both.
StoreStatus Store::ListAnswerCounts(std::string_view lesson_id, size_t offset, size_t limit,
                                    std::vector<AnswerCount>* out) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement query(
      db_,
      "WITH q AS (SELECT interaction_id, MIN(seq) AS first FROM interactions "
      "WHERE lesson_id = ?1 AND repeat_of IS NULL GROUP BY interaction_id "
      "ORDER BY first LIMIT ?2 OFFSET ?3), "
      "a AS (SELECT i.interaction_id, i.student_response AS response, COUNT(*) AS count, "
      "SUM(lower(i.result) IN ('c', 'correct')) AS correct, q.first FROM interactions i "
      "JOIN q ON q.interaction_id = i.interaction_id WHERE i.lesson_id = ?1 "
      "AND i.repeat_of IS NULL GROUP BY i.interaction_id, i.student_response), "
      "r AS (SELECT *, ROW_NUMBER() OVER (PARTITION BY interaction_id "
      "ORDER BY count DESC, response) AS n FROM a) "
      "SELECT interaction_id, CASE WHEN MIN(n) <= ?4 THEN MIN(response) END, SUM(count), "
      "SUM(correct) FROM r GROUP BY first, interaction_id, MIN(n, ?4 + 1) "
      "ORDER BY first, MIN(n)");
  // The SQL works in steps: q picks the questions, a counts each distinct answer, r ranks them by
  // frequency, with ties settled by the text. The last step groups by the smaller of rank and ?4 +
  // 1. If ?4 were 3, ranks 1 to 5 would group as 1, 2, 3, 4 and 4, so the fourth row holds the
  // rest.
  query.Bind(1, lesson_id)
      .Bind(2, static_cast<int64_t>(limit))
      .Bind(3, static_cast<int64_t>(offset))
      .Bind(4, static_cast<int64_t>(kAnswersPerQuestion));
  const auto read = [&] {
    // The SQL gives NULL as the answer of the row that adds up the rest, and this is where it gets
    // its label.
    return AnswerCount{query.Text(0),
                       query.IsNull(1) ? std::string("(other answers)") : query.Text(1),
                       query.Int(2), query.Int(3)};
  };
  return CollectRows(query, read, out) ? StoreStatus::kOk : Fail();
}

// Hands over the scores as the lessons sent them, one for each student who has a score that is not
// empty, in order of student id. Reading a number from the text is left to the caller, and the
// text is good just during the call.
StoreStatus Store::ForEachLatestScore(std::string_view lesson_id,
                                      const std::function<void(std::string_view)>& each) {
  Statement query(db_,
                  "SELECT p.score FROM progress p WHERE p.lesson_id = ?1 AND p.score IS NOT NULL "
                  "AND p.score <> '' ORDER BY p.student_id");
  query.Bind(1, lesson_id);
  int step;
  while ((step = query.Step()) == SQLITE_ROW) each(query.Text(0));
  if (step != SQLITE_DONE) return Fail();
  return StoreStatus::kOk;
}

// Lists students with the number of lessons taken, the last access and a few lesson ids. The last
// access needs no condition on used sessions: an unused one has none, and MAX passes over NULL.
StoreStatus Store::ListStudents(size_t offset, size_t limit, std::vector<StudentListing>* out,
                                int64_t* total) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement count(db_, "SELECT COUNT(*) FROM students");
  if (count.Step() != SQLITE_ROW) return Fail();
  *total = count.Int(0);
  Statement query(db_,
                  "SELECT id, name, (SELECT COUNT(DISTINCT s.lesson_id) FROM sessions s "
                  "WHERE s.student_id = st.id AND s.first_access IS NOT NULL), "
                  "(SELECT MAX(s.last_access) FROM sessions s WHERE s.student_id = st.id) "
                  "FROM students st ORDER BY id LIMIT ?1 OFFSET ?2");
  query.Bind(1, static_cast<int64_t>(limit)).Bind(2, static_cast<int64_t>(offset));
  const auto read = [&] {
    return StudentListing{
        {query.Text(0), query.Text(1), std::nullopt}, query.Int(2), query.OptionalInt(3), {}};
  };
  if (!CollectRows(query, read, out)) return Fail();
  // One further query for each student on the page, still in the same snapshot. It stops at
  // kLessonsListed ids; the count read above gives the full number, so a caller can show that
  // there are more.
  for (StudentListing& listing : *out) {
    Statement lessons(db_,
                      "SELECT DISTINCT lesson_id FROM sessions WHERE student_id = ?1 "
                      "AND first_access IS NOT NULL ORDER BY lesson_id LIMIT ?2");
    lessons.Bind(1, listing.student.id).Bind(2, static_cast<int64_t>(kLessonsListed));
    if (!CollectRows(
            lessons, [&] { return lessons.Text(0); }, &listing.lessons))
      return Fail();
  }
  return StoreStatus::kOk;
}

StoreStatus Store::ListLessons(size_t offset, size_t limit, std::vector<LessonListing>* out,
                               int64_t* total) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement count(db_, "SELECT COUNT(*) FROM lessons");
  if (count.Step() != SQLITE_ROW) return Fail();
  *total = count.Int(0);
  Statement query(db_,
                  "SELECT id, course, mastery_score, (SELECT COUNT(DISTINCT s.student_id) "
                  "FROM sessions s WHERE s.lesson_id = l.id AND s.first_access IS NOT NULL), "
                  "(SELECT MAX(s.last_access) FROM sessions s WHERE s.lesson_id = l.id) "
                  "FROM lessons l ORDER BY id LIMIT ?1 OFFSET ?2");
  query.Bind(1, static_cast<int64_t>(limit)).Bind(2, static_cast<int64_t>(offset));
  const auto read = [&] {
    // The launch parameters are not loaded for the listing and stay empty here; FindLesson gives
    // them.
    LessonListing listing{{query.Text(0), query.Text(1), std::nullopt, std::string()},
                          query.Int(3),
                          query.OptionalInt(4)};
    if (!query.IsNull(2)) listing.lesson.mastery_score = static_cast<int>(query.Int(2));
    return listing;
  };
  return CollectRows(query, read, out) ? StoreStatus::kOk : Fail();
}

// One row for each lesson the student has used, with the latest status and score. The LEFT JOIN
// keeps a lesson whose sessions stored no results, with both values absent. As progress has one
// row for a student in a lesson, the join does not multiply the attempts that COUNT and SUM see.
StoreStatus Store::ListTaken(std::string_view student_id, size_t offset, size_t limit,
                             std::vector<TakenLesson>* out, int64_t* total) {
  Transaction transaction(db_, Transaction::Kind::kRead);
  if (!transaction.begun()) return Fail();
  Statement count(db_,
                  "SELECT COUNT(DISTINCT lesson_id) FROM sessions WHERE student_id = ?1 "
                  "AND first_access IS NOT NULL");
  count.Bind(1, student_id);
  if (count.Step() != SQLITE_ROW) return Fail();
  *total = count.Int(0);
  Statement query(db_,
                  "SELECT s.student_id, s.lesson_id, COUNT(*), p.lesson_status, p.score, "
                  "SUM(s.failed_exchanges > 0), MAX(s.last_access) "
                  "FROM sessions s LEFT JOIN progress p "
                  "ON p.student_id = s.student_id AND p.lesson_id = s.lesson_id "
                  "WHERE s.student_id = ?1 AND s.first_access IS NOT NULL "
                  "GROUP BY s.student_id, s.lesson_id ORDER BY s.lesson_id LIMIT ?2 OFFSET ?3");
  query.Bind(1, student_id)
      .Bind(2, static_cast<int64_t>(limit))
      .Bind(3, static_cast<int64_t>(offset));
  const auto read = [&] {
    TakenLesson taken;
    taken.student_id = query.Text(0);
    taken.lesson_id = query.Text(1);
    taken.attempts = static_cast<int>(query.Int(2));
    taken.lesson_status = query.OptionalText(3);
    taken.score = query.OptionalText(4);
    taken.attempts_with_failures = static_cast<int>(query.Int(5));
    taken.last_access = query.OptionalInt(6);
    return taken;
  };
  return CollectRows(query, read, out) ? StoreStatus::kOk : Fail();
}

// Stores the text unchecked and replaces an earlier value. For the session idle limit the text is
// parsed when a store is opened, by ReadSessionIdle.
StoreStatus Store::SetSetting(std::string_view name, std::string_view value) {
  Statement upsert(db_,
                   "INSERT INTO settings(name, value) VALUES(?1, ?2) "
                   "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  upsert.Bind(1, name).Bind(2, value);
  if (!upsert.Run()) return Fail();
  return StoreStatus::kOk;
}

StoreStatus Store::GetSetting(std::string_view name, std::string* value) {
  Statement query(db_, "SELECT value FROM settings WHERE name = ?1");
  query.Bind(1, name);
  int step = query.Step();
  // A setting that was not made is told apart from one with an empty value, and *value is then
  // left as it was, so a caller may put its default there beforehand.
  if (step == SQLITE_DONE) return StoreStatus::kNotFound;
  if (step != SQLITE_ROW) return Fail();
  *value = query.Text(0);
  return StoreStatus::kOk;
}

}  // namespace qv::cmi
