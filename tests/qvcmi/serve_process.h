// qvcmi serve run as a process of its own, for the tests that stop, signal or kill it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::cmi {

inline constexpr auto kProcessTimeout = std::chrono::seconds(15);

// qvcmi serve as a process of its own.
class ServeProcess {
 public:
  // With `max_files` above 0, the process may hold no more descriptors than that.
  explicit ServeProcess(const std::string& db, const std::string& listen = "127.0.0.1:0",
                        rlim_t max_files = 0) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> args = {QVCMI_PROGRAM, "serve", "--db", db, "--listen", listen};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The child takes the limit from this process, which has it only meanwhile.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (max_files > 0) {
      rlimit lowered = files;
      lowered.rlim_cur = max_files;
      setrlimit(RLIMIT_NOFILE, &lowered);
    }
    if (posix_spawn(&pid_, QVCMI_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    if (max_files > 0) setrlimit(RLIMIT_NOFILE, &files);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~ServeProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The first line the server printed, read within the time limit.
  std::optional<std::string> FirstLine() {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + kProcessTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{out_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
    return std::nullopt;
  }

  // The exit status after the signal, or nullopt when the process outlived the limit.
  std::optional<int> StopWith(int signal) {
    kill(pid_, signal);
    auto deadline = std::chrono::steady_clock::now() + kProcessTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Whether the process is still running (it has not ended on its own).
  bool Alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The port of "qvcmi listening on http://127.0.0.1:PORT/".
inline int PortOf(const std::string& line) {
  const std::string prefix = "qvcmi listening on http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0 || line.back() != '/') return -1;
  return std::stoi(line.substr(prefix.size()));
}

}  // namespace qv::cmi
