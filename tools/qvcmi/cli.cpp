/*
 * Runs one qvcmi command line and returns an exit code. RunCli answers help and version first,
 * then finds the command in a table, lets ParseArgs sort the words into positionals and options,
 * converts ids, names and courses to the lessons' code page and calls the function that does the
 * work. Results go to out, errors and notes to err. Most commands reach the SQLite database
 * through OpenStore, while export hands the path on to functions of its own. serve leaves its URL
 * and idle limit in the database, and launch reads them there, so the two need no other link.
 */
#include "qvcmi/cli.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>

#include "qvcmi/behaviour.h"
#include "qvcmi/credentials.h"
#include "qvcmi/export.h"
#include "qvcmi/form.h"
#include "qvcmi/ini.h"
#include "qvcmi/protocol.h"
#include "qvcmi/readable.h"
#include "qvcmi/server.h"
#include "qvcmi/show.h"
#include "qvcmi/store.h"

namespace qv::cmi {
namespace {

constexpr char kDefaultDb[] = "qvcmi.db";
// Counted in bytes of the converted text, because RunCli converts to the code page before
// CheckText measures.
constexpr size_t kMaxIdLength = 255;
// 1 MiB, 1048576 bytes: a --param file of exactly this size is accepted, one byte more is refused.
constexpr size_t kMaxParamBytes = size_t{1} << 20;
constexpr int kMinMastery = 0;
constexpr int kMaxMastery = 100;
constexpr char kServerUrlSetting[] = "server_url";
constexpr char kLessonPath[] = "lesson/";

// UsageLine cuts its answer out of this text, so each command's first line must keep the form of
// two spaces, "qvcmi", the command name and a space.
constexpr char kUsage[] =
    "usage:\n"
    "  qvcmi serve [--db FILE] [--listen HOST:PORT] [--session-idle SECONDS] [--log-exchanges]\n"
    "              [--allow-host NAME]...\n"
    "  qvcmi add-student ID --name NAME [--password-stdin] [--db FILE]\n"
    "  qvcmi add-lesson ID --course COURSE [--mastery N] [--param FILE] [--db FILE]\n"
    "  qvcmi launch STUDENT LESSON [--lesson-url URL] [--server-url URL] [BEHAVIOUR] [--db FILE]\n"
    "  qvcmi behave LESSON [BEHAVIOUR | --clear] [--db FILE]\n"
    "  qvcmi show STUDENT LESSON [--db FILE]\n"
    "  qvcmi export STUDENT LESSON --format csv|json [--log [--attempt N]] [--db FILE]\n"
    "  qvcmi upgrade [--db FILE]\n"
    "  qvcmi --help | --version | COMMAND --help\n"
    "  BEHAVIOUR: [--refuse COMMAND:N[+][:ERROR]] [--drop COMMAND:N[+]] [--slow MS]\n"
    "             [--no-version] [--lf-lines]\n";

constexpr char kIntroduction[] =
    "qvcmi is a small CMI system for trying Web lessons: an AICC HACP server that keeps\n"
    "students, lessons, sessions and results in an SQLite database (default ./qvcmi.db).\n"
    "add-student and add-lesson fill it, serve answers the lessons and shows the results\n"
    "pages in a browser, launch gives the URL to start a lesson with\n"
    "(qvhost run LESSON --launch URL), show and export print what a lesson stored.\n\n";

constexpr char kDbHelp[] = "  --db FILE           the database (default ./qvcmi.db)\n";
// The options each command takes; true: the option takes a value. `help` is what
// COMMAND --help prints after the command's usage line and before --db.
struct CommandSyntax {
  std::string_view name;
  size_t positionals;
  std::map<std::string_view, bool> options;
  std::string_view help;
};

// The options that choose server behaviours (behaviour.h), for launch and behave.
#define QVCMI_BEHAVIOUR_OPTIONS                                                      \
  {"--refuse", true}, {"--drop", true}, {"--slow", true}, {"--no-version", false}, { \
    "--lf-lines", false                                                              \
  }

// A new row also needs a line in kUsage and a branch in RunCli, where a name that no branch takes
// ends up in Show, which reads two positionals.
const CommandSyntax kCommands[] = {
    {"serve",
     0,
     {{"--db", true},
      {"--listen", true},
      {"--session-idle", true},
      {"--log-exchanges", false},
      {"--allow-host", true}},
     "Serves the AICC HACP exchange (POST) and the results pages (GET) until SIGTERM or\n"
     "SIGINT (Ctrl-C), and prints \"qvcmi listening on URL\" once it listens.\n\n"
     "  --listen HOST:PORT  the address (default 127.0.0.1:0, any free loopback port)\n"
     "  --session-idle SECONDS\n"
     "                      close a session no request used for that long (default 14400)\n"
     "  --log-exchanges     write one line per request on standard error: time, command,\n"
     "                      student, lesson, attempt, session, result, time taken\n"
     "  --allow-host NAME   serve requests whose Host is NAME too (again for each name);\n"
     "                      by default only localhost, 127.0.0.0/8, ::1 and the --listen\n"
     "                      host are served, others get 421\n"},
    {"add-student",
     1,
     {{"--db", true}, {"--name", true}, {"--password-stdin", false}},
     "Adds the student ID (created with the database when there is none).\n\n"
     "  --name NAME         the student's name as lessons show it (\"Lee, Ann\")\n"
     "  --password-stdin    read a sign-on password from the first line of standard input\n"},
    {"add-lesson",
     1,
     {{"--db", true}, {"--course", true}, {"--mastery", true}, {"--param", true}},
     "Adds the lesson ID (created with the database when there is none).\n\n"
     "  --course COURSE     the course the lesson belongs to\n"
     "  --mastery N         the mastery score, 0 to 100\n"
     "  --param FILE        the lesson's initial AICC data, an INI file\n"},
    {"launch",
     2,
     {{"--db", true}, {"--lesson-url", true}, {"--server-url", true}, QVCMI_BEHAVIOUR_OPTIONS},
     "Opens a session of STUDENT in LESSON and prints its launch URL, with AICC_SID and\n"
     "AICC_URL; run the lesson with qvhost run LESSON.qvs --launch URL.\n\n"
     "  --lesson-url URL    the lesson's own address (default SERVER/lesson/LESSON)\n"
     "  --server-url URL    the server address (default: the one serve last listened on)\n"
     "  BEHAVIOUR           how the server answers this session (see behave --help)\n"},
    {"behave",
     1,
     {{"--db", true}, {"--clear", false}, QVCMI_BEHAVIOUR_OPTIONS},
     "Sets how the server answers the sessions of LESSON, to test a lesson against a\n"
     "misbehaving server; without options prints the behaviour in force. A launch's own\n"
     "behaviour replaces its lesson's.\n\n"
     "  --refuse COMMAND:N[+][:ERROR]\n"
     "                      answer the n-th COMMAND of a session (and every later one\n"
     "                      with +) with ERROR (1 to 999, default 1), not carried out\n"
     "  --drop COMMAND:N[+] carry out the n-th COMMAND and close the connection unanswered\n"
     "  --slow MS           answer every request MS milliseconds late (at most 30000)\n"
     "  --no-version        answer without the version pair\n"
     "  --lf-lines          answer with LF line ends instead of CR LF\n"
     "  --clear             back to the normal behaviour\n"},
    {"show",
     2,
     {{"--db", true}},
     "Prints what the CMI holds of STUDENT in LESSON: core fields, attempts, lesson data,\n"
     "objectives, comments and interactions.\n\n"},
    {"export",
     2,
     {{"--db", true}, {"--format", true}, {"--log", false}, {"--attempt", true}},
     "Prints the record of STUDENT in LESSON for scripts.\n\n"
     "  --format csv|json   the interactions as CSV, or the whole record as JSON\n"
     "  --log               the exchange log instead: every request and reply, in order\n"
     "  --attempt N         with --log: only attempt N\n"},
    {"upgrade",
     0,
     {{"--db", true}},
     "Brings a database made by an older qvcmi to the current tables. serve and the\n"
     "commands that write do so by themselves; show and export never change a database.\n\n"},
};

// The usage line of one command, from kUsage.
std::string_view UsageLine(std::string_view command) {
  std::string_view usage = kUsage;
  // The space after the name makes the whole word match, so a command whose name merely begins
  // with this one is not found instead.
  const std::string needle = "  qvcmi " + std::string(command) + " ";
  const size_t start = usage.find(needle);
  // Skips the two leading spaces and stops before the line end. The result of find is not tested:
  // the name must come from kCommands and have its line in kUsage.
  return usage.substr(start + 2, usage.find('\n', start) - start - 2);
}

int Help(std::ostream& out, const CommandSyntax* command) {
  if (command == nullptr) {
    out << kIntroduction << kUsage << "\n" << kDbHelp;
  } else {
    out << "usage: " << UsageLine(command->name) << '\n' << command->help << kDbHelp;
  }
  return kExitOk;
}

// Options are keyed by their full name with the dashes, "--db" for instance. A flag without a
// value is stored with an empty string, so its presence is tested by Option returning non-null and
// not by its text.
struct Parsed {
  std::vector<std::string> positionals;
  std::map<std::string, std::string> options;

  // The pointer leads into the map and stays good only as long as this Parsed lives and the entry
  // is not removed.
  const std::string* Option(const std::string& name) const {
    auto found = options.find(name);
    return found == options.end() ? nullptr : &found->second;
  }
  std::string Db() const {
    const std::string* db = Option("--db");
    return db == nullptr ? kDefaultDb : *db;
  }
};

// Returns the exit code so that a caller can report and leave in one statement. ParseArgs and
// BehaviourOptions ignore it and return nullopt, which their callers turn into kExitUsage.
int Usage(std::ostream& err, std::string_view problem) {
  err << "qvcmi: " << problem << '\n' << kUsage;
  return kExitUsage;
}

// Never echoes an option's value: a password typed on the command line by mistake
// must not reach the terminal or a log.
std::optional<Parsed> ParseArgs(const CommandSyntax& syntax, const std::vector<std::string>& args,
                                std::ostream& err) {
  Parsed parsed;
  // Starts at 1 because args[0] is the command name itself.
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A word with a single dash, such as "-x", counts as a positional. A lone "--" does not end
    // the options: it is looked up like an option name and refused as unknown.
    if (arg.size() < 2 || arg.substr(0, 2) != "--") {
      parsed.positionals.emplace_back(arg);
      continue;
    }
    // Splits at the first equals sign: "--name=a=b" gives the name "--name" and the value "a=b".
    // Without one, find returns npos and substr takes the whole word as the name.
    size_t equals = arg.find('=');
    std::string name(arg.substr(0, equals));
    auto option = syntax.options.find(name);
    if (option == syntax.options.end()) {
      // Prints only the part before the equals sign, so "--pasword=secret" does not show the
      // secret.
      Usage(err, "unknown option " + name + " for " + std::string(syntax.name));
      return std::nullopt;
    }
    // --allow-host may be given for each name; its values are kept one a line.
    const bool repeatable = name == "--allow-host";
    if (parsed.options.count(name) != 0 && !repeatable) {
      Usage(err, "option " + name + " given twice");
      return std::nullopt;
    }
    std::string value;
    if (option->second) {
      if (equals != std::string_view::npos) {
        value = std::string(arg.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        // Takes the next word whatever it looks like, even one that begins with "--", and moves i
        // past it so that it is not read again as an argument.
        value = args[++i];
      } else {
        Usage(err, "option " + name + " needs a value");
        return std::nullopt;
      }
    } else if (equals != std::string_view::npos) {
      Usage(err, "option " + name + " takes no value");
      return std::nullopt;
    }
    if (repeatable && parsed.options.count(name) != 0) {
      // "--allow-host a --allow-host b" becomes "a\nb", which Serve splits again at the line ends.
      parsed.options[name] += '\n' + value;
    } else {
      parsed.options[name] = std::move(value);
    }
  }
  // Checked after the loop because options and positionals may be mixed in any order.
  if (parsed.positionals.size() != syntax.positionals) {
    Usage(err, std::string(syntax.name) + " takes " + std::to_string(syntax.positionals) +
                   " argument(s)");
    return std::nullopt;
  }
  return parsed;
}

bool IsPlainText(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up, which are letters in a code page,
    // would be negative there and be taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Prints its own message, so callers just return a failure. The text itself is left out of the
// message, since it may hold the control characters being refused.
bool CheckText(std::string_view what, std::string_view text, std::ostream& err) {
  if (text.empty() || text.size() > kMaxIdLength || !IsPlainText(text)) {
    err << "qvcmi: " << what << " must be 1 to " << kMaxIdLength
        << " characters without control characters\n";
    return false;
  }
  return true;
}

// The behaviour that the options of launch or behave choose.
std::optional<Behaviour> BehaviourOptions(const Parsed& parsed, std::ostream& err) {
  Behaviour behaviour;
  std::string problem;
  for (const char* name : {"--refuse", "--drop"}) {
    const std::string* value = parsed.Option(name);
    if (value == nullptr) continue;
    std::optional<CommandRule> rule =
        ParseCommandRule(*value, std::string_view(name) == "--refuse", &problem);
    if (!rule) {
      Usage(err, std::string(name) + ' ' + problem);
      return std::nullopt;
    }
    (std::string_view(name) == "--refuse" ? behaviour.refuse : behaviour.drop) = rule;
  }
  if (const std::string* slow = parsed.Option("--slow")) {
    std::optional<std::chrono::milliseconds> ms = ParseSlow(*slow, &problem);
    if (!ms) {
      Usage(err, "--slow " + problem);
      return std::nullopt;
    }
    behaviour.slow = *ms;
  }
  behaviour.no_version = parsed.Option("--no-version") != nullptr;
  behaviour.lf_lines = parsed.Option("--lf-lines") != nullptr;
  return behaviour;
}

// Ids, names and courses come from a UTF-8 command line; lessons read them in the
// code page of the host (readable.h), in which they are stored.
bool ToCodePage(std::string_view what, std::string* text, std::ostream& err) {
  std::string problem;
  std::optional<std::string> converted = Utf8ToCodePage(*text, &problem);
  if (!converted) {
    // This wording is part of the agreement with Utf8ToCodePage: any other problem text is taken
    // as naming the character that does not fit and is placed into the sentence below. If the
    // wording changed on one side only, the wrong message would appear.
    if (problem == "not UTF-8") {
      err << "qvcmi: " << what << " is not UTF-8 text\n";
    } else {
      err << "qvcmi: " << what << " \"" << *text << "\" holds " << problem
          << ", which lessons cannot read: their code page is " << kCodePageName << '\n';
    }
    return false;
  }
  *text = std::move(*converted);
  return true;
}

// A null result means the reason has been printed, by DatabaseExists or here, so callers return
// kExitFailure without adding to it. Only kCreate may start from a missing file; the other modes
// first get the message that tells how to make one.
std::unique_ptr<Store> OpenStore(const Parsed& parsed, Store::OpenMode mode, std::ostream& err) {
  if (mode != Store::OpenMode::kCreate && !DatabaseExists(parsed.Db(), err)) return nullptr;
  std::string error;
  std::unique_ptr<Store> store = Store::Open(parsed.Db(), mode, &error);
  if (store == nullptr) err << "qvcmi: " << error << '\n';
  return store;
}

// Tells which of the two is not in the database.
int NotFound(Store& store, const Parsed& parsed, std::ostream& err) {
  ReportNotFound(store, parsed.Db(), parsed.positionals[0], parsed.positionals[1], err);
  return kExitFailure;
}

int StoreFailure(const Store& store, std::ostream& err) {
  err << "qvcmi: database error: " << store.last_error() << '\n';
  return kExitFailure;
}

// Returns nullopt after printing the reason. An empty file is not a failure and gives an empty
// string.
std::optional<std::string> ReadSmallFile(const std::string& path, std::ostream& err) {
  const auto fail = [&](int error) {
    err << "qvcmi: cannot read " << path << ": " << std::strerror(error) << '\n';
    return std::nullopt;
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // A signal may interrupt read before it has delivered anything; the call is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved before close, which may set errno itself and so hide the real reason.
      const int error = errno;  // a directory: EISDIR
      close(fd);
      return fail(error);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // Tested after each block and not against the size from stat, so input without a known size,
    // such as a pipe, is limited too. At most one buffer of 4096 bytes is held beyond the limit.
    if (text.size() > kMaxParamBytes) {
      close(fd);
      err << "qvcmi: " << path << " is larger than " << kMaxParamBytes << " bytes\n";
      return std::nullopt;
    }
  }
  close(fd);
  return text;
}

bool HasHttpScheme(std::string_view url) {
  return url.substr(0, 7) == "http://" || url.substr(0, 8) == "https://";
}

// All input is checked and the password hashed before OpenStore, because kCreate makes the
// database file: a refused name or password leaves no new database behind.
int AddStudent(const Parsed& parsed, std::istream& in, std::ostream& err) {
  const std::string& id = parsed.positionals[0];
  const std::string* name = parsed.Option("--name");
  if (name == nullptr) return Usage(err, "add-student needs --name");
  if (!CheckText("a student id", id, err) || !CheckText("a name", *name, err)) {
    return kExitFailure;
  }
  Student student{id, *name, std::nullopt};
  if (parsed.Option("--password-stdin") != nullptr) {
    std::string password;
    // Fails only when the input ends before a single character. An empty line is read successfully
    // and goes on to HashPassword as an empty password.
    if (!std::getline(in, password)) {
      err << "qvcmi: no password on standard input\n";
      return kExitFailure;
    }
    // getline removes the LF only; input with CR LF line ends would otherwise make the CR part of
    // the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // A lesson sends the password in its code page; the message never shows it.
    std::string problem;
    std::optional<std::string> in_code_page = Utf8ToCodePage(password, &problem);
    // Overwrites the typed text before the test below, so the failure path is covered as well. The
    // converted copy is overwritten in the same way once it has been hashed.
    std::fill(password.begin(), password.end(), '\0');
    if (!in_code_page) {
      err << "qvcmi: the password holds a character that lessons cannot send in their code page, "
          << kCodePageName << '\n';
      return kExitFailure;
    }
    password = std::move(*in_code_page);
    student.password_hash = HashPassword(password);
    std::fill(password.begin(), password.end(), '\0');
    if (!student.password_hash) {
      err << "qvcmi: the password must be 1 to " << kMaxPasswordLength << " bytes\n";
      return kExitFailure;
    }
  }
  std::unique_ptr<Store> store = OpenStore(parsed, Store::OpenMode::kCreate, err);
  if (store == nullptr) return kExitFailure;
  StoreStatus status = store->AddStudent(student);
  if (status == StoreStatus::kExists) {
    err << "qvcmi: student " << id << " exists already\n";
    return kExitFailure;
  }
  if (status != StoreStatus::kOk) return StoreFailure(*store, err);
  return kExitOk;
}

// As in AddStudent, everything is checked before the database is opened or created. A missing
// --course is a usage error with kExitUsage, while an unusable value gives kExitFailure.
int AddLesson(const Parsed& parsed, std::ostream& err) {
  Lesson lesson;
  lesson.id = parsed.positionals[0];
  const std::string* course = parsed.Option("--course");
  if (course == nullptr) return Usage(err, "add-lesson needs --course");
  lesson.course = *course;
  if (!CheckText("a lesson id", lesson.id, err) || !CheckText("a course id", lesson.course, err)) {
    return kExitFailure;
  }
  if (const std::string* mastery = parsed.Option("--mastery")) {
    int value = -1;
    auto [end, error] = std::from_chars(mastery->data(), mastery->data() + mastery->size(), value);
    // from_chars stops at the first character that is not a digit, so the end must be compared
    // too: "85" gives 85, "85%" parses 85 but stops early and is refused. "101" and "-1" parse
    // fully and fail the range, and a number too large for int sets error.
    if (mastery->empty() || error != std::errc() || end != mastery->data() + mastery->size() ||
        value < kMinMastery || value > kMaxMastery) {
      err << "qvcmi: --mastery must be a number from " << kMinMastery << " to " << kMaxMastery
          << '\n';
      return kExitFailure;
    }
    lesson.mastery_score = value;
  }
  if (const std::string* path = parsed.Option("--param")) {
    std::optional<std::string> text = ReadSmallFile(*path, err);
    if (!text) return kExitFailure;
    std::string error;
    std::optional<IniDocument> document = IniDocument::Parse(*text, &error);
    if (!document) {
      err << "qvcmi: " << *path << ": " << error << '\n';
      return kExitFailure;
    }
    // Stores the text the parsed document gives back and not the file's bytes, so a file that does
    // not parse never reaches the database.
    lesson.param = document->Text();
  }
  std::unique_ptr<Store> store = OpenStore(parsed, Store::OpenMode::kCreate, err);
  if (store == nullptr) return kExitFailure;
  StoreStatus status = store->AddLesson(lesson);
  if (status == StoreStatus::kExists) {
    err << "qvcmi: lesson " << lesson.id << " exists already\n";
    return kExitFailure;
  }
  if (status != StoreStatus::kOk) return StoreFailure(*store, err);
  return kExitOk;
}

// Opens the session late, after the student, the lesson and both URLs have been checked, so a
// launch refused for one of these leaves no open session. The URL is printed last and is the only
// thing written to out, which lets a script capture it while notes go to err.
int Launch(const Parsed& parsed, std::ostream& out, std::ostream& err) {
  const std::string& student_id = parsed.positionals[0];
  const std::string& lesson_id = parsed.positionals[1];
  std::optional<Behaviour> behaviour = BehaviourOptions(parsed, err);
  if (!behaviour) return kExitUsage;
  std::unique_ptr<Store> store = OpenStore(parsed, Store::OpenMode::kExisting, err);
  if (store == nullptr) return kExitFailure;
  // Who and what first: a launch that cannot be made says so before anything else.
  Student student;
  Lesson lesson;
  StoreStatus known = store->FindStudent(student_id, &student);
  // The lesson is looked up only when the student was found, so known keeps the first problem.
  // NotFound looks up both again and can therefore name both in one message.
  if (known == StoreStatus::kOk) known = store->FindLesson(lesson_id, &lesson);
  if (known == StoreStatus::kNotFound) return NotFound(*store, parsed, err);
  if (known != StoreStatus::kOk) return StoreFailure(*store, err);

  std::string server;
  if (const std::string* given = parsed.Option("--server-url")) {
    server = *given;
  } else {
    // serve writes this setting each time it has bound its address, so the value is that of the
    // latest serve on this database and does not prove that a server is running now.
    StoreStatus status = store->GetSetting(kServerUrlSetting, &server);
    if (status == StoreStatus::kNotFound) {
      err << "qvcmi: no server address known: run serve on this database or pass "
             "--server-url\n";
      return kExitFailure;
    }
    if (status != StoreStatus::kOk) return StoreFailure(*store, err);
  }
  if (!HasHttpScheme(server)) {
    err << "qvcmi: the server address must begin with http:// or https://\n";
    return kExitFailure;
  }
  std::string lesson_url;
  if (const std::string* given = parsed.Option("--lesson-url")) {
    lesson_url = *given;
    if (!HasHttpScheme(lesson_url)) {
      err << "qvcmi: the lesson URL must begin with http:// or https://\n";
      return kExitFailure;
    }
  } else {
    lesson_url = server;
    if (lesson_url.back() != '/') lesson_url += '/';
    lesson_url += kLessonPath + PathSegmentEncode(lesson_id);
  }

  // An open session of the same student and lesson is most often a lesson still
  // running, or one left without logging off: the operator is told, and the new
  // session does not end it.
  std::vector<OpenSessionInfo> open;
  // Asked before OpenSession, otherwise the new session would appear in its own warning.
  if (store->FindOpenSessions(student_id, lesson_id, &open) != StoreStatus::kOk) {
    return StoreFailure(*store, err);
  }
  for (const OpenSessionInfo& earlier : open) {
    err << "qvcmi: note: student " << student_id << " has an open session in lesson " << lesson_id
        << " (attempt " << earlier.attempt << ", last used " << earlier.idle_seconds
        << " s ago); it stays open until it logs off or is idle for "
        << store->session_idle_seconds() << " s\n";
  }

  Session session;
  StoreStatus status = store->OpenSession(student_id, lesson_id, &session);
  if (status == StoreStatus::kNotFound) return NotFound(*store, parsed, err);
  if (status != StoreStatus::kOk) return StoreFailure(*store, err);
  // An empty behaviour is not stored, which leaves the session to the behaviour of its lesson.
  if (!behaviour->empty() &&
      store->SetSessionBehaviour(session.id, BehaviourText(*behaviour)) != StoreStatus::kOk) {
    return StoreFailure(*store, err);
  }
  out << lesson_url << (lesson_url.find('?') == std::string::npos ? '?' : '&')
      << "AICC_SID=" << FormEncode(session.id) << "&AICC_URL=" << FormEncode(server) << '\n';
  return kExitOk;
}

// "qvcmi behave LESSON": sets, clears or prints the lesson's server behaviour.
int Behave(const Parsed& parsed, std::ostream& out, std::ostream& err) {
  const std::string& lesson_id = parsed.positionals[0];
  std::optional<Behaviour> behaviour = BehaviourOptions(parsed, err);
  if (!behaviour) return kExitUsage;
  const bool clear = parsed.Option("--clear") != nullptr;
  if (clear && !behaviour->empty()) return Usage(err, "--clear takes no other behaviour");
  std::unique_ptr<Store> store = OpenStore(parsed, Store::OpenMode::kExisting, err);
  if (store == nullptr) return kExitFailure;
  // The lesson is looked up first so that an unknown id is reported and not answered with "none".
  if (!clear && behaviour->empty()) {
    Lesson lesson;
    StoreStatus status = store->FindLesson(lesson_id, &lesson);
    if (status == StoreStatus::kNotFound) {
      err << "qvcmi: no lesson " << lesson_id << '\n';
      return kExitFailure;
    }
    std::string behaviour_text;
    if (status == StoreStatus::kOk) status = store->FindBehaviour("", lesson_id, &behaviour_text);
    // Only kError counts as a failure here. Any other outcome with an empty text means that
    // nothing is set and prints "none".
    if (status == StoreStatus::kError) return StoreFailure(*store, err);
    out << (behaviour_text.empty() ? "none" : behaviour_text) << '\n';
    return kExitOk;
  }
  StoreStatus status = store->SetLessonBehaviour(lesson_id, BehaviourText(*behaviour));
  if (status == StoreStatus::kNotFound) {
    err << "qvcmi: no lesson " << lesson_id << '\n';
    return kExitFailure;
  }
  if (status != StoreStatus::kOk) return StoreFailure(*store, err);
  return kExitOk;
}

// Opens read-only, so a missing database is reported and not created. When student and lesson both
// exist but hold no record together, NotFound says so in its third wording.
int Show(const Parsed& parsed, std::ostream& out, std::ostream& err) {
  std::unique_ptr<Store> store = OpenStore(parsed, Store::OpenMode::kReadOnly, err);
  if (store == nullptr) return kExitFailure;
  CmiRecord record;
  StoreStatus status = store->LoadRecord(parsed.positionals[0], parsed.positionals[1], &record);
  if (status == StoreStatus::kNotFound) {
    return NotFound(*store, parsed, err);
  }
  if (status != StoreStatus::kOk) return StoreFailure(*store, err);
  // The record holds text in the lessons' code page; the terminal gets UTF-8, the reverse of what
  // RunCli does with the arguments.
  out << CodePageToUtf8(FormatRecord(record));
  return kExitOk;
}

// Blocks SIGINT and SIGTERM in the calling thread (and so in the server's threads,
// which inherit the mask) and takes them in a thread of its own, which stops the
// server. Signals that come while the server is stopping are taken too, so that a
// second signal cannot end the process once the mask is restored.
class StopSignals {
 public:
  // Must be constructed before the server starts threads, since a thread copies the mask of its
  // creator at creation. The waiter keeps a reference to server, so the server has to outlive this
  // object; in Serve it is declared first and therefore destroyed last.
  explicit StopSignals(CmiServer& server) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    // Has to come before the thread starts: sigwait needs the signals blocked, and the new thread
    // inherits this mask. The old mask is kept for the destructor.
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    waiter_ = std::thread([this, &server] {
      while (true) {
        int received = 0;
        sigwait(&signals_, &received);
        // The wake-up sent by the destructor looks like any other SIGTERM; done_ is what tells
        // them apart. For a real signal the loop goes on, so Stop may be called several times,
        // from this thread, while Run works in another.
        if (done_) return;
        server.Stop();
      }
    });
  }
  ~StopSignals() {
    // Set before the signal is sent, so that the waiter sees it when it wakes and leaves without
    // calling Stop.
    done_ = true;
    // Sent to the waiter alone. If the thread is not yet in sigwait, the blocked signal stays
    // pending and is taken as soon as it gets there, so join cannot hang on a missed wake-up.
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
    timespec no_wait{};
    // With a zero timeout this collects what is still pending and returns -1 when nothing is left.
    // A signal left pending would be delivered the moment the old mask comes back on the next
    // line, and by default would end the process.
    while (sigtimedwait(&signals_, nullptr, &no_wait) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  sigset_t signals_;
  sigset_t previous_;
  std::atomic<bool> done_{false};
  std::thread waiter_;
};

// The order carries weight: the database is created or upgraded first, then signals are blocked,
// the address is bound, the settings are stored, and only then is the listening line printed.
// Whoever waits for that line can run launch at once and finds the address in the database.
int Serve(const Parsed& parsed, std::ostream& out, std::ostream& err) {
  // Port 0 asks the system for any free port, so the real one is known only after Bind.
  ListenAddress address{std::string(kDefaultHost), 0};
  if (const std::string* listen = parsed.Option("--listen")) {
    std::optional<ListenAddress> given = ParseListenAddress(*listen);
    if (!given) return Usage(err, "--listen takes HOST:PORT");
    address = *given;
  }
  int64_t session_idle = kDefaultSessionIdleSeconds;
  if (const std::string* idle = parsed.Option("--session-idle")) {
    std::optional<int64_t> given = ParseSessionIdle(*idle);
    if (!given) {
      return Usage(err, "--session-idle takes a number of seconds from " +
                            std::to_string(kMinSessionIdleSeconds) + " to " +
                            std::to_string(kMaxSessionIdleSeconds));
    }
    session_idle = *given;
  }
  if (!InitCredentials()) {
    err << "qvcmi: libsodium cannot be initialised\n";
    return kExitFailure;
  }
  std::unique_ptr<Store> store = OpenStore(parsed, Store::OpenMode::kCreate, err);
  if (store == nullptr) return kExitFailure;

  // A client that goes away mid-reply must not end the server.
  signal(SIGPIPE, SIG_IGN);
  CmiServer server(parsed.Db());
  if (const std::string* hosts = parsed.Option("--allow-host")) {
    std::string_view rest = *hosts;
    // For "a\nb" the first pass takes "a" and removes two characters, the second finds no line
    // end, takes "b" and stops. An empty name, as from "--allow-host=", is refused, and so is one
    // with a blank, "/" or "@", which catches a URL given by mistake.
    while (true) {
      const size_t newline = rest.find('\n');
      const std::string_view name = rest.substr(0, newline);
      if (name.empty() || name.find_first_of(" \t/@") != std::string_view::npos) {
        return Usage(err, "--allow-host takes a host name or address");
      }
      server.AllowHost(name);
      if (newline == std::string_view::npos) break;
      rest.remove_prefix(newline + 1);
    }
  }
  StopSignals signals(server);
  std::string why;
  if (!server.Bind(address, &why)) {
    err << "qvcmi: cannot listen on " << ServerUrl(address.host, address.port) << ": " << why
        << '\n';
    return kExitFailure;
  }
  // launch reads both; every connection the server opens reads the idle limit.
  if (store->SetSetting(kServerUrlSetting, server.url()) != StoreStatus::kOk ||
      store->SetSetting(kSessionIdleSetting, std::to_string(session_idle)) != StoreStatus::kOk) {
    return StoreFailure(*store, err);
  }
  // This connection has done its part; the server was given the path and opens its own.
  store.reset();
  if (parsed.Option("--log-exchanges") != nullptr) SetExchangeTrace(&err);
  // endl flushes, so a program reading through a pipe sees the line now and not when the server
  // ends.
  out << "qvcmi listening on " << server.url() << std::endl;
  const bool served = server.Run();
  // Withdraws the pointer to err, a stream that belongs to the caller and may not outlive this
  // call.
  SetExchangeTrace(nullptr);
  if (!served) {
    err << "qvcmi: serving failed\n";
    return kExitFailure;
  }
  return kExitOk;
}

// Brings the database to the current tables; the read commands only read a database
// that has them, and serve and the write commands upgrade it themselves.
int Upgrade(const Parsed& parsed, std::ostream& out, std::ostream& err) {
  std::unique_ptr<Store> store = OpenStore(parsed, Store::OpenMode::kExisting, err);
  if (store == nullptr) return kExitFailure;
  out << "qvcmi: " << parsed.Db() << " has the current tables\n";
  return kExitOk;
}

}  // namespace

// Only ENOENT counts as missing. Any other stat error, such as a directory that may not be
// searched, returns true so that the later open fails with the real reason. True therefore does
// not promise that the file can be opened.
bool DatabaseExists(const std::string& path, std::ostream& err) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 || errno != ENOENT) return true;
  err << "qvcmi: there is no database " << path
      << " (add-student and add-lesson create one; --db FILE names another)\n";
  return false;
}

// Looks up both ids again and so covers three cases: "no student s1 and no lesson l1", just one of
// them, or both known but without a record together. The database path ends the message, since a
// wrong --db is an easy cause.
void ReportNotFound(Store& store, const std::string& db, const std::string& student_id,
                    const std::string& lesson_id, std::ostream& err) {
  Student student;
  Lesson lesson;
  const bool no_student = store.FindStudent(student_id, &student) == StoreStatus::kNotFound;
  const bool no_lesson = store.FindLesson(lesson_id, &lesson) == StoreStatus::kNotFound;
  err << "qvcmi: ";
  if (no_student) err << "no student " << student_id << (no_lesson ? " and " : "");
  if (no_lesson) err << "no lesson " << lesson_id;
  if (!no_student && !no_lesson) {
    err << "no record of student " << student_id << " in lesson " << lesson_id;
  }
  err << " in " << db << '\n';
}

// args starts with the command and not with the program's name.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
  if (args.empty()) return Usage(err, "no command");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    if (args.size() == 1) return Help(out, nullptr);
    for (const CommandSyntax& syntax : kCommands) {
      if (args[1] == syntax.name) return Help(out, &syntax);
    }
    return Usage(err, "unknown command " + args[1]);
  }
  if (args[0] == "--version") {
    out << "qvcmi " << QV_VERSION << '\n';
    return kExitOk;
  }
  for (const CommandSyntax& syntax : kCommands) {
    if (args[0] != syntax.name) continue;
    // Looked for before ParseArgs, so "launch --help" works without its two arguments. It wins
    // wherever it stands, even in the place of an option's value.
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--help" || args[i] == "-h") return Help(out, &syntax);
    }
    std::optional<Parsed> parsed = ParseArgs(syntax, args, err);
    if (!parsed) return kExitUsage;
    // Converted in place before any command runs, so the commands compare and store ids in the
    // code page. File paths and URLs are left as typed.
    for (std::string& id : parsed->positionals) {
      if (!ToCodePage("an id", &id, err)) return kExitFailure;
    }
    for (const char* name : {"--name", "--course"}) {
      auto found = parsed->options.find(name);
      // name + 2 skips the dashes, so the message speaks of "name" or "course".
      if (found != parsed->options.end() && !ToCodePage(name + 2, &found->second, err)) {
        return kExitFailure;
      }
    }
    if (syntax.name == "serve") return Serve(*parsed, out, err);
    if (syntax.name == "add-student") return AddStudent(*parsed, in, err);
    if (syntax.name == "add-lesson") return AddLesson(*parsed, err);
    if (syntax.name == "launch") return Launch(*parsed, out, err);
    if (syntax.name == "behave") return Behave(*parsed, out, err);
    if (syntax.name == "export") {
      const std::string* format = parsed->Option("--format");
      if (format == nullptr) return Usage(err, "export needs --format csv or --format json");
      // Export does not go through OpenStore, so it asks for the file itself to give the same
      // message as the other commands.
      if (!DatabaseExists(parsed->Db(), err)) return kExitFailure;
      if (parsed->Option("--log") != nullptr) {
        // Left empty without --attempt, which asks for the log of all attempts.
        std::optional<int> attempt;
        if (const std::string* given = parsed->Option("--attempt")) {
          int value = 0;
          auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), value);
          // As with --mastery, the whole text must be a number: "2" is accepted, "2x", "0" and an
          // empty value are refused.
          if (given->empty() || error != std::errc() || end != given->data() + given->size() ||
              value < 1) {
            return Usage(err, "--attempt takes an attempt number from 1 on");
          }
          attempt = value;
        }
        return ExportExchanges(parsed->Db(), parsed->positionals[0], parsed->positionals[1],
                               attempt, *format, out, err);
      }
      // Refused and not ignored, so nobody takes the whole record for that of a single attempt.
      if (parsed->Option("--attempt") != nullptr) return Usage(err, "--attempt goes with --log");
      return ExportRecord(parsed->Db(), parsed->positionals[0], parsed->positionals[1], *format,
                          out, err);
    }
    if (syntax.name == "upgrade") return Upgrade(*parsed, out, err);
    // Reached by show, the one name in the table without a test of its own.
    return Show(*parsed, out, err);
  }
  return Usage(err, "unknown command " + args[0]);
}

}  // namespace qv::cmi
