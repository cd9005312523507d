// The session: its lazy start inside the first script function that needs the CMI
// system, the choice between Lan and Web mode, the last error code, and the six
// session script functions. All of it works on the process-wide Session() state.
#pragma once

#include <cstdint>

#include "store/mode.h"
#include "store/session_state.h"

namespace qv {

// The LastError codes that the session sets; 604 to 606 belong to the HACP exchanges
// (web/hacp.h), 608 (kErrorWriteFailed, a result could not be written) to the store
// (store/session_state.h).
inline constexpr int32_t kErrorNoHostWindow = 601;
inline constexpr int32_t kErrorNoPresentationObject = 602;
inline constexpr int32_t kErrorNoLaunchParameters = 603;
inline constexpr int32_t kErrorLogin = 607;
// The start ran out of memory (for the launch URL, the Web file paths, the launch
// parameters or the input): nothing of it is kept, the mode is not decided, and the next
// function that starts the session tries again from the beginning.
inline constexpr int32_t kErrorStartNoMemory = 609;
// The Windows directory could not be had (longer than the longest path that the system
// takes, or no current directory to stand for it on POSIX): no file in it can be named,
// PARAM.CMI and the Web paths included. The start is made once; a Web session stays
// without input, a Lan one finds no PARAM.CMI, and QVFlush and QVFinish report false.
inline constexpr int32_t kErrorNoWindowsDirectory = 610;

// Whether the last start failed for want of memory and no start has succeeded since:
// the function that ran it does not run its body, whose data would go to the wrong
// place. A function without a result then leaves LastError 608 (what it was to write is
// lost), and the start that succeeds later keeps that 608 instead of clearing it.
bool StartFailedForMemory();

// Starts the session unless a start has already been made: host window,
// presentation object, mode and, in Web mode, launch parameters and input.
// The outcome is left in the session state. The dispatcher runs it before the
// functions whose row says so.
void EnsureSession();
// The start without its Web part: host window, presentation object and mode, then
// LastError 0. The dispatcher runs it before QVLogin, which signs on by itself.
void EnsureHostLink();
// The two modes (store/mode.h).
extern const Mode kLanMode;
extern const Mode kWebMode;
// The session's mode: Lan's until a session decides on Web mode, and again once it ends.
const Mode& ActiveMode();

// The mode that a start decides: Web when the host allows Web mode and the launch URL
// begins with "http", else Lan.
const Mode& IsLaunchedViaHttp();
// The session's start in either mode (Web or Lan, whatever the name says):
// LastError 0, then the mode's own start (Lan's: the Windows directory; Web's: the Web
// file paths, the launch parameters and the input).
void StartWebSession();

// Script functions 50 to 55.
bool QVInitialize();
bool QVFinish();
bool QVFlush();
// The texts are NUL-terminated and are not kept.
bool QVLogin(const char* sign_on_name, const char* password, const char* lesson_id,
             const char* server_address);
bool QVLogout();
int32_t QVGetLastError();

// The host's closing message: the end of the session's mode. Web's sends what is left
// and closes the server session (FinalSend); Lan's only ends the session.
bool CloseSession();

// Script-object creation, once the host interfaces are acquired: keeps the module
// handle and empties the output and interactions documents without sending them, and
// the file paths while no session runs. A running session goes on with its paths.
void SessionStartHook(void* module_handle);
// Script-object destruction: empties the file paths while no session runs.
void SessionStopHook();

}  // namespace qv
