// The HACP commands: one request body in, one reply text out. The HTTP server only
// carries them, so tests drive the protocol here directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qvcmi/store.h"

namespace qv::cmi {

// The longest request body answered: a PutInteractions of a long lesson (20,000 records
// and more) fits whole.
inline constexpr size_t kMaxRequestBytes = size_t{64} << 20;

// The error numbers of a reply.
enum class HacpError {
  kSuccess = 0,
  kInvalidCommand = 1,  // also a malformed request or AICC_Data, and a server failure
  kInvalidPassword = 2,
  kInvalidSessionId = 3,
};

// The reply lines "error=N", "error_text=TEXT", "version=2.0", each ending CR LF.
std::string ReplyHead(HacpError error, std::string_view text);

// The error reply to a body of more than kMaxRequestBytes.
std::string TooLargeReply();
// The error replies to a request that is not a form body as HACP sends it (a
// multipart body, a second Content-Length), to a body that ended before its
// Content-Length, and to a request that failed inside the server.
std::string MalformedRequestReply();
std::string IncompleteBodyReply();
std::string ServerErrorReply();
// The error reply to a POST without Content-Length (sent with status 411).
std::string LengthRequiredReply();

// Answers one request body (application/x-www-form-urlencoded) against the
// database at db_path, which must exist. Every reply carries error, error_text and
// version; a change is committed before a reply reports success.
std::string HandleRequest(const std::string& db_path, std::string_view body);

// The same against a database connection that the caller keeps open between requests
// (null: the database could not be opened, which is a server error).
std::string HandleRequest(Store* store, std::string_view body);

// The INI text that GetParam returns for an attempt of a student in a lesson: the
// lesson's initial data overlaid with what the CMI holds.
std::string BuildAiccData(const CmiRecord& record, int attempt);

// Reads the AICC_Data of PutParam. Fails, with the reason in *error, on malformed
// INI text, a bad Time in [Core] or a bad objective number.
std::optional<ResultUpdate> ParseResults(std::string_view aicc_data, std::string* error);

}  // namespace qv::cmi
