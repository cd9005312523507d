#include "web/post_bridge.h"

#include "host/names.h"
#include "host/value_text.h"
#include "hostlink/host_calls.h"
#include "hostlink/message.h"
#include "platform/platform.h"
#include "store/mode.h"
#include "store/session_state.h"
#include "web/text_format.h"

namespace qv {
namespace {

using platform::MessageIcon;

constexpr char kListSeparatorSection[] = "intl";
constexpr char kListSeparatorKey[] = "sList";
constexpr char kDefaultListSeparator[] = ",";

// A ServerUrl holding a double quote would end the string literal of the expression
// early and let the rest of the address be read as expression text.
bool SafeInExpression(std::string_view server_url) {
  return server_url.find('"') == std::string_view::npos;
}

}  // namespace

MemHandle ValueToText(HostValue* value) {
  UniqueMem text = ReadHostText<UniqueMem>(
      HostValueTextLength(value),
      [](size_t bytes) { return UniqueMem(MemAlloc(static_cast<uint32_t>(bytes))); },
      [value](const UniqueMem& block, uint32_t capacity) {
        char* bytes = MemLock(block.get());
        if (bytes == nullptr) return false;
        HostValueText(value, bytes, capacity);
        MemUnlock(block.get());
        return true;
      });
  return text.release();
}

int32_t ValueToInteger(HostValue* value) { return HostValueInteger(value); }

MemHandle ReadHostVariable(const char* name) {
  HostValue value{};
  const int32_t status = HostGetVariable(name, &value);
  if (status != 0) {
    ShowMessageFormat(MessageIcon::kStop,
                      "Unable to read Korimbo variable: %s\n\tKorimbo error: %ld", name,
                      static_cast<long>(status));
    return nullptr;
  }
  return ValueToText(&value);
}

bool AssignHostVariable(MemHandle text, const char* name) {
  const char* bytes = MemLock(text);
  // A handle that cannot be locked, null included, assigns an empty text and is not treated as an
  // error.
  if (bytes == nullptr) bytes = "";
  HostValue value{};
  int32_t status = HostStringToValue(bytes, &value);
  if (status != 0) {
    ShowMessageFormat(MessageIcon::kStop,
                      "Unable to convert StringToValue: %s\n\tKorimbo error: %ld", bytes,
                      static_cast<long>(status));
    MemUnlock(text);
    return false;
  }
  // The lock lasts until here because the conversion and its failure message both read the bytes.
  MemUnlock(text);
  status = HostSetVariable(name, &value);
  if (status != 0) {
    ShowMessageFormat(MessageIcon::kStop,
                      "Unable to set Korimbo variable: %s\n\tKorimbo error: %ld", name,
                      static_cast<long>(status));
    // Once the conversion has succeeded this function must release the value, on the failure path
    // as well as at the end.
    HostReleaseValue(&value);
    return false;
  }
  HostReleaseValue(&value);
  return true;
}

namespace {

// Lan mode has no server: a POST is refused with a message.
MemHandle RefusePost(std::string_view) {
  ShowMessage("The lesson is not running via HTTP.");
  return nullptr;
}

// Web mode posts to ServerUrl through the host's PostURL.
MemHandle PostToServer(std::string_view argument) {
  const SessionState& session = Session();
  if (session.server_url == nullptr) return nullptr;
  const LockedText server_url_text(session.server_url);
  const std::string_view server_url = server_url_text.view();
  if (!SafeInExpression(server_url)) {
    ShowMessageFormat(MessageIcon::kStop,
                      "Bad HTTP URL format: Double quote found in the server address: \n\t%s",
                      server_url.data());
    return nullptr;
  }

  char separator[kListSeparatorSize] = {};
  platform::WindowsProfileRead(kListSeparatorSection, kListSeparatorKey, kDefaultListSeparator,
                               separator, sizeof separator);
  UniqueMem expression(
      FormatTexts(kPostUrlExpression, {kPostUrlFunction, server_url, separator, argument}));
  if (!expression) return nullptr;

  HostValue result{};
  const char* expression_text = MemLock(expression.get());
  const int32_t status = HostEvalExpression(expression_text, &result);
  if (status != 0) {
    // The message module masks the body's SignOn_Password value.
    ShowMessageFormat(MessageIcon::kStop, "Unable to EvalExpression: %s\n\tKorimbo error: %ld",
                      expression_text, static_cast<long>(status));
    return nullptr;
  }
  MemUnlock(expression.get());
  expression.reset();

  UniqueMem reply(ValueToText(&result));
  if (!CheckPostStatus()) return nullptr;
  return reply.release();
}

}  // namespace

constexpr SessionSender kLanSender = {.name = "LAN", .post = RefusePost};
constexpr SessionSender kWebSender = {.name = "Web", .post = PostToServer};

MemHandle PostThroughHost(std::string_view argument) {
  const Mode* mode = Session().mode;
  return (mode == nullptr ? kLanSender : *mode->sender).post(argument);
}

bool CheckPostStatus() {
  HostValue value{};
  int32_t status = HostGetVariable(kIoStatusVariable, &value);
  if (status != 0) {
    ShowMessageFormatSized(kPostStatusMessageBufferSize, MessageIcon::kStop,
                           "Unable to check the PostURL IOStatus.\n\tKorimbo error: %ld",
                           static_cast<long>(status));
    // A status that cannot be read counts as a failed POST.
    return false;
  }
  const int32_t io_status = ValueToInteger(&value);
  // Success shows nothing, and the message variable is read only for a non-zero status.
  if (io_status == 0) return true;

  HostValue message_value{};
  status = HostGetVariable(kIoMessageVariable, &message_value);
  if (status != 0) {
    ShowMessageFormatSized(kPostStatusMessageBufferSize, MessageIcon::kStop,
                           "Unable to check the PostURL IOMessage.\n\tKorimbo error: %ld",
                           static_cast<long>(status));
    return false;
  }
  UniqueMem io_message(ValueToText(&message_value));
  // Without memory for the message text the user still gets the status number, with <FAILED>
  // standing in for the text.
  if (io_message) {
    ShowMessageFormatSized(kPostStatusMessageBufferSize, MessageIcon::kStop,
                           "Korimbo PostURL() failed.  \n\tIOStatus: %ld \n\tIOMessage: %s",
                           static_cast<long>(io_status), MemLock(io_message.get()));
    MemUnlock(io_message.get());
  } else {
    ShowMessageFormatSized(kPostStatusMessageBufferSize, MessageIcon::kStop,
                           "Korimbo PostURL() failed.  \n\tIOStatus: %ld \n\tIOMessage: <FAILED>",
                           static_cast<long>(io_status));
  }
  return false;
}

}  // namespace qv
