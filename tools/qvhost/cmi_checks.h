// What a CMI refuses that the plug-in passes on as the lesson gives it, found in the
// lesson's calls while it runs: status texts, scores, times, interaction dates, times,
// types and results outside the AICC forms, a Web session that ends without QVLogout,
// and writes after the session ended. qvhost shows each as a warning at the line that
// caused it; nothing here changes what the plug-in is given or sends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qvhost/script.h"

namespace qv::qvhost {

// The warnings of the values of one call of `function` (any letter case) with `args`,
// each a full sentence without the "LESSON:LINE: warning: " prefix.
std::vector<std::string> CheckCallValues(std::string_view function, const std::vector<Value>& args);

// The text that QVSetTime writes for `seconds`, as the plug-in formats it.
std::string PluginTimeText(int32_t seconds);

// A POST's HACP command, and whether the server accepted it (error 0).
struct PostedCommand {
  std::string command;
  bool accepted = false;
};

// The session as the lesson's calls and POSTs show it.
class SessionWatch {
 public:
  // Warnings before a call of `function` at `line` runs (a write after the end).
  std::vector<std::string> BeforeCall(std::string_view function, int line);
  // After a call of `function` (or "proc 9", the host's final send, as kFinalSend) at
  // `line` that posted the HACP `commands`: a Web session that ended still open.
  std::vector<std::string> AfterCall(std::string_view function, int line,
                                     const std::vector<PostedCommand>& commands);
  // At the end of the run, after the host closed the lesson (posting `commands`).
  std::vector<std::string> AtEnd(int last_line, const std::vector<PostedCommand>& commands);

  static constexpr std::string_view kFinalSend = "proc 9";

 private:
  void Posted(const std::vector<PostedCommand>& commands);
  std::vector<std::string> Ended(std::string_view by, int line);

  bool server_session_open_ = false;
  // The function that ended the session and its line; empty while it runs.
  std::string ended_by_;
  int ended_line_ = 0;
};

}  // namespace qv::qvhost
