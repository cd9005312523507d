/*
 * Reads a request head into an HttpRequest, then works out how long its body is and which host it
 * names. HeadEnd tells when the whole head has arrived, ParseHead turns that text into a request
 * line and headers, and ReadFraming and RequestHost judge the result. ParseHead stores header
 * names in lower case and keeps repeated ones, and the later steps depend on both: names are
 * looked up by exact comparison, so callers pass them in lower case, and a second Content-Length
 * or Host is found by counting.
 */
#include "qvcmi/http_request.h"

#include <charconv>

#include "qvcmi/form.h"

namespace qv::cmi {
namespace {

constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether the head holds a byte that no request head may hold: a control byte other
// than a tab, or a CR that does not end a line.
bool HasControlByte(std::string_view head) {
  for (size_t i = 0; i < head.size(); ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c == '\r' && i + 1 < head.size() && head[i + 1] == '\n') continue;
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return true;
  }
  return false;
}

// The origin form of a request target: an absolute form ("http://host:port/path?query")
// gives its path and query; nullopt for any other form.
std::optional<std::string> OriginForm(std::string_view target, std::string* authority) {
  if (!target.empty() && target.front() == '/') return std::string(target);
  const size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string scheme = AsciiLower(target.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = target.substr(scheme_end + 3);
  // After the scheme, "h:80/a?b" splits into the authority "h:80" and the target "/a?b". "h?b" has
  // no path, so a "/" is put before its query, giving "/?b".
  const size_t path = rest.find_first_of("/?");
  if (path == 0) return std::nullopt;  // no authority
  if (authority != nullptr) *authority = std::string(rest.substr(0, path));
  if (path == std::string_view::npos) return std::string("/");
  std::string out(rest.substr(path));
  if (out.front() == '?') out.insert(out.begin(), '/');
  return out;
}

bool ParseRequestLine(std::string_view line, HttpRequest* request) {
  const size_t space = line.find(' ');
  const size_t last = line.rfind(' ');
  if (space == std::string_view::npos || last == space) return false;
  const std::string_view method = line.substr(0, space);
  const std::string_view target = line.substr(space + 1, last - space - 1);
  const std::string_view version = line.substr(last + 1);
  // A tab is no more part of a target than a space is.
  if (!IsToken(method) || target.empty() || target.find_first_of(" \t") != std::string_view::npos) {
    return false;
  }
  // Stored before the version and the form of the target are judged, so that a request refused for
  // either still carries its method.
  request->method = std::string(method);
  if (version == "HTTP/1.0") {
    request->http10 = true;
  } else if (version != "HTTP/1.1") {
    return false;
  }
  std::optional<std::string> origin = OriginForm(target, &request->authority);
  if (!origin) return false;
  request->target = std::move(*origin);
  return true;
}

bool ParseLength(std::string_view text, uint64_t* length) {
  text = TrimBlanks(text);
  // For an unsigned type from_chars accepts no sign, and it reports a value that does not fit in
  // 64 bits as an error. The check of end refuses "12x", of which it reads only the 12.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *length);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

size_t HttpRequest::Count(std::string_view name) const {
  size_t count = 0;
  for (const auto& [key, value] : headers) count += key == name ? 1 : 0;
  return count;
}

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::string();
}

// HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless told to stay open, and "close"
// wins when both words are present.
bool HttpRequest::WantsKeepAlive() const {
  const std::string connection = AsciiLower(Header("connection"));
  if (connection.find("close") != std::string::npos) return false;
  return !http10 || connection.find("keep-alive") != std::string::npos;
}

bool HttpRequest::WantsContinue() const {
  return !http10 && AsciiLower(Header("expect")) == "100-continue";
}

// Looks for an LF followed by another LF or by CR LF. In "GET / HTTP/1.0\n\n" the first LF is at
// 14, so the result is 16, where the body begins. Npos also covers a blank line that has arrived
// only in part.
size_t HeadEnd(std::string_view in) {
  for (size_t newline = in.find('\n'); newline != std::string_view::npos;
       newline = in.find('\n', newline + 1)) {
    const size_t next = newline + 1;
    if (next < in.size() && in[next] == '\n') return next + 1;
    if (next + 1 < in.size() && in[next] == '\r' && in[next + 1] == '\n') return next + 2;
  }
  return std::string_view::npos;
}

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kTokenSymbols.find(c) == std::string_view::npos) return false;
  }
  return true;
}

ParsedHead ParseHead(std::string_view head) {
  ParsedHead out;
  const bool control = HasControlByte(head);
  // A reader that ends lines at CR LF only would take a line that ends in a bare LF as
  // part of the one before; so a head has one kind of line end throughout.
  bool crlf_lines = false;
  bool lf_lines = false;
  bool first = true;
  while (!head.empty()) {
    const size_t newline = head.find('\n');
    std::string_view line = head.substr(0, newline);
    head = newline == std::string_view::npos ? std::string_view() : head.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      crlf_lines = true;
    } else if (newline != std::string_view::npos) {
      lf_lines = true;
    }
    // The method is still empty while the request line is being read, so a mix shows from the
    // second line on. The blank line is checked too, since this stands before the break that it
    // causes.
    if (crlf_lines && lf_lines && out.request.method.size() > 0) {
      out.error = HeadError::kLineEnds;
      return out;
    }
    if (first) {
      first = false;
      if (!ParseRequestLine(line, &out.request)) {
        out.error = HeadError::kRequestLine;
        return out;
      }
      // Known only now, so that the refusal can be a HACP reply to a POST.
      if (control) {
        out.error = HeadError::kControlByte;
        return out;
      }
      continue;
    }
    if (line.empty()) break;  // the blank line that ends the head
    // front() needs the empty line ruled out first. A line of blanks alone counts as folded and
    // does not end the head.
    if (IsBlank(line.front())) {
      out.error = HeadError::kFolded;
      return out;
    }
    const size_t colon = line.find(':');
    // Also refuses "Host : x", where the blank before the colon belongs to the name, and ": x",
    // whose name is empty.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      out.error = HeadError::kHeaderName;
      return out;
    }
    out.request.headers.emplace_back(AsciiLower(line.substr(0, colon)),
                                     std::string(TrimBlanks(line.substr(colon + 1))));
  }
  if (first) out.error = HeadError::kRequestLine;
  if (out.error == HeadError::kNone && control) out.error = HeadError::kControlByte;
  return out;
}

std::optional<std::string> RequestHost(const HttpRequest& request) {
  const size_t hosts = request.Count("host");
  if (hosts > 1 || (hosts == 0 && !request.http10)) return std::nullopt;
  // Both arms become a string_view. Header's temporary string lives until AsciiLower has copied
  // it, so the view must not be kept past this statement.
  std::string host = AsciiLower(request.authority.empty() ? request.Header("host")
                                                          : std::string_view(request.authority));
  // Any user information before the host ("user@host") is not part of it.
  if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  // Handled before the port is cut off, since the address itself holds colons: "[::1]:80" gives
  // "::1". Without a closing bracket the result is "".
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    return close == std::string::npos ? std::string() : host.substr(1, close - 1);
  }
  if (const size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

Framing ReadFraming(const HttpRequest& request, uint64_t max_body, uint64_t* length) {
  *length = 0;
  const bool post = request.method == "POST";
  const size_t lengths = request.Count("content-length");
  const bool multipart = AsciiLower(request.Header("content-type")).rfind("multipart/", 0) == 0;
  // Comes before the test for a missing length, so a POST with Transfer-Encoding and no
  // Content-Length is kMalformed, not kLengthRequired. Two equal lengths are refused as well.
  if (lengths > 1 || request.Count("transfer-encoding") > 0 || (post && multipart) ||
      (lengths == 1 && !ParseLength(request.Header("content-length"), length))) {
    return Framing::kMalformed;
  }
  if (post && lengths == 0) return Framing::kLengthRequired;
  // A length equal to max_body still passes, and a GET without one gets here with 0.
  if (*length > max_body) return Framing::kTooLarge;
  return Framing::kBody;
}

}  // namespace qv::cmi
