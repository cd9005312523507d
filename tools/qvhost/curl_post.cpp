#include "qvhost/curl_post.h"

#include <curl/curl.h>

#include <cmath>
#include <memory>
#include <string_view>

namespace qv::qvhost {
namespace {

constexpr long kHttpOk = 200;
constexpr char kContentType[] = "Content-Type: application/x-www-form-urlencoded";
// Without this header libcurl waits for "100 Continue" before sending a long body.
constexpr char kNoExpect[] = "Expect:";
constexpr char kAllowedProtocols[] = "http,https";

struct Transfer {
  std::string reply;
  bool reply_too_long = false;
  std::string reason;  // of the last status line received
};

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const size_t bytes = size * count;
  if (transfer->reply.size() + bytes > kMaxReplyBytes) {
    transfer->reply_too_long = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  transfer->reply.append(data, bytes);
  return bytes;
}

// "HTTP/1.1 404 Not Found\r\n" -> "Not Found".
size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const size_t code_start = line.find(' ');
    const size_t reason_start =
        code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
    transfer->reason = reason_start == std::string_view::npos
                           ? std::string()
                           : std::string(line.substr(reason_start + 1));
  }
  return bytes;
}

// Takes back the options that point into one POST's buffers once it is over.
struct ForgetBuffers {
  CURL* handle;
  ~ForgetBuffers() {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  }
};

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The one handle of the run: libcurl keeps the connections that it made open in the
// handle, so a lesson's POSTs to one server go over one kept-alive connection instead of
// a new connection (and its set-up) for each. What is the same for every POST is set
// once, when the handle is made; each POST sets all the rest, so nothing of one POST
// (its buffers, its timeout) is left for the next.
class Client {
 public:
  Client() : handle_(curl_easy_init()) {
    curl_slist* headers = curl_slist_append(nullptr, kContentType);
    if (headers != nullptr) {
      if (curl_slist* more = curl_slist_append(headers, kNoExpect)) headers = more;
    }
    headers_.reset(headers);
    if (!handle_) return;
    CURL* handle = handle_.get();
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
  }
  CURL* handle() const { return handle_.get(); }

 private:
  std::unique_ptr<CURL, CurlDeleter> handle_;
  std::unique_ptr<curl_slist, ListDeleter> headers_;
};

Client& SharedClient() {
  static Client client;
  return client;
}

}  // namespace

bool StartHttp() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

hostsim::PostReply HttpPost(const std::string& url, const std::string& body,
                            double timeout_seconds) {
  CURL* handle = SharedClient().handle();
  if (handle == nullptr) return {"", CURLE_FAILED_INIT, "the HTTP client could not start"};

  Transfer transfer;
  char error[CURL_ERROR_SIZE] = {};
  const long timeout_ms =
      timeout_seconds > 0 ? static_cast<long>(std::ceil(timeout_seconds * 1000)) : 0;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
  // The pointers into this call's buffers are taken back whatever the outcome.
  const ForgetBuffers forget{handle};

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    std::string reason = transfer.reply_too_long
                             ? "reply longer than " + std::to_string(kMaxReplyBytes) + " bytes"
                         : error[0] != '\0' ? std::string(error)
                                            : std::string(curl_easy_strerror(code));
    return {"", static_cast<int32_t>(code), std::move(reason)};
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status == kHttpOk) return {std::move(transfer.reply), 0, ""};
  std::string reason =
      transfer.reason.empty() ? "HTTP status " + std::to_string(status) : transfer.reason;
  return {std::move(transfer.reply), static_cast<int32_t>(status), std::move(reason)};
}

}  // namespace qv::qvhost
