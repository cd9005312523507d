// The HACP commands: one request body in, one reply text out. The HTTP server only
// carries them, so tests drive the protocol here directly.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "qvcmi/connection_bounds.h"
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
// The error reply to a request for a host name that the server does not serve as
// (sent with status 421).
std::string HostNotServedReply();

// Answers one request body (application/x-www-form-urlencoded) against the
// database at db_path, which must exist. Every reply carries error, error_text and
// version; a change is committed before a reply reports success.
std::string HandleRequest(const std::string& db_path, std::string_view body);

// The same against a database connection that the caller keeps open between requests
// (null: the database could not be opened, which is a server error).
std::string HandleRequest(Store* store, std::string_view body);

// A reply and what the server is to do with it besides sending it: wait first, or
// close the connection instead (the server behaviours of behaviour.h).
struct HacpAnswer {
  std::string reply;
  std::chrono::milliseconds delay{0};
  bool drop = false;
  // A SignOn whose id or address must wait (SignOnThrottle): not carried out, and to
  // be answered again from this time on. Unset for every other answer.
  std::optional<Clock::time_point> retry_at;
  // A failed SignOn: its reply goes out at this time, not before.
  std::optional<Clock::time_point> hold_until;
  // A GetParam of a large lesson whose reply the budget of replies has no room for
  // now: not made; the client is to be told to come back (the HACP server error).
  bool busy = false;
};

// What the server's bounds need to know of a request: where it comes from, the
// slowing of failed sign-ons, and the budget of replies not yet taken.
struct RequestContext {
  SignOnThrottle* throttle = nullptr;
  const ReplyBudget* replies = nullptr;
  std::string address;                  // ClientKey of the client
  std::chrono::seconds retry_after{1};  // of a reply refused for want of room
};

// HandleRequest with the server behaviours that apply to the request's session or
// lesson, and the exchange logged in the attempt's log (store.h, ExchangeEntry). With
// `context`, a SignOn waits as its throttle says, and its outcome is counted there; a
// GetParam of a large lesson is made only when the budget of replies has room for it.
HacpAnswer AnswerHacp(Store* store, std::string_view body, const RequestContext* context = nullptr);

// Whether `body` is a command that stores results (PutParam, PutInteractions, LogOff,
// ExitAU): one the server may answer inside a group of such requests committed together
// (Store::BeginGroup). False while a fixed reply is set (SetFixedReply).
bool WritesResults(std::string_view body);

// Writes one line per request answered by AnswerHacp to `out` (null: none), for
// "qvcmi serve --log-exchanges": time, command, student, lesson, attempt, the first
// characters of the session id, error and error text, time taken and the log's note.
// The password never. Safe to call from several threads.
void SetExchangeTrace(std::ostream* out);

// While one is alive on a thread, the trace lines of the requests that thread answers
// are kept and written together, in one piece, when it ends (or at Write): the writer
// of a group of requests (server.cpp) writes the group's lines in one write after its
// commit instead of one write a request. The lines and their order stay the same.
class ExchangeTraceBatch {
 public:
  ExchangeTraceBatch();
  ~ExchangeTraceBatch();
  ExchangeTraceBatch(const ExchangeTraceBatch&) = delete;
  ExchangeTraceBatch& operator=(const ExchangeTraceBatch&) = delete;
  // Writes the lines kept so far.
  void Write();

 private:
  std::string lines_;
  std::string* outer_;  // the batch this one is inside, if any
};

// One line of that trace, without its line feed. Every field is shown as UTF-8 of the
// stored code page (readable.h) with each control byte (C0, DEL, and the bytes that the
// code page reads as C1 controls) and each backslash escaped as \r \n \t \\ or \xNN
// of the stored byte: a field can neither end the line nor reach the terminal, and the
// escapes read back to the bytes.
std::string ExchangeTraceLine(const ExchangeEntry& entry, const Session* session);
std::string ExchangeTraceText(std::string_view bytes);

// For benchmarks: while `reply` is set, AnswerHacp answers every request with it,
// reading neither the request nor the database (the server's HTTP floor).
void SetFixedReply(const std::string* reply);

// The INI text that GetParam returns for an attempt of a student in a lesson: the
// lesson's initial data overlaid with what the CMI holds.
std::string BuildAiccData(const CmiRecord& record, int attempt);

// Reads the AICC_Data of PutParam. Fails, with the reason in *error, on malformed
// INI text, a bad Time in [Core] or a bad objective number.
std::optional<ResultUpdate> ParseResults(std::string_view aicc_data, std::string* error);

}  // namespace qv::cmi
