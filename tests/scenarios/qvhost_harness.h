// Shared by the scenario tests and the qvhost command tests: a temporary directory,
// running the qvhost program as a child process, and a scripted HTTP server on the
// loopback address that answers from a queue and records what it was sent.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/abi.h"

namespace qvhost_test {

namespace fs = std::filesystem;

// The qvhost program and the plug-in under test: the ones built with the tests, or the
// ones that QV_TEST_QVHOST and QV_TEST_PLUGIN name, so that the same suites can run
// through another build of both (the Win32 ones under Wine).
inline std::string FromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}
inline std::string QvhostProgram() { return FromEnvironment("QV_TEST_QVHOST", QVHOST_PROGRAM); }
inline std::string PluginPath() { return FromEnvironment("QV_TEST_PLUGIN", QV_PLUGIN_PATH); }
// The plug-in's module path as its own platform writes it (QV_TEST_MODULE_PATH; a
// Windows path under Wine), empty when it is the path given.
inline std::string ReportedModulePath() { return FromEnvironment("QV_TEST_MODULE_PATH", ""); }
// The size that the plug-in's 0x6000 request record gives itself: the plug-in's pointer
// width decides it (QV_TEST_REQUEST_SIZE for a plug-in of another build).
// The transport's error number for a connection that the server refuses, and a regular
// expression for its text: libcurl's CURLE_COULDNT_CONNECT and its message, or
// QV_TEST_REFUSED_ERROR and QV_TEST_REFUSED_TEXT (WinHTTP's for qvhost.exe).
inline std::string RefusedConnectionError() {
  return FromEnvironment("QV_TEST_REFUSED_ERROR", "7");
}
inline std::string RefusedConnectionText() {
  return FromEnvironment("QV_TEST_REFUSED_TEXT", R"(Failed to connect to [^"]*)");
}
inline std::string RequestRecordSize() {
  return FromEnvironment("QV_TEST_REQUEST_SIZE",
                         std::to_string(sizeof(qv::PresentationObjectRequest)).c_str());
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qvhost-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct ProgramResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `argv` in `cwd` with the proxy variables and WINDIR removed from its
// environment, so that every POST goes straight to the loopback server, and the
// NAME=VALUE entries of `extra_env` added.
inline ProgramResult RunProgram(const std::vector<std::string>& argv, const fs::path& cwd,
                                const std::vector<std::string>& extra_env = {}) {
  TempDir capture;
  const std::string out_path = (capture.path() / "out").string();
  const std::string err_path = (capture.path() / "err").string();
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Prepared before fork: the child only opens, redirects and executes.
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view pair(*entry);
    const std::string_view name = pair.substr(0, pair.find('='));
    bool removed = false;
    for (std::string_view gone : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                  "all_proxy", "ALL_PROXY", "WINDIR"}) {
      removed = removed || name == gone;
    }
    if (!removed) env.push_back(*entry);
  }
  for (const std::string& entry : extra_env) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  ProgramResult result;
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  if (child < 0) return result;
  int status = 0;
  waitpid(child, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

// An HTTP server on a free port of 127.0.0.1, served by a thread of its own from its
// construction to its destruction. Every POST to a path that matches `path_pattern`
// has its body read whole (up to kMaxRequestBytes) and given to `answer`.
class LoopbackPostServer {
 public:
  static constexpr size_t kMaxRequestBytes = size_t{64} << 20;
  using Answer = std::function<void(const httplib::Request& request, const std::string& body,
                                    httplib::Response& response)>;

  LoopbackPostServer(const std::string& path_pattern, Answer answer) : answer_(std::move(answer)) {
    server_.set_payload_max_length(kMaxRequestBytes);
    // The body is read here: the library itself refuses form-encoded bodies above 8 KiB.
    server_.Post(path_pattern, [this](const httplib::Request& request, httplib::Response& response,
                                      const httplib::ContentReader& read_body) {
      std::string body;
      read_body([&](const char* data, size_t length) {
        body.append(data, length);
        return body.size() <= kMaxRequestBytes;
      });
      answer_(request, body, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ > 0) {
      thread_ = std::thread([this] { server_.listen_after_bind(); });
      for (int i = 0; i < 200 && !server_.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  ~LoopbackPostServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackPostServer(const LoopbackPostServer&) = delete;
  LoopbackPostServer& operator=(const LoopbackPostServer&) = delete;

  int port() const { return port_; }

 private:
  Answer answer_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

// An HTTP server on 127.0.0.1 that answers every POST with the next queued reply
// (500 "no reply queued" when the queue is empty) and records each request.
class ScriptedServer {
 public:
  static constexpr size_t kMaxRequestBytes = LoopbackPostServer::kMaxRequestBytes;
  struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
  };
  struct Request {
    std::string path;
    std::string content_type;
    std::string body;
    int remote_port = 0;  // the client's end of the connection it came over
  };

  ScriptedServer()
      : server_(".*", [this](const httplib::Request& request, const std::string& body,
                             httplib::Response& response) { Answer(request, body, response); }) {}

  int port() const { return server_.port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  void Queue(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Answer(const httplib::Request& request, const std::string& body,
              httplib::Response& response) {
    Reply reply{500, "no reply queued", std::chrono::milliseconds(0)};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(
          {request.path, request.get_header_value("Content-Type"), body, request.remote_port});
      if (!replies_.empty()) {
        reply = replies_.front();
        replies_.pop_front();
      }
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    response.status = reply.status;
    response.set_content(reply.body, "text/plain");
  }

  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<Request> requests_;
  // Last, so that it stops serving before the members its answers use are gone.
  LoopbackPostServer server_;
};

// A successful reply of the AICC HTTP binding, then `extra`, with CR LF line ends.
inline std::string OkReply(const std::string& extra = "") {
  return "error=0\r\nerror_text=Successful\r\nversion=2.0\r\n" + extra;
}

// Every occurrence of `from` in `text` replaced by `to`.
inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

}  // namespace qvhost_test
