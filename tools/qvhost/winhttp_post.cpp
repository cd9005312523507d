// The host's PostURL as a real HTTP POST on Windows, through WinHTTP (part of the
// system): the same interface and results as the libcurl version of Linux. IOStatus is
// 0 for HTTP 200, otherwise the HTTP status with its reason phrase, or the WinHTTP
// error number with the system's text for it.
#include <windows.h>
#include <winhttp.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "qvhost/curl_post.h"

namespace qv::qvhost {
namespace {

constexpr DWORD kHttpOk = 200;
constexpr wchar_t kContentType[] = L"Content-Type: application/x-www-form-urlencoded\r\n";
constexpr wchar_t kUserAgent[] = L"qvhost";
constexpr DWORD kReadChunk = 16384;
constexpr DWORD kMaxMessage = 512;

// Our texts for the errors that a POST meets most, for a system that has no message
// texts of WinHTTP (Wine has none).
struct KnownError {
  DWORD code;
  const char* text;
};
constexpr KnownError kKnownErrors[] = {
    {ERROR_WINHTTP_TIMEOUT, "the request timed out"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "the server name could not be resolved"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "the connection to the server could not be made"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "the connection to the server was reset or ended"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "only http and https addresses are posted to"},
    {ERROR_WINHTTP_INVALID_URL, "the address is not a valid URL"},
};

struct InternetCloser {
  void operator()(void* handle) const { ::WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int length =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
  return narrow;
}

// The system's text for a WinHTTP error (its messages live in winhttp.dll), without the
// line break at its end; a plain description when the system has none.
std::string ErrorText(DWORD error) {
  char text[kMaxMessage] = {};
  DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       ::GetModuleHandleA("winhttp.dll"), error, 0, text, sizeof text, nullptr);
  if (length == 0) {
    length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                              error, 0, text, sizeof text, nullptr);
  }
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (!message.empty()) return message;
  for (const KnownError& known : kKnownErrors) {
    if (known.code == error) return known.text;
  }
  return "WinHTTP error " + std::to_string(error);
}

hostsim::PostReply Failure(DWORD error) {
  return {"", static_cast<int32_t>(error), ErrorText(error)};
}

// The one session of the run: WinHTTP keeps the connections of a session open between
// its requests, so a lesson's POSTs to one server go over one kept-alive connection
// instead of a new connection for each. Null when WinHTTP cannot start.
HINTERNET Session() {
  static const InternetHandle session(::WinHttpOpen(
      kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  return session.get();
}

// The reason phrase of the reply's status line; "HTTP status N" when it has none.
std::string ReasonPhrase(HINTERNET request, DWORD status) {
  std::string reason;
  DWORD reason_size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &reason_size, WINHTTP_NO_HEADER_INDEX);
  if (reason_size > 0) {
    std::wstring text(reason_size / sizeof(wchar_t), L'\0');
    if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                              text.data(), &reason_size, WINHTTP_NO_HEADER_INDEX)) {
      text.resize(reason_size / sizeof(wchar_t));
      reason = Narrow(text);
    }
  }
  if (reason.empty()) reason = "HTTP status " + std::to_string(status);
  return reason;
}

// The reply to a request that was sent: its body, with IOStatus 0 for HTTP 200, else the
// HTTP status with its reason phrase.
hostsim::PostReply ReadReply(HINTERNET request) {
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return Failure(::GetLastError());
  }
  std::string reply;
  for (;;) {
    char chunk[kReadChunk];
    DWORD read = 0;
    if (!::WinHttpReadData(request, chunk, sizeof chunk, &read)) {
      return Failure(::GetLastError());
    }
    if (read == 0) break;
    if (reply.size() + read > kMaxReplyBytes) {
      return {"", static_cast<int32_t>(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW),
              "reply longer than " + std::to_string(kMaxReplyBytes) + " bytes"};
    }
    reply.append(chunk, read);
  }
  if (status == kHttpOk) return {std::move(reply), 0, ""};
  std::string reason = ReasonPhrase(request, status);
  return {std::move(reply), static_cast<int32_t>(status), std::move(reason)};
}

}  // namespace

bool StartHttp() { return Session() != nullptr; }

hostsim::PostReply HttpPost(const std::string& url, const std::string& body,
                            double timeout_seconds) {
  const std::wstring wide_url = Widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return Failure(::GetLastError());
  // Only http and https addresses are posted to.
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return Failure(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  HINTERNET session = Session();
  if (session == nullptr) return Failure(ERROR_WINHTTP_NOT_INITIALIZED);
  InternetHandle connection(::WinHttpConnect(session, host.c_str(), parts.nPort, 0));
  if (!connection) return Failure(::GetLastError());
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle request(::WinHttpOpenRequest(connection.get(), L"POST", path.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              flags));
  if (!request) return Failure(::GetLastError());
  // The timeout is this POST's own, so it is set on the request, not on the shared session.
  const int timeout_ms =
      timeout_seconds > 0 ? static_cast<int>(std::ceil(timeout_seconds * 1000)) : 0;
  if (timeout_ms > 0) {
    ::WinHttpSetTimeouts(request.get(), timeout_ms, timeout_ms, timeout_ms, timeout_ms);
  }
  // Redirects are not followed.
  DWORD no_redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &no_redirects,
                     sizeof no_redirects);
  if (!::WinHttpSendRequest(request.get(), kContentType, static_cast<DWORD>(-1),
                            const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                            static_cast<DWORD>(body.size()), 0) ||
      !::WinHttpReceiveResponse(request.get(), nullptr)) {
    return Failure(::GetLastError());
  }
  return ReadReply(request.get());
}

}  // namespace qv::qvhost
