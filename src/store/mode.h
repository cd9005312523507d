// A session's mode, Lan or Web, as one object: its name, the backend of the CMI store
// (store/cmi_store.h), its part of the session functions, how a POST reaches the
// server, and what the host's closing message does. Each part belongs to the layer that
// implements it (the store backends to the store, the session functions to the session
// module, the senders to the POST bridge); the two modes are put together above them
// all, in script/modes.h. A session's start points the session state at its mode, and
// its end takes that pointer back; nothing else records the mode, so no code asks which
// mode it is in.
#pragma once

#include <string_view>

#include "store/mem_handle.h"

namespace qv {

struct CmiStore;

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

struct Mode {
  const char* name;
  const CmiStore* store = nullptr;
  const SessionOps* session = nullptr;
  const SessionSender* sender = nullptr;
  // The host's closing message: ends the session; false when something of it was lost.
  bool (*end)() = nullptr;
};

}  // namespace qv
