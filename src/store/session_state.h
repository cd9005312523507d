// The process-wide session state: one set per loaded library, owned by the library
// and not by any script object. Everything is zero, empty or Lan at load. The layers
// read it through Session() and change it only through the operations below, which
// are its one writer; nothing else of the session lives in globals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/abi.h"
#include "store/mem_handle.h"
#include "store/server_profile.h"

namespace qv {

// The longest path that the two path buffers answer with.
inline constexpr size_t kMaxPathLength = 259;

struct Mode;

struct SessionState {
  // The session's mode (store/mode.h), which its start decided. Null before the first
  // start and once a session ends: then the session is in Lan mode, and each layer takes
  // its own Lan part (the LAN backend, Lan's sender, Lan's session functions).
  const Mode* mode = nullptr;
  // The host window's handle; non-zero once a session start has been made.
  uint32_t host_window = 0;
  int32_t last_error = 0;
  // Set by the host check at script-object creation: Web mode is not allowed.
  bool lan_only = false;
  // The most recently created script object, through which the session and Web
  // layers reach the host. When it is destroyed, the most recently created object that
  // still lives takes its place; with none left it is cleared.
  ScriptInstance* current_script_object = nullptr;
  // The script objects alive, in the order of their creation.
  std::vector<ScriptInstance*> live_script_objects;
  // The library's own module (HMODULE on Windows, an address inside it elsewhere).
  void* module_handle = nullptr;

  // The three CmiDocument slots of Web mode; each owns its handle (null: none).
  MemHandle input_document = nullptr;
  MemHandle output_document = nullptr;
  MemHandle interactions_document = nullptr;

  // The server session: the form-encoded session id and the server's CGI address.
  MemHandle session_id = nullptr;
  MemHandle server_url = nullptr;
  // The server accepted LogOff: that server session is closed and nothing more is sent
  // to it, until a sign-on or a new start opens another.
  bool logged_off = false;
  // The server's dialect (store/server_profile.h), which WIN.INI named at the start of
  // the Web session; the default one in Lan mode.
  const ServerDialect* dialect = &kDefaultDialect;
  // The last start ran out of memory and was undone; no start has succeeded since.
  bool start_failed_for_memory = false;

  // While not empty, these answer the keys Output_file and Interactions_File.
  std::string output_file_path;
  std::string interactions_file_path;
};

// The state as it stands, for reading. Only the operations below change it.
const SessionState& Session();

// Decides the session's mode, and with it the backend of the CMI store, the session
// operations, the sender and the closing message's end (null: Lan mode).
void SetSessionMode(const Mode* mode);

// The start of a session: the host window (0: none), the server's dialect it took, and
// whether it ran out of memory.
void SetHostWindow(uint32_t window);
void SetServerDialect(const ServerDialect& dialect);
void SetStartFailedForMemory(bool failed);
void SetModuleHandle(void* module_handle);
void SetLastError(int32_t code);
// Keeps `code` as LastError unless an earlier code is there.
void NoteFirstError(int32_t code);

// The server session. Each setter takes over the handle (null: none) and frees the one
// it replaces.
void SetSessionId(MemHandle session_id);
void SetServerUrl(MemHandle server_url);
void SetInputDocument(MemHandle input);
void SetLoggedOff(bool logged_off);
// Frees the output or the interactions document: what it held was delivered or lost.
void DropOutputDocument();
void DropInteractionsDocument();

// The three Web documents, whose slots the Web backend of the store edits in place.
enum class SessionDocument { kInput, kOutput, kInteractions };
struct WebBackend;
// What DocumentSlot asks for: only the Web backend (store/web_store.cpp) can make one,
// so that it is the one writer of what the lesson writes into the documents.
class DocumentKey {
  friend struct WebBackend;
  DocumentKey() {}
};
MemHandle& DocumentSlot(SessionDocument document, DocumentKey key);

// The path buffers that answer the keys Output_file and Interactions_File; null or an
// empty text empties the buffer.
void SetOutputFilePath(const char* path);
void SetInteractionsFilePath(const char* path);

// The script objects: one created becomes the current one; one destroyed gives way to
// the most recently created one that still lives.
void ScriptObjectCreated(ScriptInstance* script);
void ScriptObjectDestroyed(ScriptInstance* script);
void SetLanOnly(bool lan_only);

// What the end of a session gives back: everything of it, or everything but the
// output and interactions documents, which hold what the lesson wrote (a start that is
// undone keeps them for the start that succeeds).
enum class SessionEnd { kEverything, kKeepWrites };
// Ends the session: frees the server session and the documents, forgets the host
// window and the file paths, and goes back to Lan mode (no mode pointer).
void EndSession(SessionEnd what);

// LastError when a result could not be written: a file write, an append to the journal
// or an edit of a Web document that failed (for want of room, of rights or of memory).
// The write stays silent towards the student; QVFlush and QVFinish report false after it.
inline constexpr int32_t kErrorWriteFailed = 608;

// Records that a result could not be written (LastError 608).
void NoteWriteFailure();

// Frees every handle the state holds and puts everything back as at load. For tests,
// which run many sessions in one process.
void ResetSessionState();

}  // namespace qv
