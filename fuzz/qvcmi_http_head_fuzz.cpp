// Fuzzes the HTTP head reading of qvcmi on its own: where a head ends, the request line
// and headers, and the framing of the body. No input may crash them; a head that is
// accepted holds only what RFC 9112 lets through (a token method and header names in
// lower case, an origin-form target, header values without control bytes or blanks
// around them), is read the same when written again with CR LF line ends, and a body
// it frames is no longer than the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qvcmi/form.h"
#include "qvcmi/http_request.h"

namespace {

using namespace qv::cmi;

void Check(bool holds) {
  if (!holds) std::abort();
}

bool HasControl(std::string_view text, bool tab_allowed) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && !(tab_allowed && c == '\t')) || c == 0x7F) return true;
  }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void CheckAccepted(const HttpRequest& request) {
  Check(IsToken(request.method));
  Check(!request.target.empty() && request.target.front() == '/');
  Check(request.target.find(' ') == std::string::npos && !HasControl(request.target, false));
  for (const auto& [name, value] : request.headers) {
    Check(IsToken(name) && name == AsciiLower(name));
    Check(!HasControl(value, true));
    Check(value.empty() || (!IsBlank(value.front()) && !IsBlank(value.back())));
  }
}

// The request written again as a head with CR LF line ends.
std::string Written(const HttpRequest& request) {
  std::string head =
      request.method + ' ' + request.target + (request.http10 ? " HTTP/1.0" : " HTTP/1.1") + "\r\n";
  for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

void CheckFraming(const HttpRequest& request) {
  for (uint64_t bound : {uint64_t{0}, uint64_t{1} << 20, UINT64_MAX}) {
    uint64_t length = 1;
    const Framing framing = ReadFraming(request, bound, &length);
    if (framing == Framing::kBody) {
      Check(length <= bound);
      Check(request.Count("content-length") <= 1 && request.Count("transfer-encoding") == 0);
      if (request.Count("content-length") == 0) Check(length == 0);
    }
    if (framing == Framing::kLengthRequired) Check(request.method == "POST");
  }
  request.WantsKeepAlive();
  if (request.http10) Check(!request.WantsContinue());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const size_t end = HeadEnd(in);
  if (end != std::string_view::npos) {
    Check(end >= 2 && end <= in.size() && in[end - 1] == '\n');
    Check(in[end - 2] == '\n' || (end >= 3 && in.compare(end - 3, 3, "\n\r\n") == 0));
    // No earlier blank line.
    Check(HeadEnd(in.substr(0, end - 1)) == std::string_view::npos);
  }

  // The head as the server cuts it, and the whole input as a head.
  for (std::string_view head : {end == std::string_view::npos ? in : in.substr(0, end), in}) {
    const ParsedHead parsed = ParseHead(head);
    if (parsed.error != HeadError::kNone) continue;
    CheckAccepted(parsed.request);
    CheckFraming(parsed.request);
    const std::string written = Written(parsed.request);
    Check(HeadEnd(written) == written.size());
    const ParsedHead again = ParseHead(written);
    Check(again.error == HeadError::kNone && again.request.method == parsed.request.method &&
          again.request.target == parsed.request.target &&
          again.request.http10 == parsed.request.http10 &&
          again.request.headers == parsed.request.headers);
  }
  return 0;
}
