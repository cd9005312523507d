// The run of a lesson and the listing of a plug-in's functions, shared by the files of
// the run: run_setup.cpp reads the lesson, sets up the host and loads the plug-in;
// run_statements.cpp runs the lesson's statements; runner.cpp runs the steps in order
// and lists the functions. Private to qvhost: runner.h is the interface.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "hostsim/calls.h"
#include "hostsim/hostsim.h"
#include "hostsim/plugin.h"
#include "qvhost/cmi_checks.h"
#include "qvhost/event_view.h"
#include "qvhost/message_table.h"
#include "qvhost/options.h"
#include "qvhost/script.h"
#include "qvhost/transcript.h"

namespace qv::qvhost {

// An argument or result of a call record as a value of the script.
inline Value ToValue(const hostsim::Arg& arg) {
  if (const auto* n = std::get_if<int32_t>(&arg)) return *n;
  return std::get<std::string>(arg);
}

// One run of a lesson (Run) or one listing of the plug-in's functions (List).
class Runner {
 public:
  Runner(const RunOptions& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err) {
    view_.set_verbose(options_.verbose);
  }
  ~Runner() { Finish(); }

  int Run();
  int List();

 private:
  bool Error(const std::string& message) {
    err_ << "qvhost: " << message << '\n';
    return false;
  }
  std::string Where(int line) const { return options_.lesson + ":" + std::to_string(line); }
  // A warning at `line` of the lesson (0: of qvhost); --strict fails the run after one.
  void Warn(int line, const std::string& text) {
    err_ << (line > 0 ? Where(line) : std::string("qvhost")) << ": warning: " << text << '\n';
    ++warnings_;
  }
  void Warn(int line, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) Warn(line, text);
  }

  // The set-up before the first statement (run_setup.cpp).
  // False when the lesson cannot be read; its syntax errors go to script_errors_.
  bool ReadScript();
  // Checks the calls against the plug-in's table and shows every error of the
  // lesson, syntax and calls, by line. False when there was one.
  bool CheckLesson();
  // Says which mode the plug-in will take and why; warns of a LAN run that has no
  // PARAM.CMI to read.
  void ShowMode();
  bool PrepareEnvironment();
  bool LoadPlugin();
  bool OpenScriptObject(int line);
  // --param: a fresh Windows directory holding a copy of the file as PARAM.CMI.
  bool MakeParamDirectory();
  // --param: the files that the run left in that directory.
  void ShowParamOutput();

  // The lesson's statements (run_statements.cpp).
  bool Execute(const Statement& statement);
  bool Evaluate(const Operand& operand, int line, MaybeValue* out);
  bool RunCall(const Call& call, int line, MaybeValue* out);
  // The call's argument values into call_args_, the passwords among them told to the
  // host; false (and said) when a variable holds no value.
  bool GatherArguments(const TableEntry& entry, const Call& call, int line);
  // The call, its result and the lines of what it caused (call_lines_), on the screen
  // and in the transcript.
  void ShowCall(const TableEntry& entry, int32_t status, const MaybeValue& result);
  void RunProc(const Statement& statement);
  void RunExpect(const Statement& statement, const MaybeValue& left, const MaybeValue& right);
  // The host's events since the last drain into the transcript; their screen lines
  // into `lines`.
  void DrainEvents(std::vector<std::string>* lines);
  void ShowLines(const std::vector<std::string>& lines) { qvhost::ShowLines(out_, lines); }

  // The end of a run (runner.cpp): closes the script objects and unloads the plug-in.
  void Finish();

  RunOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  std::string plugin_path_;
  Script script_;
  std::vector<ScriptError> script_errors_;
  MessageTable table_;
  std::ofstream transcript_file_;
  Transcript transcript_{nullptr};
  EventView view_{transcript_, err_};
  // The host must outlive the plug-in: declared first, destroyed last.
  std::unique_ptr<hostsim::Host> host_;
  std::unique_ptr<hostsim::Plugin> plugin_;
  std::vector<hostsim::Plugin::ScriptObject> objects_;
  std::map<std::string, MaybeValue> variables_;
  int held_ = 0;
  int failed_ = 0;
  int warnings_ = 0;
  SessionWatch session_watch_;
  // The line of the statement that runs; 0 before the first.
  int line_ = 0;
  // What a call needs from call to call, kept with its memory: the arguments, the
  // screen lines and the text shown.
  std::vector<hostsim::Arg> call_args_;
  std::vector<std::string> call_lines_;
  std::string call_text_;
};

}  // namespace qv::qvhost
