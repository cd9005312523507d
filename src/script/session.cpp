#include "script/session.h"

#include <cstring>

#include "script/host_window.h"
#include "store/allocator.h"
#include "store/file_set.h"
#include "store/mem_handle.h"
#include "store/server_profile.h"
#include "web/hacp.h"
#include "web/launch.h"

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
  const SessionMode mode = IsLaunchedViaHttp();
  if (FailedAllocations() != failures) {
    AbandonStart();
    return false;
  }
  SetSessionMode(mode);
  // Each start takes the server profile afresh, so that a changed WIN.INI holds for the
  // next session without the host being restarted.
  SetServerProfile(ReadServerProfile());
  return true;
}

bool IsWeb() { return Session().mode == SessionMode::kWeb; }

// Lan mode sends nothing: its flush and finish fail only when a result could not be
// written to its file, or no file of the Windows directory could be named, so that a
// lost result is not reported as kept.
bool LanResultsKept() {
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

}  // namespace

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

SessionMode IsLaunchedViaHttp() {
  if (Session().lan_only) return SessionMode::kLan;
  const UniqueMem url(GetLaunchUrl());
  const char* text = MemLock(url.get());
  if (text == nullptr) return SessionMode::kLan;
  const bool web = std::strncmp(text, kWebScheme, std::strlen(kWebScheme)) == 0;
  MemUnlock(url.get());
  return web ? SessionMode::kWeb : SessionMode::kLan;
}

void StartWebSession() {
  const SessionState& session = Session();
  SetLastError(0);
  SetLoggedOff(false);
  if (session.mode != SessionMode::kWeb) {
    // PARAM.CMI, and every bare file name, lie in the Windows directory.
    if (!WindowsDirectoryKnown()) SetLastError(kErrorNoWindowsDirectory);
    return;
  }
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

bool StartFailedForMemory() { return Session().start_failed_for_memory; }

bool QVInitialize() {
  if (StartFailedForMemory()) return false;
  return !IsWeb() || Session().input_document != nullptr;
}

bool QVFinish() {
  if (!IsWeb()) return LanResultsKept();
  return FinalSend();
}

// A document whose send failed is kept, so that the records in it are not lost: the
// next send carries them again. After an accepted LogOff nothing is sent, and a write
// made since is reported as lost.
bool QVFlush() {
  if (!IsWeb()) return LanResultsKept();
  if (Session().logged_off) return !HoldsWritesAfterLogOff() && Session().last_error == 0;
  const bool output_sent = PutParam();
  const bool interactions_sent = PutInteractions();
  if (interactions_sent) DropInteractionsDocument();
  return output_sent && interactions_sent && Session().last_error == 0;
}

bool QVLogin(const char* sign_on_name, const char* password, const char* lesson_id,
             const char* server_address) {
  if (!IsWeb()) return true;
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
bool QVLogout() {
  if (!IsWeb()) return true;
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

int32_t QVGetLastError() { return Session().last_error; }

namespace {

// Empties the two path buffers, except that a running session keeps its paths: a Web
// session gets its Web paths back at once, and a Lan session keeps the names that
// QVReadComplete took from PARAM.CMI, which is gone since. Without them every later
// write of the session would find no output file.
void ResetFilePaths() {
  const SessionState& session = Session();
  if (session.host_window != 0 && session.mode == SessionMode::kLan) return;
  SetOutputFilePath(nullptr);
  SetInteractionsFilePath(nullptr);
  if (session.mode == SessionMode::kWeb) SetWebFilePaths();
}

}  // namespace

void SessionStartHook(void* module_handle) {
  SetModuleHandle(module_handle);
  ResetFilePaths();
  DropOutputDocument();
  DropInteractionsDocument();
}

void SessionStopHook() { ResetFilePaths(); }

}  // namespace qv
