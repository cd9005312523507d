// What the session does differently in Lan and in Web mode, as one table of operations
// per mode, in the manner of the CMI store's backends (store/cmi_store.h): the session
// functions run the table of the session's mode, and a POST to the server goes through
// the sender of that mode. Each table belongs to the layer that implements it (the
// session functions to the session module, the senders to the POST bridge), which
// installs it when the library loads; SetSessionMode picks them together with the store
// backend, so that nothing above the store asks which mode it is in.
#pragma once

#include <string_view>

#include "store/mem_handle.h"
#include "store/session_state.h"

namespace qv {

struct SessionOps {
  const char* name;
  // The mode's part of a session start, once LastError and the LogOff mark are cleared.
  void (*start)();
  // The script functions QVInitialize (after the check of a start without memory),
  // QVFlush, QVFinish, QVLogin and QVLogout.
  bool (*initialize)();
  bool (*flush)();
  bool (*finish)();
  bool (*login)(const char* sign_on_name, const char* password, const char* lesson_id,
                const char* server_address);
  bool (*logout)();
  // The file paths when a script object is created or destroyed.
  void (*reset_file_paths)();
};

// How a request reaches the server: the reply, or null when nothing was sent.
struct SessionSender {
  const char* name;
  MemHandle (*post)(std::string_view argument);
};

// Installs the table of `mode`; the layer that implements it does so once at load.
void InstallSessionOps(SessionMode mode, const SessionOps& ops);
void InstallSessionSender(SessionMode mode, const SessionSender& sender);

// The tables of the session's mode: Lan's until a session decides on Web mode, and
// again once it ends.
const SessionOps& ActiveSessionOps();
const SessionSender& ActiveSessionSender();

}  // namespace qv
