// The lesson scenarios as files: every NAME.qvs under tests/scenarios, and the
// directives in its comments (see scenario_test.cpp for what each means). Shared by the
// transcript tests and the fault sweeps, which run the same lessons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "scenarios/qvhost_harness.h"

namespace qvhost_test {

struct Scenario {
  std::string name;
  fs::path script;
};

// gtest finds this through the argument's namespace and uses it to show a scenario by name in its
// messages, not as a dump of its bytes.
inline void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// With ec, a scenarios directory that cannot be opened gives an empty list instead of an
// exception.
inline std::vector<Scenario> FindScenarios() {
  std::vector<Scenario> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(QV_SCENARIOS_DIR, ec)) {
    if (entry.path().extension() != ".qvs") continue;
    std::string name = fs::relative(entry.path(), QV_SCENARIOS_DIR).replace_extension().string();
    // gtest allows only letters, digits and underscores in these names, so basics/intro.qvs
    // becomes basics_intro. Two scripts must not end up with the same name.
    std::replace(name.begin(), name.end(), '/', '_');
    found.push_back({name, entry.path()});
  }
  // Directory iteration has no fixed order; sorting keeps the order of the tests the same between
  // machines and runs.
  std::sort(found.begin(), found.end(),
            [](const Scenario& a, const Scenario& b) { return a.name < b.name; });
  return found;
}

inline std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    out.push_back(c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c);
  }
  return out;
}

struct Directives {
  std::vector<std::string> args;
  int exit_code = 0;
  std::vector<ScriptedServer::Reply> replies;
  std::vector<std::string> gone;
  std::vector<std::string> secrets;
  std::string windir;
  std::vector<std::string> stderr_lines;
  // Every POST of the run must come over one kept-alive connection.
  bool one_connection = false;
};

// Only lines that start with "#! " in the first column count. Repeated args, reply, gone, stderr
// and secret lines add up, while for exit and windir the last one wins. A status that is not a
// number makes std::stoi throw.
inline Directives ReadDirectives(const std::string& script) {
  Directives directives;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("#! ")) continue;
    std::istringstream words(line.substr(3));
    std::string what;
    words >> what;
    std::string rest;
    // Skips the blanks after the directive's word but keeps later spaces; a directive without a
    // value leaves rest empty.
    std::getline(words >> std::ws, rest);
    if (what == "args") {
      std::istringstream args(rest);
      for (std::string arg; args >> arg;) directives.args.push_back(arg);
    } else if (what == "exit") {
      directives.exit_code = std::stoi(rest);
    } else if (what == "reply") {
      // "200 a=b" gives status 200 and body "a=b"; a bare "200" gives an empty body.
      const size_t space = rest.find(' ');
      const int status = std::stoi(rest.substr(0, space));
      const std::string body = space == std::string::npos ? "" : Unescape(rest.substr(space + 1));
      directives.replies.push_back({status, body, std::chrono::milliseconds(0)});
    } else if (what == "gone") {
      directives.gone.push_back(rest);
    } else if (what == "stderr") {
      directives.stderr_lines.push_back(rest);
    } else if (what == "windir") {
      directives.windir = rest;
    } else if (what == "secret") {
      directives.secrets.push_back(rest);
    } else if (what == "one-connection") {
      directives.one_connection = true;
    } else {
      // Marks the test as failed but goes on reading, so a misspelt directive cannot pass
      // unnoticed.
      ADD_FAILURE() << "unknown directive: " << line;
    }
  }
  return directives;
}

// The Windows directory a scenario starts from: NAME.windir/ beside NAME.qvs, or
// OTHER.windir/ of the same folder for "#! windir OTHER".
inline fs::path InitialWindir(const fs::path& script, const Directives& directives) {
  fs::path base = script;
  base.replace_extension();
  return directives.windir.empty() ? fs::path(base.string() + ".windir")
                                   : base.parent_path() / (directives.windir + ".windir");
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, and empty text
// gives none.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace qvhost_test
