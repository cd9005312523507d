// The server profile: how the plug-in speaks to the CMI server of a Web session. The
// default is the Quorvane form of the AICC HTTP exchange; the standard-HACP profile
// suits the HACP handlers of other learning management systems. It is chosen by the
// person who deploys the lessons, in WIN.INI of the Windows directory:
//   [QVInt]
//   ServerProfile=standard-hacp
// and read at each session start. Any other value, or none, is the default profile,
// under which nothing of the exchange differs.
#pragma once

#include <string_view>

#include "store/ini_text.h"

namespace qv {

inline constexpr char kServerProfileSection[] = "QVInt";
inline constexpr char kServerProfileKey[] = "ServerProfile";
// The one name that selects the standard-HACP profile, compared without regard to case.
inline constexpr char kStandardHacpProfileName[] = "standard-hacp";

// Whether `name` selects the standard-HACP profile. Inline, so that qvhost's
// --server-profile takes the same names without linking the store.
inline bool NamesStandardHacp(std::string_view name) {
  return ini::EqualNoCase(name, kStandardHacpProfileName);
}

// How the CMI server of a Web session speaks: one table per profile, chosen at the
// session's start; the exchanges and the reading of the input read its fields.
struct ServerDialect {
  const char* name;
  // Parameter names go in lower case (command, version, session_id, aicc_data).
  bool lower_case_names;
  // A reply must carry a version pair; without, one that has none counts as 2.0.
  bool version_required;
  // A reply whose lines end in LF alone is read as the CR LF reply it stands for.
  bool lf_line_ends;
  // The server session ends with ExitAU where LogOff would be sent, and a Web session's
  // end sends ExitAU after its documents.
  bool ends_with_exit_au;
  // An entry of the input document may have blanks around its key and value, as the
  // profile functions read a file.
  bool blanks_around_equals;
  // The statuses that the plug-in composes go out as AICC words (StatusWordsWanted).
  bool status_words;
};

// The Quorvane form of the AICC HTTP exchange: the default, and Lan mode's.
inline constexpr ServerDialect kDefaultDialect = {
    .name = "default",
    .lower_case_names = false,
    .version_required = true,
    .lf_line_ends = false,
    .ends_with_exit_au = false,
    .blanks_around_equals = false,
    .status_words = false,
};

// The HACP handlers of other learning management systems.
inline constexpr ServerDialect kStandardHacpDialect = {
    .name = kStandardHacpProfileName,
    .lower_case_names = true,
    .version_required = false,
    .lf_line_ends = true,
    .ends_with_exit_au = true,
    .blanks_around_equals = true,
    .status_words = true,
};

// The dialect that WIN.INI names now.
const ServerDialect& ReadServerDialect();

// The dialect of the session: the one its Web start read, else the default.
const ServerDialect& Dialect();

}  // namespace qv
