// What the host records while a plug-in runs: one typed event per host operation that
// a transcript shows, each carrying its own request or entry, in the order they
// happened; and the sign-on password leaks found among them. A watched password is
// masked as "********" in every text an event carries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace hostsim {

// What stands in an event's text in place of a watched password.
inline constexpr char kPasswordMask[] = "********";

// What a PostURL call gives back: the reply text, and what the host then puts into
// IOStatus (0 = success) and IOMessage.
struct PostReply {
  std::string body;
  int32_t io_status = 0;
  std::string io_message;
};

struct MessageBoxShown {
  std::string text;
  std::string caption;
  uint32_t icon;  // 0x10 stop, 0x30 exclamation, ...
};

// One message the plug-in sent to the host window.
struct WindowRequest {
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  intptr_t answer;
  // For 0x6000: the bytes of the request record, and the two texts it points to.
  std::vector<uint8_t> record_bytes;
  std::string module_path;
  std::string callback;
};

// One entry put into the registration's attribute store: `data` holds the `size`
// bytes given, NULs included, or for a size of 0 the NUL-terminated text given.
struct AttributeEntry {
  int32_t kind = 0;
  std::string key;
  int32_t size = 0;
  std::string data;
};

// GetVariable: `text` is the variable's text when it was read, else empty.
struct VariableRead {
  std::string name;
  std::string text;
  int32_t status = 0;
};

// SetVariable: `text` is the text of the value given, when it was a value.
struct VariableSet {
  std::string name;
  std::string text;
  int32_t status = 0;
};

struct ExpressionEvaluated {
  std::string expression;
  int32_t status = 0;
};

// The POST of an evaluated PostURL, and what it gave.
struct PostMade {
  std::string url;
  std::string body;
  PostReply reply;
};

struct WindowMessageSent {
  WindowRequest request;
};

// PutEntry: the entry as given, and the status returned (the store keeps it only on 0).
struct EntryPut {
  AttributeEntry entry;
  int32_t status = 0;
};

using HostEvent = std::variant<VariableRead, VariableSet, ExpressionEvaluated, PostMade,
                               MessageBoxShown, WindowMessageSent, EntryPut>;

// A text holding a watched sign-on password that the plug-in showed, or put into a
// variable without then posting it.
struct PasswordLeak {
  enum class Where { kMessageBox, kSetVariable };
  Where where;
  std::string text;      // masked
  std::string variable;  // kSetVariable: the variable's name
};

// Calls `visit` with every text `event` carries (as std::string&, const for a const
// event): names, values, bodies, replies, messages, paths, keys and data.
template <typename Event, typename Visit>
void ForEachText(Event& event, Visit&& visit) {
  std::visit(
      [&](auto& e) {
        using E = std::remove_cvref_t<decltype(e)>;
        if constexpr (std::is_same_v<E, VariableRead> || std::is_same_v<E, VariableSet>) {
          visit(e.name);
          visit(e.text);
        } else if constexpr (std::is_same_v<E, ExpressionEvaluated>) {
          visit(e.expression);
        } else if constexpr (std::is_same_v<E, PostMade>) {
          visit(e.url);
          visit(e.body);
          visit(e.reply.body);
          visit(e.reply.io_message);
        } else if constexpr (std::is_same_v<E, MessageBoxShown>) {
          visit(e.caption);
          visit(e.text);
        } else if constexpr (std::is_same_v<E, WindowMessageSent>) {
          visit(e.request.module_path);
          visit(e.request.callback);
        } else {
          static_assert(std::is_same_v<E, EntryPut>);
          visit(e.entry.key);
          visit(e.entry.data);
        }
      },
      event);
}

// `text` with the value after every "SignOn_Password=" (up to the next '&' or '"')
// replaced by the mask.
std::string MaskPassword(std::string_view text);
// The first occurrence of `password` in `text` at or after `from` that stands where a
// text was put, not inside a longer word: a password that begins (ends) with a letter or
// a digit does not count where a letter or a digit comes right before (after) it, as the
// "b" of "Unable" or "Korimbo". npos when there is none, or the password is empty.
size_t FindPassword(std::string_view text, std::string_view password, size_t from);
// The same, and every occurrence of each of `passwords` that FindPassword finds replaced
// as well; the rest of the text stays byte for byte.
std::string MaskPasswords(std::string_view text, const std::vector<std::string>& passwords);

}  // namespace hostsim
