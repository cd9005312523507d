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

enum class ServerProfile { kDefault, kStandardHacp };

// The profile that WIN.INI names now.
ServerProfile ReadServerProfile();

// Whether the session runs with the standard-HACP profile. Under it:
// - parameter names go in lower case (command, version, session_id, aicc_data);
// - a reply without a version pair counts as version 2.0, one whose lines end in LF
//   alone is read as a CR LF reply;
// - the server session ends with ExitAU where LogOff would be sent, and a Web
//   session's finish sends ExitAU after its documents;
// - an entry of the input document may have blanks around its key and value, as the
//   profile functions read a file;
// - the statuses that the plug-in composes go out as AICC words (StatusWordsWanted).
bool StandardHacp();

}  // namespace qv
