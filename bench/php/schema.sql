-- The tables of bench/php/hacp.php.
PRAGMA journal_mode=WAL;
CREATE TABLE sessions(id TEXT PRIMARY KEY, student_id TEXT NOT NULL, lesson_id TEXT NOT NULL,
                      open INTEGER NOT NULL DEFAULT 1);
CREATE TABLE results(student_id TEXT NOT NULL, lesson_id TEXT NOT NULL, score TEXT, status TEXT,
                     PRIMARY KEY(student_id, lesson_id));
CREATE TABLE comments(session_id TEXT NOT NULL, position INTEGER NOT NULL, text TEXT NOT NULL,
                      PRIMARY KEY(session_id, position));
CREATE TABLE exchanges(seq INTEGER PRIMARY KEY, session_id TEXT NOT NULL, at_ms INTEGER NOT NULL,
                       command TEXT NOT NULL, request TEXT NOT NULL, reply TEXT NOT NULL,
                       duration_ms INTEGER NOT NULL);
