// The five commands of the AICC HTTP exchange, protocol version 2.0, sent through the
// host: GetParam, PutParam, PutInteractions, SignOn and LogOff. Builds each request
// body, judges each reply, moves data between the replies and the Web documents, and
// ends a Web session with FinalSend.
#pragma once

#include "store/mem_handle.h"

namespace qv {

// The form encoding of "2.0", the version sent with every request.
inline constexpr char kRequestVersion[] = "2%2E0";
// The version every reply must carry.
inline constexpr char kReplyVersion[] = "2.0";

inline constexpr char kGetParamFormat[] = "\"Command=GetParam&Version=%s&Session_ID=%s\"";
inline constexpr char kSignOnFormat[] =
    "\"Command=SignOn&Version=%s&Lesson_Id=%s&SignOn_Name=%s&SignOn_Password=%s\"";
inline constexpr char kLogOffFormat[] = "\"Command=LogOff&Version=%s&Session_ID=%s\"";
inline constexpr char kPutParamFormat[] = "Command=PutParam&Version=%s&Session_ID=%s&AICC_Data=%s";
inline constexpr char kPutInteractionsFormat[] =
    "Command=PutInteractions&Version=%s&Session_ID=%s&AICC_Data=%s";

// The same bodies under the standard-HACP profile (store/server_profile.h): parameter
// names in lower case, and ExitAU where LogOff stands. SignOn, which no standard
// command answers to, keeps its one form.
inline constexpr char kStandardGetParamFormat[] = "\"command=GetParam&version=%s&session_id=%s\"";
inline constexpr char kStandardExitAuFormat[] = "\"command=ExitAU&version=%s&session_id=%s\"";
inline constexpr char kStandardPutParamFormat[] =
    "command=PutParam&version=%s&session_id=%s&aicc_data=%s";
inline constexpr char kStandardPutInteractionsFormat[] =
    "command=PutInteractions&version=%s&session_id=%s&aicc_data=%s";

// LastError codes set here.
inline constexpr int32_t kErrorNoInput = 604;
inline constexpr int32_t kErrorPutParam = 605;
inline constexpr int32_t kErrorPutInteractions = 606;

// True when the reply's error is "0". Otherwise false after a message; a server error
// number becomes LastError.
bool CheckReplyError(const char* reply);
// True when the reply's version is "2.0"; otherwise false after a message. Under the
// standard-HACP profile a reply without a version pair counts as "2.0".
bool CheckReplyVersion(const char* reply);

// The aicc_data of the server's reply, or null. The caller stores it as the
// InputDocument, a null result included.
MemHandle GetParam();
// Opens a server session; true when the server gave a session id, now in SessionId.
bool SignOn(const char* name, const char* password, const char* lesson_id);
// Takes `server_address` as ServerUrl, signs on and fetches the InputDocument.
bool LoginSession(const char* name, const char* password, const char* lesson_id,
                  const char* server_address);

// The body of `format` (kPutParamFormat or kPutInteractionsFormat) with the version,
// SessionId and the whole encoded document; null without a SessionId.
MemHandle BuildPutBody(MemHandle document, const char* format);
// Assigns the body to the host variable, posts the variable's name and judges the reply.
bool PutDocument(MemHandle document, const char* variable_name, const char* format);
// Send the OutputDocument or the InteractionsDocument; true when accepted or when
// there is none. A failure sets LastError 605 or 606 only when it was 0.
bool PutParam();
bool PutInteractions();
// Closes the server session (with ExitAU under the standard-HACP profile); changes no
// state.
bool LogOff();

// Sends both documents (nothing once LogOff was accepted), releases every piece of the
// Web session, clears HostWindow and returns to Lan mode. True when LastError is 0
// afterwards. Under the standard-HACP profile the documents are followed by ExitAU,
// unless the session was closed already, and the result is also false when ExitAU was
// not accepted.
bool FinalSend();

// Once LogOff was accepted, a document that the lesson wrote since can reach no server
// session: true, with LastError 608, when one is held (the writes are lost unless a
// sign-on opens a new session, which then carries them).
bool HoldsWritesAfterLogOff();

}  // namespace qv
