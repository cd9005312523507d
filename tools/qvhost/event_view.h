// The view of what the host recorded: every event written to the transcript, and the
// lines that the screen shows for it; sign-on password leaks reported as well.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim/events.h"
#include "hostsim/hostsim.h"
#include "qvhost/cmi_checks.h"
#include "qvhost/transcript.h"

namespace qv::qvhost {

class EventView {
 public:
  EventView(Transcript& transcript, std::ostream& err) : transcript_(transcript), err_(err) {}

  // Writes the host's events since the last drain and clears them from the host, so that
  // a long lesson does not keep every event it made; their screen lines go to `lines`. A
  // text that the plug-in showed or set holding a sign-on password is a leak: written to
  // the transcript and reported (masked) on `err`, each report starting with
  // "LESSON:LINE: " (line 0: "qvhost: "). That prefix is only made for a report: events
  // are drained after every call of a lesson.
  void Drain(hostsim::Host& host, std::string_view lesson, int line,
             std::vector<std::string>* lines);
  // The leaks reported so far.
  int leaks() const { return leaks_; }
  // Whether every POST also shows its request and reply bodies.
  void set_verbose(bool verbose) { verbose_ = verbose; }
  // The HACP commands of the POSTs written since the last call, each marked accepted
  // when the server answered with error 0.
  std::vector<PostedCommand> TakeCommands() { return std::move(commands_); }
  // The same without taking them: ClearCommands then empties the list and keeps its
  // memory for the next call's.
  const std::vector<PostedCommand>& commands() const { return commands_; }
  void ClearCommands() { commands_.clear(); }

 private:
  void Write(const hostsim::MessageBoxShown& box, std::vector<std::string>* lines);
  void Write(const hostsim::WindowMessageSent& sent, std::vector<std::string>* lines);
  void Write(const hostsim::VariableSet& set, std::vector<std::string>* lines);
  void Write(const hostsim::ExpressionEvaluated& eval, std::vector<std::string>* lines);
  void Write(const hostsim::PostMade& post, std::vector<std::string>* lines);
  void Write(const hostsim::EntryPut& put, std::vector<std::string>* lines);
  void Write(const hostsim::VariableRead& read, std::vector<std::string>* lines);
  void ReportLeaks(hostsim::Host& host, std::string_view lesson, int line);

  Transcript& transcript_;
  std::ostream& err_;
  int leaks_ = 0;
  bool verbose_ = false;
  std::vector<PostedCommand> commands_;
};

// "error=N error_text=TEXT" of a reply whose error is not 0, or empty (a reply without
// an error pair, or one that reports success).
std::string ReplyError(std::string_view reply);

// The screen lines, each indented by two spaces (their own continuation lines too).
void ShowLines(std::ostream& out, const std::vector<std::string>& lines);
// The same appended to `out`.
void AppendLines(std::string& out, const std::vector<std::string>& lines);

// A status in decimal, or a negative one as 0xXXXXXXXX.
std::string FormatStatus(int64_t status);

}  // namespace qv::qvhost
