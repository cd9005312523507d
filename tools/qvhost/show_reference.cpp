// `qvhost help`: the function reference, or the nearest name to one it does not know.
#include <ostream>
#include <string>
#include <utility>

#include "qvhost/call_check.h"
#include "qvhost/message_table.h"
#include "qvhost/reference.h"
#include "qvhost/runner.h"

namespace qv::qvhost {

// Answers a help request on `out`: the whole reference for an empty name, the LastError table for
// "errors", else one function's help. A name without a reference is reported on `err`, with the
// nearest known name if there is one, and gives kExitUsage.
int ShowReference(const std::string& name, std::ostream& out, std::ostream& err) {
  if (name.empty()) {
    out << ReferenceText();
    return kExitOk;
  }
  if (name == "errors") {
    out << ErrorTableText();
    return kExitOk;
  }
  const FunctionReference* reference = FindReference(name);
  if (reference == nullptr) {
    // NearestFunction searches a message table, so the known names are copied into one as global
    // entries.
    MessageTable names;
    for (const FunctionReference& known : FunctionReferences()) {
      TableEntry entry;
      entry.global = true;
      entry.name = std::string(known.function->name);
      names.entries.push_back(std::move(entry));
    }
    err << "qvhost: no function " << name;
    if (const TableEntry* nearest = NearestFunction(names, name)) {
      err << " (did you mean " << nearest->name << "?)";
    }
    err << "; qvhost help lists all 55, qvhost help errors the LastError codes\n";
    return kExitUsage;
  }
  out << FunctionHelpText(*reference);
  return kExitOk;
}

}  // namespace qv::qvhost
