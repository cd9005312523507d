// Runs a lesson script through a plug-in as the Korimbo host does: the plug-in is
// loaded by path and reached only through its exports; its functions, their method
// indexes and parameters come from the message table it registers. Every call, message
// box, window message, variable assignment, expression and POST is printed and written
// to the transcript (event_view.h). The host comes from host_setup.h, and the lesson's
// calls are checked by call_check.h before anything runs.
#pragma once

#include <ostream>
#include <string>

#include "qvhost/options.h"

namespace qv::qvhost {

inline constexpr int kExitOk = 0;
inline constexpr int kExitExpectationFailed = 1;
// The plug-in showed or set a text holding a sign-on password given to it.
inline constexpr int kExitPasswordLeaked = 1;
inline constexpr int kExitUsage = 2;
// --strict: no expectation failed, but qvhost warned (of a value a CMI refuses, say).
inline constexpr int kExitWarnings = 3;

// The libqvint.so in the directory of the running program, else that of the installed
// tree the program belongs to (bin/qvhost and lib/libqvint.so).
std::string DefaultPluginPath();

// `out` receives what the run shows, `err` warnings and errors. Returns the exit status.
int RunLesson(const RunOptions& options, std::ostream& out, std::ostream& err);
int ListFunctions(const RunOptions& options, std::ostream& out, std::ostream& err);
// `qvhost help [NAME]`: the reference of one function, of the LastError codes
// ("errors"), or all of it (empty name).
int ShowReference(const std::string& name, std::ostream& out, std::ostream& err);

}  // namespace qv::qvhost
