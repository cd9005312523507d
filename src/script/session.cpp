#include "script/session.h"

#include <cstring>

#include "platform/platform.h"
#include "script/host_window.h"
#include "store/allocator.h"
#include "store/cmi_store.h"
#include "store/file_set.h"
#include "store/mem_handle.h"
#include "store/mode.h"
#include "store/server_profile.h"
#include "web/hacp.h"
#include "web/launch.h"
#include "web/post_bridge.h"

namespace qv {
namespace {

// A launch URL that begins with this, compared with case, is a Web launch.
constexpr char kWebScheme[] = "http";

// A start that ran out of memory: it is undone as a whole, so that the session is not
// started and the next call tries again. The Web session's pieces that it took are
// released; the output and interactions documents, which hold what the lesson wrote,
// stay for the start that succeeds.
void AbandonStart() {
  EndSession(SessionEnd::kKeepWrites);
  SetLastError(kErrorStartNoMemory);
  SetStartFailedForMemory(true);
}

// Steps shared by EnsureSession and EnsureHostLink: host window, presentation object
// and mode. False when the start stopped (LastError 601, 602 or 609), or when a start
// had been made before.
bool StartHostLink() {
  const SessionState& session = Session();
  if (session.host_window != 0) return false;
  SetStartFailedForMemory(false);
  SetHostWindow(GetHostWindowHandle());
  if (session.host_window == 0) {
    SetLastError(kErrorNoHostWindow);
    return false;
  }
  if (!CreatePresentationObject()) {
    SetLastError(kErrorNoPresentationObject);
    return false;
  }
  // A launch URL that could not be joined for want of memory says nothing of the mode.
  const uint64_t failures = FailedAllocations();
  const Mode& mode = IsLaunchedViaHttp();
  if (FailedAllocations() != failures) {
    AbandonStart();
    return false;
  }
  SetSessionMode(&mode);
  // Each start reads the server's dialect afresh, so that a changed WIN.INI holds for the
  // next session without the host being restarted. A Lan session speaks to no server
  // and keeps the default.
  const ServerDialect& dialect = ReadServerDialect();
  SetServerDialect(&mode == &kWebMode ? dialect : kDefaultDialect);
  return true;
}

// Whether every result of the session reached its file: not when one could not be
// written, or when no file of the Windows directory could be named.
bool NoResultLost() {
  const int32_t code = Session().last_error;
  return code != kErrorWriteFailed && code != kErrorNoWindowsDirectory;
}

// A start that runs out of memory in the standard library (a path that throws) is undone
// like one that the plug-in's allocator failed.
template <typename Steps>
void StartOrAbandon(Steps steps) {
  // A start after one that ran out of memory keeps the loss of what the failed start's
  // function was given to write (608): LastError and QVFlush and QVFinish report it.
  const SessionState& session = Session();
  const bool write_lost =
      session.start_failed_for_memory && session.last_error == kErrorWriteFailed;
  try {
    steps();
  } catch (...) {
    AbandonStart();
    return;
  }
  if (write_lost) NoteFirstError(kErrorWriteFailed);
}

// Lan mode: PARAM.CMI and every bare file name lie in the Windows directory; nothing is
// sent, and there is no server to sign on to or off from.
void LanStart() {
  if (!WindowsDirectoryKnown()) SetLastError(kErrorNoWindowsDirectory);
}

bool LanInitialize() { return true; }

// Lan mode sends nothing: its flush and finish fail only when a result was lost, so that
// a lost result is not reported as kept.
bool LanFlush() { return NoResultLost(); }
bool LanFinish() { return NoResultLost(); }

bool LanLogin(const char*, const char*, const char*, const char*) { return true; }

bool LanLogout() { return true; }

// A running Lan session keeps the names that QVReadComplete took from PARAM.CMI, which is
// gone since: without them every later write of the session would find no output file.
// Without a session the two path buffers are emptied.
void LanResetFilePaths() {
  if (Session().host_window != 0) return;
  SetOutputFilePath(nullptr);
  SetInteractionsFilePath(nullptr);
}

// Web mode: the launch parameters and the input come from the server.
void WebStart() {
  const uint64_t failures = FailedAllocations();
  if (!SetWebFilePaths()) {
    // Without its paths the session could keep no write: it stays without input, and
    // the start is not tried again.
    if (FailedAllocations() == failures && !WindowsDirectoryKnown()) {
      SetLastError(kErrorNoWindowsDirectory);
      return;
    }
    AbandonStart();
    return;
  }
  if (!ReadLaunchParameters()) {
    if (FailedAllocations() != failures) {
      AbandonStart();
      return;
    }
    SetLastError(kErrorNoLaunchParameters);
    return;
  }
  MemHandle input = GetParam();
  SetInputDocument(input);
  if (input == nullptr) {
    if (FailedAllocations() != failures) {
      AbandonStart();
      return;
    }
    SetLastError(kErrorNoInput);
  }
}

bool WebInitialize() { return Session().input_document != nullptr; }

// A document whose send failed is kept, so that the records in it are not lost: the
// next send carries them again. After an accepted LogOff nothing is sent, and a write
// made since is reported as lost.
bool WebFlush() {
  if (Session().logged_off) return !HoldsWritesAfterLogOff() && Session().last_error == 0;
  const bool output_sent = PutParam();
  const bool interactions_sent = PutInteractions();
  if (interactions_sent) DropInteractionsDocument();
  return output_sent && interactions_sent && Session().last_error == 0;
}

bool WebLogin(const char* sign_on_name, const char* password, const char* lesson_id,
              const char* server_address) {
  // A new server session: a code that an earlier start or send left no longer applies.
  if (LoginSession(sign_on_name, password, lesson_id, server_address)) {
    SetLastError(0);
    return true;
  }
  if (Session().last_error != 0) SetLastError(kErrorLogin);
  return false;
}

// True only when both documents went through (or there was nothing to send) and the
// server accepted LogOff. While the server session stays open, a document whose send
// failed is kept, as in QVFlush; once LogOff is accepted the session is over: what could
// not be delivered is released (the result and LastError report it), and nothing more
// is sent to that session: a later QVLogout reports a write made since as lost.
bool WebLogout() {
  if (Session().logged_off) return !HoldsWritesAfterLogOff();
  const bool output_sent = PutParam();
  if (output_sent) DropOutputDocument();
  const bool interactions_sent = PutInteractions();
  if (interactions_sent) DropInteractionsDocument();
  if (!LogOff()) return false;
  SetLoggedOff(true);
  DropOutputDocument();
  DropInteractionsDocument();
  return output_sent && interactions_sent;
}

// A Web session gets its Web paths back at once.
void WebResetFilePaths() {
  SetOutputFilePath(nullptr);
  SetInteractionsFilePath(nullptr);
  SetWebFilePaths();
}

constexpr SessionOps kLanSession = {
    .name = "LAN",
    .start = LanStart,
    .initialize = LanInitialize,
    .flush = LanFlush,
    .finish = LanFinish,
    .login = LanLogin,
    .logout = LanLogout,
    .reset_file_paths = LanResetFilePaths,
};

constexpr SessionOps kWebSession = {
    .name = "Web",
    .start = WebStart,
    .initialize = WebInitialize,
    .flush = WebFlush,
    .finish = FinalSend,
    .login = WebLogin,
    .logout = WebLogout,
    .reset_file_paths = WebResetFilePaths,
};

// The host's closing message in Lan mode: nothing to send, as Lan mode holds no
// documents; the session ends.
bool LanEnd() {
  EndSession(SessionEnd::kEverything);
  return Session().last_error == 0;
}

}  // namespace

constexpr Mode kLanMode = {
    .name = "LAN",
    .store = &kLanStore,
    .session = &kLanSession,
    .sender = &kLanSender,
    .end = LanEnd,
};

// A Web session's end sends the documents and, as the server's dialect says, closes
// the server session.
constexpr Mode kWebMode = {
    .name = "Web",
    .store = &kWebStore,
    .session = &kWebSession,
    .sender = &kWebSender,
    .end = FinalSend,
};

const Mode& ActiveMode() {
  const Mode* mode = Session().mode;
  return mode == nullptr ? kLanMode : *mode;
}

void EnsureSession() {
  StartOrAbandon([] {
    if (StartHostLink()) StartWebSession();
  });
}

void EnsureHostLink() {
  StartOrAbandon([] {
    if (StartHostLink()) SetLastError(0);
  });
}

const Mode& IsLaunchedViaHttp() {
  if (Session().lan_only) return kLanMode;
  const UniqueMem url(GetLaunchUrl());
  const char* text = MemLock(url.get());
  if (text == nullptr) return kLanMode;
  const bool web = std::strncmp(text, kWebScheme, std::strlen(kWebScheme)) == 0;
  MemUnlock(url.get());
  return web ? kWebMode : kLanMode;
}

void StartWebSession() {
  SetLastError(0);
  SetLoggedOff(false);
  ActiveMode().session->start();
}

bool StartFailedForMemory() { return Session().start_failed_for_memory; }

bool QVInitialize() {
  if (StartFailedForMemory()) return false;
  return ActiveMode().session->initialize();
}

bool QVFinish() { return ActiveMode().session->finish(); }

bool QVFlush() { return ActiveMode().session->flush(); }

bool QVLogin(const char* sign_on_name, const char* password, const char* lesson_id,
             const char* server_address) {
  return ActiveMode().session->login(sign_on_name, password, lesson_id, server_address);
}

bool QVLogout() { return ActiveMode().session->logout(); }

bool CloseSession() { return ActiveMode().end(); }

int32_t QVGetLastError() { return Session().last_error; }

void SessionStartHook(void* module_handle) {
  SetModuleHandle(module_handle);
  // Each session looks once at the folders it writes for temporary files that ended
  // writers left.
  platform::RescanTempFolders();
  ActiveMode().session->reset_file_paths();
  DropOutputDocument();
  DropInteractionsDocument();
}

void SessionStopHook() { ActiveMode().session->reset_file_paths(); }

}  // namespace qv
