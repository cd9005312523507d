/*
 * Converts server behaviours between their text form and the Behaviour struct, and applies those
 * that alter a reply's text. ParseBehaviour splits the text at ";" and hands the values to the
 * same parsers that serve single options, so both obey the same limits. BehaviourText writes a
 * form that ParseBehaviour reads back. Refusing, dropping and waiting are only described here: the
 * caller asks Matches and acts on it.
 */
#include "qvcmi/behaviour.h"

#include <charconv>

#include "qvcmi/form.h"

namespace qv::cmi {
namespace {

// The error text in ParseCommandRule lists these names again, so a new command has to be added
// there too.
constexpr std::string_view kCommandNames[] = {"GetParam", "PutParam", "PutInteractions",
                                              "SignOn",   "LogOff",   "ExitAU"};

// Accepts the text only if all of it is one number in the range: blanks, a leading '+', trailing
// characters and overflow all give nullopt.
std::optional<int64_t> Decimal(std::string_view text, int64_t low, int64_t high) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

std::string RuleText(const CommandRule& rule, bool with_error) {
  std::string out = rule.command + ':' + std::to_string(rule.number);
  if (rule.and_later) out += '+';
  if (with_error) out += ':' + std::to_string(rule.error);
  return out;
}

}  // namespace

// Compares letter case exactly, so name must be in the spelling CanonicalCommand gives. The rule 2
// matches the second request alone, 2+ the second and all later ones.
bool CommandRule::Matches(std::string_view name, int64_t nth) const {
  return name == command && (nth == number || (and_later && nth > number));
}

std::optional<std::string_view> CanonicalCommand(std::string_view name) {
  for (std::string_view known : kCommandNames) {
    // The returned view points into the constant table, not into name, so it stays valid after the
    // caller's text is gone.
    if (EqualsIgnoreCase(known, name)) return known;
  }
  return std::nullopt;
}

// "putparam:2+:3" gives the command PutParam, number 2, and_later and error 3. Without a third
// part, error keeps its default of 1.
std::optional<CommandRule> ParseCommandRule(std::string_view text, bool with_error,
                                            std::string* error) {
  const std::string form = with_error ? "COMMAND:N[+][:ERROR]" : "COMMAND:N[+]";
  size_t colon = text.find(':');
  std::optional<std::string_view> command =
      colon == std::string_view::npos ? std::nullopt : CanonicalCommand(text.substr(0, colon));
  if (!command) {
    *error = "takes " + form +
             " with a command GetParam, PutParam, PutInteractions, SignOn, "
             "LogOff or ExitAU";
    return std::nullopt;
  }
  CommandRule rule;
  rule.command = std::string(*command);
  std::string_view rest = text.substr(colon + 1);
  size_t second = rest.find(':');
  std::string_view number = rest.substr(0, second);
  if (!number.empty() && number.back() == '+') {
    rule.and_later = true;
    number.remove_suffix(1);
  }
  std::optional<int64_t> n = Decimal(number, 1, 1000000);
  if (!n) {
    *error = "takes " + form + " with N from 1 to 1000000";
    return std::nullopt;
  }
  rule.number = *n;
  if (second != std::string_view::npos) {
    // A drop rule has no error code, so a second colon in it fails whatever follows.
    std::optional<int64_t> code =
        with_error ? Decimal(rest.substr(second + 1), 1, kMaxRefuseError) : std::nullopt;
    if (!code) {
      *error = with_error ? "takes an ERROR from 1 to " + std::to_string(kMaxRefuseError)
                          : "takes " + form;
      return std::nullopt;
    }
    rule.error = static_cast<int>(*code);
  }
  return rule;
}

std::optional<std::chrono::milliseconds> ParseSlow(std::string_view text, std::string* error) {
  std::optional<int64_t> ms = Decimal(text, 0, kMaxSlowMs);
  if (!ms) {
    *error = "takes a number of milliseconds from 0 to " + std::to_string(kMaxSlowMs);
    return std::nullopt;
  }
  return std::chrono::milliseconds(*ms);
}

std::string BehaviourText(const Behaviour& behaviour) {
  std::string out;
  auto add = [&out](const std::string& part) {
    if (!out.empty()) out += ';';
    out += part;
  };
  if (behaviour.refuse) add("refuse=" + RuleText(*behaviour.refuse, true));
  if (behaviour.drop) add("drop=" + RuleText(*behaviour.drop, false));
  // A wait of 0 is the same as none and is left out, though ParseSlow accepts it.
  if (behaviour.slow.count() > 0) add("slow=" + std::to_string(behaviour.slow.count()));
  if (behaviour.no_version) add("no-version");
  if (behaviour.lf_lines) add("lf-lines");
  return out;
}

// When an item is repeated, the last one counts. One ";" at the end is harmless, but an empty item
// before another, as in ";slow=5", is an unknown behaviour.
std::optional<Behaviour> ParseBehaviour(std::string_view text, std::string* error) {
  Behaviour behaviour;
  while (!text.empty()) {
    size_t end = text.find(';');
    std::string_view part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t equals = part.find('=');
    std::string_view name = part.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1);
    if (name == "refuse" || name == "drop") {
      std::optional<CommandRule> rule = ParseCommandRule(value, name == "refuse", error);
      if (!rule) return std::nullopt;
      (name == "refuse" ? behaviour.refuse : behaviour.drop) = std::move(rule);
    } else if (name == "slow") {
      std::optional<std::chrono::milliseconds> slow = ParseSlow(value, error);
      if (!slow) return std::nullopt;
      behaviour.slow = *slow;
    } else if (part == "no-version") {
      behaviour.no_version = true;
    } else if (part == "lf-lines") {
      behaviour.lf_lines = true;
    } else {
      *error = "unknown behaviour " + std::string(part);
      return std::nullopt;
    }
  }
  return behaviour;
}

std::string ShapeReply(const Behaviour& behaviour, std::string reply) {
  // This has to come before the LF step, because it finds the line by its CR LF.
  if (behaviour.no_version) {
    // The version line is the third line of every reply head.
    constexpr std::string_view kVersionLine = "\r\nversion=";
    size_t at = reply.find(kVersionLine);
    if (at != std::string::npos) {
      size_t end = reply.find("\r\n", at + kVersionLine.size());
      // Removes the line break before the version line and keeps the one after it, so the
      // neighbouring lines stay separate. If no break follows, the rest of the reply goes.
      reply.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
  }
  if (behaviour.lf_lines) {
    std::string lf;
    lf.reserve(reply.size());
    for (size_t i = 0; i < reply.size(); ++i) {
      // Drops a CR only directly before an LF; a lone CR is data and stays.
      if (reply[i] == '\r' && i + 1 < reply.size() && reply[i + 1] == '\n') continue;
      lf += reply[i];
    }
    reply = std::move(lf);
  }
  return reply;
}

}  // namespace qv::cmi
