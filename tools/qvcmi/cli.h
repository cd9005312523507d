// The qvcmi command line:
//
//   qvcmi serve [--db FILE] [--listen HOST:PORT] [--session-idle SECONDS]
//   qvcmi add-student ID --name NAME [--password-stdin] [--db FILE]
//   qvcmi add-lesson ID --course COURSE [--mastery N] [--param FILE] [--db FILE]
//   qvcmi launch STUDENT LESSON [--lesson-url URL] [--server-url URL] [--db FILE]
//   qvcmi show STUDENT LESSON [--db FILE]
//   qvcmi export STUDENT LESSON --format csv|json [--db FILE]
//   qvcmi --help | --version | COMMAND --help      (on standard output, exit 0)
//
// The database defaults to ./qvcmi.db and the listening address to 127.0.0.1:0 (any
// free loopback port); serve prints "qvcmi listening on URL" and remembers URL in the
// database as the server address that launch uses unless --server-url names one.
// launch prints LESSON_URL?AICC_SID=SID&AICC_URL=SERVER (form-encoded); the default
// LESSON_URL is SERVER followed by "lesson/" and the lesson id.
// serve also answers GET with the read-only results pages (pages.h); export prints
// a record as export.h describes.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qv::cmi {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class Store;

// False, after saying so and how to name or make one, when there is no database at
// `path`; commands that only read never create one.
bool DatabaseExists(const std::string& path, std::ostream& err);
// After a kNotFound for a student's record in a lesson: says which of the two is not
// in the database `db`.
void ReportNotFound(Store& store, const std::string& db, const std::string& student_id,
                    const std::string& lesson_id, std::ostream& err);

// Runs one command line (without the program name); the password comes from `in`.
// serve runs until SIGINT or SIGTERM, which the calling thread must not be handling
// itself. Returns the exit status.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err);

}  // namespace qv::cmi
