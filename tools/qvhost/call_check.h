// The check of a lesson's calls against the message table the plug-in registered,
// made before anything runs: known functions, no more arguments than declared, and
// literals of the declared kinds. A call with fewer arguments only gets a warning.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "qvhost/message_table.h"
#include "qvhost/script.h"

namespace qv::qvhost {

// A parameter whose arguments are shown masked: its name holds "password".
bool IsPasswordParameter(const Parameter& parameter);

// The function of the table whose name is nearest to `name` (an unknown one), when one
// is near enough to be what was meant; else null.
const TableEntry* NearestFunction(const MessageTable& table, std::string_view name);

// Checks one call of the lesson at `lesson`:`line`; errors and warnings go to `err`.
bool CheckCall(const MessageTable& table, const Call& call, const std::string& lesson, int line,
               std::ostream& err);
// Checks every call of the script; reports all that fail.
bool CheckScript(const MessageTable& table, const Script& script, const std::string& lesson,
                 std::ostream& err);

}  // namespace qv::qvhost
