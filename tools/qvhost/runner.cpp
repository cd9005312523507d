// The steps of a run in order and the listing of the plug-in's functions.
#include "qvhost/runner.h"

#include <cstdio>
#include <string>
#include <vector>

#include "qvhost/host_setup.h"
#include "qvhost/lesson_runner.h"
#include "qvhost/reference.h"

namespace qv::qvhost {

// Takes a lesson from script to exit status, and lists a plug-in's functions. Run does its
// reading, setup and checks before the first statement executes, and a step that fails ends it
// with kExitUsage. Finish serves both the failed statement and the normal end: it closes script
// objects newest first, then drains and shows the remaining events, and resets plugin_ last
// because the closing calls go through it.
void Runner::Finish() {
  if (!plugin_) return;
  while (!objects_.empty()) {
    plugin_->CloseScriptObject(objects_.back());
    objects_.pop_back();
  }
  std::vector<std::string> lines;
  DrainEvents(&lines);
  ShowLines(lines);
  plugin_.reset();
}

int Runner::Run() {
  if (!ReadScript()) return kExitUsage;
  if (!options_.param.empty() && !MakeParamDirectory()) return kExitUsage;
  if (!PrepareEnvironment() || !LoadPlugin()) return kExitUsage;
  if (!CheckLesson()) return kExitUsage;
  out_ << "plug-in " << table_.plugin_name << ": " << plugin_path_ << '\n';
  ShowMode();
  SetLaunchVariables(*host_, options_);
  if (!OpenScriptObject(0)) return kExitUsage;
  for (const Statement& statement : script_.statements) {
    line_ = statement.line;
    if (!Execute(statement)) {
      Finish();
      return kExitUsage;
    }
  }
  line_ = 0;
  Finish();
  const int last_line = script_.statements.empty() ? 0 : script_.statements.back().line;
  // The end-of-session warning goes to the last statement's line, or to 0 for an empty script, and
  // comes before the --strict test below.
  Warn(last_line, session_watch_.AtEnd(last_line, view_.TakeCommands()));
  if (held_ + failed_ > 0) {
    out_ << held_ + failed_ << (held_ + failed_ == 1 ? " expectation: " : " expectations: ")
         << held_ << " held, " << failed_ << " failed\n";
  }
  if (!options_.param.empty()) ShowParamOutput();
  // The order decides the status: a leak or a failed expectation gives 1 even under --strict, so 3
  // means that warnings were the only trouble.
  if (view_.leaks() > 0) return kExitPasswordLeaked;
  if (failed_ > 0) return kExitExpectationFailed;
  if (options_.strict && warnings_ > 0) {
    err_ << "qvhost: --strict: " << warnings_ << (warnings_ == 1 ? " warning" : " warnings")
         << ", so the run fails\n";
    return kExitWarnings;
  }
  return kExitOk;
}

int Runner::List() {
  if (!PrepareEnvironment() || !LoadPlugin()) return kExitUsage;
  size_t functions = 0;
  // Methods appear in the listing below but are not counted here.
  for (const TableEntry& entry : table_.entries) functions += entry.global ? 1 : 0;
  out_ << table_.plugin_name << ": " << functions << " functions (" << plugin_path_ << ")\n";
  for (const TableEntry& entry : table_.entries) {
    char index[16];
    // Ten digits at most, two blanks and the terminator make 13 characters, so the index fits.
    std::snprintf(index, sizeof index, "%3u  ", entry.index);
    out_ << index << FormatSignature(entry) << (entry.global ? "" : "  (method)") << '\n';
    if (!options_.long_listing || !entry.global) continue;
    if (const FunctionReference* reference = FindReference(entry.name)) {
      out_ << FunctionHelpText(*reference) << '\n';
    } else {
      out_ << "     (no reference: this qvhost does not know " << entry.name << ")\n\n";
    }
  }
  if (options_.long_listing) out_ << ErrorTableText();
  return kExitOk;
}

int RunLesson(const RunOptions& options, std::ostream& out, std::ostream& err) {
  return Runner(options, out, err).Run();
}

int ListFunctions(const RunOptions& options, std::ostream& out, std::ostream& err) {
  return Runner(options, out, err).List();
}

}  // namespace qv::qvhost
