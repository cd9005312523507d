#include "qvcmi/cli.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>

#include "qvcmi/credentials.h"
#include "qvcmi/export.h"
#include "qvcmi/form.h"
#include "qvcmi/ini.h"
#include "qvcmi/protocol.h"
#include "qvcmi/server.h"
#include "qvcmi/show.h"
#include "qvcmi/store.h"

namespace qv::cmi {
namespace {

constexpr char kDefaultDb[] = "qvcmi.db";
constexpr size_t kMaxIdLength = 255;
constexpr size_t kMaxParamBytes = size_t{1} << 20;
constexpr int kMinMastery = 0;
constexpr int kMaxMastery = 100;
constexpr char kServerUrlSetting[] = "server_url";
constexpr char kLessonPath[] = "lesson/";

constexpr char kUsage[] =
    "usage:\n"
    "  qvcmi serve [--db FILE] [--listen HOST:PORT] [--session-idle SECONDS]\n"
    "  qvcmi add-student ID --name NAME [--password-stdin] [--db FILE]\n"
    "  qvcmi add-lesson ID --course COURSE [--mastery N] [--param FILE] [--db FILE]\n"
    "  qvcmi launch STUDENT LESSON [--lesson-url URL] [--server-url URL] [--db FILE]\n"
    "  qvcmi show STUDENT LESSON [--db FILE]\n"
    "  qvcmi export STUDENT LESSON --format csv|json [--db FILE]\n"
    "  qvcmi upgrade [--db FILE]\n";

// The options each command takes; true: the option takes a value.
struct CommandSyntax {
  std::string_view name;
  size_t positionals;
  std::map<std::string_view, bool> options;
};

const CommandSyntax kCommands[] = {
    {"serve", 0, {{"--db", true}, {"--listen", true}, {"--session-idle", true}}},
    {"add-student", 1, {{"--db", true}, {"--name", true}, {"--password-stdin", false}}},
    {"add-lesson", 1, {{"--db", true}, {"--course", true}, {"--mastery", true}, {"--param", true}}},
    {"launch", 2, {{"--db", true}, {"--lesson-url", true}, {"--server-url", true}}},
    {"show", 2, {{"--db", true}}},
    {"export", 2, {{"--db", true}, {"--format", true}}},
    {"upgrade", 0, {{"--db", true}}},
};

struct Parsed {
  std::vector<std::string> positionals;
  std::map<std::string, std::string> options;

  const std::string* Option(const std::string& name) const {
    auto found = options.find(name);
    return found == options.end() ? nullptr : &found->second;
  }
  std::string Db() const {
    const std::string* db = Option("--db");
    return db == nullptr ? kDefaultDb : *db;
  }
};

int Usage(std::ostream& err, std::string_view problem) {
  err << "qvcmi: " << problem << '\n' << kUsage;
  return kExitUsage;
}

// Never echoes an option's value: a password typed on the command line by mistake
// must not reach the terminal or a log.
std::optional<Parsed> ParseArgs(const CommandSyntax& syntax, const std::vector<std::string>& args,
                                std::ostream& err) {
  Parsed parsed;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg.substr(0, 2) != "--") {
      parsed.positionals.emplace_back(arg);
      continue;
    }
    size_t equals = arg.find('=');
    std::string name(arg.substr(0, equals));
    auto option = syntax.options.find(name);
    if (option == syntax.options.end()) {
      Usage(err, "unknown option " + name + " for " + std::string(syntax.name));
      return std::nullopt;
    }
    if (parsed.options.count(name) != 0) {
      Usage(err, "option " + name + " given twice");
      return std::nullopt;
    }
    std::string value;
    if (option->second) {
      if (equals != std::string_view::npos) {
        value = std::string(arg.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        Usage(err, "option " + name + " needs a value");
        return std::nullopt;
      }
    } else if (equals != std::string_view::npos) {
      Usage(err, "option " + name + " takes no value");
      return std::nullopt;
    }
    parsed.options[name] = std::move(value);
  }
  if (parsed.positionals.size() != syntax.positionals) {
    Usage(err, std::string(syntax.name) + " takes " + std::to_string(syntax.positionals) +
                   " argument(s)");
    return std::nullopt;
  }
  return parsed;
}

bool IsPlainText(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool CheckText(std::string_view what, std::string_view text, std::ostream& err) {
  if (text.empty() || text.size() > kMaxIdLength || !IsPlainText(text)) {
    err << "qvcmi: " << what << " must be 1 to " << kMaxIdLength
        << " characters without control characters\n";
    return false;
  }
  return true;
}

std::unique_ptr<Store> OpenStore(const Parsed& parsed, Store::OpenMode mode, std::ostream& err) {
  std::string error;
  std::unique_ptr<Store> store = Store::Open(parsed.Db(), mode, &error);
  if (store == nullptr) err << "qvcmi: " << error << '\n';
  return store;
}

int StoreFailure(const Store& store, std::ostream& err) {
  err << "qvcmi: database error: " << store.last_error() << '\n';
  return kExitFailure;
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::ostream& err) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    err << "qvcmi: cannot read " << path << '\n';
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(file.gcount()));
    if (text.size() > kMaxParamBytes) {
      err << "qvcmi: " << path << " is larger than " << kMaxParamBytes << " bytes\n";
      return std::nullopt;
    }
  }
  if (file.bad()) {
    err << "qvcmi: cannot read " << path << '\n';
    return std::nullopt;
  }
  return text;
}

bool HasHttpScheme(std::string_view url) {
  return url.substr(0, 7) == "http://" || url.substr(0, 8) == "https://";
}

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
    if (!std::getline(in, password)) {
      err << "qvcmi: no password on standard input\n";
      return kExitFailure;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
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

int Launch(const Parsed& parsed, std::ostream& out, std::ostream& err) {
  const std::string& student_id = parsed.positionals[0];
  const std::string& lesson_id = parsed.positionals[1];
  std::unique_ptr<Store> store = OpenStore(parsed, Store::OpenMode::kExisting, err);
  if (store == nullptr) return kExitFailure;
  // Who and what first: a launch that cannot be made says so before anything else.
  Student student;
  StoreStatus known = store->FindStudent(student_id, &student);
  if (known == StoreStatus::kNotFound) {
    err << "qvcmi: no student " << student_id << '\n';
    return kExitFailure;
  }
  Lesson lesson;
  if (known == StoreStatus::kOk) known = store->FindLesson(lesson_id, &lesson);
  if (known == StoreStatus::kNotFound) {
    err << "qvcmi: no lesson " << lesson_id << '\n';
    return kExitFailure;
  }
  if (known != StoreStatus::kOk) return StoreFailure(*store, err);

  std::string server;
  if (const std::string* given = parsed.Option("--server-url")) {
    server = *given;
  } else {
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
  if (store->FindOpenSessions(student_id, lesson_id, &open) != StoreStatus::kOk) {
    return StoreFailure(*store, err);
  }
  for (const OpenSessionInfo& earlier : open) {
    err << "qvcmi: note: student " << student_id << " has an open session in lesson "
        << lesson_id << " (attempt " << earlier.attempt << ", last used " << earlier.idle_seconds
        << " s ago); it stays open until it logs off or is idle for "
        << store->session_idle_seconds() << " s\n";
  }

  Session session;
  StoreStatus status = store->OpenSession(student_id, lesson_id, &session);
  if (status == StoreStatus::kNotFound) {
    err << "qvcmi: no student " << student_id << " or no lesson " << lesson_id << '\n';
    return kExitFailure;
  }
  if (status != StoreStatus::kOk) return StoreFailure(*store, err);
  out << lesson_url << (lesson_url.find('?') == std::string::npos ? '?' : '&')
      << "AICC_SID=" << FormEncode(session.id) << "&AICC_URL=" << FormEncode(server) << '\n';
  return kExitOk;
}

int Show(const Parsed& parsed, std::ostream& out, std::ostream& err) {
  std::unique_ptr<Store> store = OpenStore(parsed, Store::OpenMode::kReadOnly, err);
  if (store == nullptr) return kExitFailure;
  CmiRecord record;
  StoreStatus status = store->LoadRecord(parsed.positionals[0], parsed.positionals[1], &record);
  if (status == StoreStatus::kNotFound) {
    err << "qvcmi: no student " << parsed.positionals[0] << " or no lesson "
        << parsed.positionals[1] << '\n';
    return kExitFailure;
  }
  if (status != StoreStatus::kOk) return StoreFailure(*store, err);
  out << FormatRecord(record);
  return kExitOk;
}

// Blocks SIGINT and SIGTERM in the calling thread (and so in the server's threads,
// which inherit the mask) and takes them in a thread of its own, which stops the
// server. Signals that come while the server is stopping are taken too, so that a
// second signal cannot end the process once the mask is restored.
class StopSignals {
 public:
  explicit StopSignals(CmiServer& server) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    waiter_ = std::thread([this, &server] {
      while (true) {
        int received = 0;
        sigwait(&signals_, &received);
        if (done_) return;
        server.Stop();
      }
    });
  }
  ~StopSignals() {
    done_ = true;
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
    timespec no_wait{};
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

int Serve(const Parsed& parsed, std::ostream& out, std::ostream& err) {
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
  StopSignals signals(server);
  if (!server.Bind(address)) {
    err << "qvcmi: cannot listen on " << ServerUrl(address.host, address.port) << '\n';
    return kExitFailure;
  }
  // launch reads both; every connection the server opens reads the idle limit.
  if (store->SetSetting(kServerUrlSetting, server.url()) != StoreStatus::kOk ||
      store->SetSetting(kSessionIdleSetting, std::to_string(session_idle)) != StoreStatus::kOk) {
    return StoreFailure(*store, err);
  }
  store.reset();
  out << "qvcmi listening on " << server.url() << std::endl;
  if (!server.Run()) {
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

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
  if (args.empty()) return Usage(err, "no command");
  for (const CommandSyntax& syntax : kCommands) {
    if (args[0] != syntax.name) continue;
    std::optional<Parsed> parsed = ParseArgs(syntax, args, err);
    if (!parsed) return kExitUsage;
    if (syntax.name == "serve") return Serve(*parsed, out, err);
    if (syntax.name == "add-student") return AddStudent(*parsed, in, err);
    if (syntax.name == "add-lesson") return AddLesson(*parsed, err);
    if (syntax.name == "launch") return Launch(*parsed, out, err);
    if (syntax.name == "export") {
      const std::string* format = parsed->Option("--format");
      if (format == nullptr) return Usage(err, "export needs --format csv or --format json");
      return ExportRecord(parsed->Db(), parsed->positionals[0], parsed->positionals[1], *format,
                          out, err);
    }
    if (syntax.name == "upgrade") return Upgrade(*parsed, out, err);
    return Show(*parsed, out, err);
  }
  return Usage(err, "unknown command " + args[0]);
}

}  // namespace qv::cmi
