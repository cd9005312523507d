// Fuzzes the server behaviours' text form, as "qvcmi behave" and "qvcmi launch" store
// it and every request reads it: no text may crash the parser; a failure says why; a
// behaviour read is written back as text that reads as the same behaviour; its rules
// match the request they name; and a reply shaped by it keeps its lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "qvcmi/behaviour.h"
#include "qvcmi/form.h"

namespace {

using namespace qv::cmi;

void Check(bool holds) {
  if (!holds) std::abort();
}

bool SameRule(const std::optional<CommandRule>& a, const std::optional<CommandRule>& b) {
  if (!a || !b) return !a && !b;
  return a->command == b->command && a->number == b->number && a->and_later == b->and_later &&
         a->error == b->error;
}

bool Same(const Behaviour& a, const Behaviour& b) {
  return SameRule(a.refuse, b.refuse) && SameRule(a.drop, b.drop) && a.slow == b.slow &&
         a.no_version == b.no_version && a.lf_lines == b.lf_lines;
}

void CheckRule(const std::optional<CommandRule>& rule, bool with_error) {
  if (!rule) return;
  Check(CanonicalCommand(rule->command) == std::optional<std::string_view>(rule->command));
  Check(rule->number >= 1 && rule->number <= 1000000);
  Check(rule->error >= 1 && rule->error <= kMaxRefuseError);
  if (!with_error) Check(rule->error == 1);
  Check(rule->Matches(rule->command, rule->number));
  Check(rule->Matches(rule->command, rule->number + 1) == rule->and_later);
  Check(!rule->Matches(rule->command, rule->number - 1));
  Check(!rule->Matches(AsciiLower(rule->command) + "x", rule->number));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string error;
  const std::optional<Behaviour> behaviour = ParseBehaviour(text, &error);
  if (!behaviour) {
    Check(!error.empty());
    return 0;
  }
  CheckRule(behaviour->refuse, true);
  CheckRule(behaviour->drop, false);
  Check(behaviour->slow.count() >= 0 && behaviour->slow.count() <= kMaxSlowMs);

  const std::string written = BehaviourText(*behaviour);
  Check(written.empty() == behaviour->empty());
  std::string again_error;
  const std::optional<Behaviour> again = ParseBehaviour(written, &again_error);
  Check(again && Same(*again, *behaviour) && BehaviourText(*again) == written);

  // The whole text as the value of a refuse or drop option.
  for (bool with_error : {false, true}) {
    std::string rule_error;
    const std::optional<CommandRule> rule = ParseCommandRule(text, with_error, &rule_error);
    if (rule) {
      CheckRule(rule, with_error);
    } else {
      Check(!rule_error.empty());
    }
  }

  // A reply head and its data, shaped as the behaviour sends it.
  const std::string reply = "error=0\r\nerror_text=Successful\r\nversion=2.0\r\naicc_data=\r\n" +
                            std::string(text.substr(0, 64)) + "\r\n";
  const std::string shaped = ShapeReply(*behaviour, reply);
  if (behaviour->lf_lines) {
    // Every CR LF has lost its CR and nothing else; without its version the reply has
    // one line less.
    size_t pairs = 0;
    for (size_t at = reply.find("\r\n"); at != std::string::npos; at = reply.find("\r\n", at + 2)) {
      ++pairs;
    }
    const auto lines = [](const std::string& t) { return std::count(t.begin(), t.end(), '\n'); };
    Check(lines(shaped) == lines(reply) - (behaviour->no_version ? 1 : 0));
    if (!behaviour->no_version) Check(shaped.size() + pairs == reply.size());
  }
  if (behaviour->no_version) {
    Check(shaped.rfind("error=0", 0) == 0);
    Check(shaped.find("version=2.0") == std::string::npos ||
          text.substr(0, 64).find("version=2.0") != std::string_view::npos);
  }
  if (!behaviour->lf_lines && !behaviour->no_version) Check(shaped == reply);
  return 0;
}
