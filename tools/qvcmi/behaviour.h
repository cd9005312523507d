// Server behaviours that a lesson author sets to see how a lesson copes when the CMI
// misbehaves: chosen for a lesson ("qvcmi behave") or for one launch ("qvcmi launch"
// with the same options); a launch's own behaviour replaces its lesson's.
//
//   refuse=COMMAND:N[+][:ERROR]  the N-th COMMAND of the session (and every later one
//                                with "+") is answered with error ERROR (1 to 999,
//                                default 1) and "Refused by a qvcmi behaviour", and
//                                not carried out
//   drop=COMMAND:N[+]            the N-th COMMAND is carried out, and then the
//                                connection is closed without a reply
//   slow=MS                      every reply waits MS milliseconds (up to 30000)
//   no-version                   replies carry no version line
//   lf-lines                     reply lines end with LF alone
//
// The text form joins them with ";", e.g. "refuse=PutParam:2:3;slow=500".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::cmi {

inline constexpr int64_t kMaxSlowMs = 30000;
inline constexpr int kMaxRefuseError = 999;
inline constexpr char kRefusedText[] = "Refused by a qvcmi behaviour";

struct CommandRule {
  std::string command;  // as the command table spells it
  int64_t number = 0;   // the N-th request of the command in the session
  bool and_later = false;
  int error = 1;  // refuse only

  bool Matches(std::string_view name, int64_t nth) const;
};

struct Behaviour {
  std::optional<CommandRule> refuse;
  std::optional<CommandRule> drop;
  std::chrono::milliseconds slow{0};
  bool no_version = false;
  bool lf_lines = false;

  bool empty() const { return !refuse && !drop && slow.count() == 0 && !no_version && !lf_lines; }
};

// The HACP commands qvcmi answers, as the behaviour texts and the log name them.
// A name in any letter case gives the table's spelling; nullopt for another name.
std::optional<std::string_view> CanonicalCommand(std::string_view name);

// Reads the values of the options: "COMMAND:N[+][:ERROR]" (with_error) or
// "COMMAND:N[+]", and "MS". Fail with the reason in *error.
std::optional<CommandRule> ParseCommandRule(std::string_view text, bool with_error,
                                            std::string* error);
std::optional<std::chrono::milliseconds> ParseSlow(std::string_view text, std::string* error);

// The text form, and back. An empty text is no behaviour.
std::string BehaviourText(const Behaviour& behaviour);
std::optional<Behaviour> ParseBehaviour(std::string_view text, std::string* error);

// A reply as the behaviour sends it: without its version line, with LF line ends.
std::string ShapeReply(const Behaviour& behaviour, std::string reply);

}  // namespace qv::cmi
