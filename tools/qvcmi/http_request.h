// The request side of qvcmi's HTTP: reading a request head and deciding, before any
// byte of the body is read, whether the body can be trusted to end where it says.
//
// What is read is RFC 9112 as HACP clients send it, and nothing looser: a header name
// is a token followed at once by its colon, a line never continues on the next (no
// obs-fold), and no control byte but a tab appears in the head. A head that two
// readers could split differently is refused whole, since the bytes after it could be
// a second request hidden in a body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::cmi {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;     // origin-form: the path and query (an absolute form is reduced to it)
  std::string authority;  // the host and port of an absolute-form target, else ""
  bool http10 = false;
  HttpHeaders headers;  // names in lower case
  std::string body;
  bool body_dropped = false;  // longer than the largest body kept, read and not kept

  size_t Count(std::string_view name) const;
  // The value of the first header named `name` ("" when there is none).
  std::string Header(std::string_view name) const;
  // Whether the client asks for the connection to stay open after the reply.
  bool WantsKeepAlive() const;
  // Whether the client waits for "100 Continue" before it sends the body. Only an
  // HTTP/1.1 client may be sent one.
  bool WantsContinue() const;
};

// Where a head ends: the position after its blank line, or npos.
size_t HeadEnd(std::string_view in);

// Whether `name` is an RFC 9110 token (the only form a header name may take).
bool IsToken(std::string_view name);

enum class HeadError {
  kNone,
  kRequestLine,  // no method, target or known version
  kControlByte,  // NUL or another control byte, or a CR not before LF
  kHeaderName,   // a header name that is not a token, or a blank before the colon
  kFolded,       // a line that begins with a blank (obs-fold)
  kLineEnds,     // lines ended by CR LF and lines ended by a bare LF in one head
};

struct ParsedHead {
  HeadError error = HeadError::kNone;
  HttpRequest request;  // with the method, when the request line could be read
};

// Reads a request line and its headers (the head up to and with its blank line).
ParsedHead ParseHead(std::string_view head);

// What a request's head says about its body.
enum class Framing {
  kBody,            // a body of the one length given (0 without one, for GET and HEAD)
  kMalformed,       // more than one length, a length that is not a number, a
                    // Transfer-Encoding, or a multipart POST
  kLengthRequired,  // a POST without Content-Length
  kTooLarge,        // longer than `max_body`
};

// Decides how the body is read; *length is set for kBody.
Framing ReadFraming(const HttpRequest& request, uint64_t max_body, uint64_t* length);

// The host a request names, in lower case and without its port (an IPv6 address without
// its brackets): the absolute-form target's when it has one, else its one Host header.
// Nullopt when HTTP/1.1 gives no Host or either version gives more than one, which
// RFC 9112 answers with 400; "" for an HTTP/1.0 request without one.
std::optional<std::string> RequestHost(const HttpRequest& request);

}  // namespace qv::cmi
