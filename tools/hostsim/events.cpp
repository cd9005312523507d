/*
 * Keeps the list of events and watches the texts in them for sign-on passwords. Record checks an
 * event for a leak, masks its texts and appends it, going by the passwords WatchPassword has
 * stored, so a password has to be watched before the events that may hold it. Leaks wait in Impl,
 * in a list for message boxes and a map for variables, until TakeLeaks hands them over.
 */
#include "hostsim/events.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "hostsim/host_impl.h"

namespace hostsim {
namespace {

// The form encoding the plug-in sends: letters, digits, "_" and "-" as they are, a
// space as "+", every other byte as "%XX".
std::string FormEncode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // A plain char may be negative for bytes above 0x7F, which isalnum does not accept and which
    // would give a wrong index into kHex. As an example, "a b&" becomes "a+b%26".
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '_' || c == '-') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

size_t FindPassword(std::string_view text, std::string_view password, size_t from) {
  if (password.empty()) return std::string_view::npos;
  const bool word_start = IsWordCharacter(password.front());
  const bool word_end = IsWordCharacter(password.back());
  // A rejected match moves the search on by one character only, so overlapping matches are tried
  // too. For "cat" in "concat cat", the match at 3 is refused because of the "n" before it, and 7
  // is returned.
  for (size_t at = text.find(password, from); at != std::string_view::npos;
       at = text.find(password, at + 1)) {
    const size_t end = at + password.size();
    const bool inside = (word_start && at > 0 && IsWordCharacter(text[at - 1])) ||
                        (word_end && end < text.size() && IsWordCharacter(text[end]));
    if (!inside) return at;
  }
  return std::string_view::npos;
}

std::string MaskPasswords(std::string_view text, const std::vector<std::string>& passwords) {
  std::string out = MaskPassword(text);
  for (const std::string& password : passwords) {
    // The search goes on behind the mask just written. Starting again at the same place would
    // never end for a password such as "*", which the mask itself contains.
    for (size_t at = FindPassword(out, password, 0); at != std::string::npos;
         at = FindPassword(out, password, at + std::strlen(kPasswordMask))) {
      out.replace(at, password.size(), kPasswordMask);
    }
  }
  return out;
}

std::string MaskPassword(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::string_view field = kPasswordField;
  size_t at = 0;
  while (at < text.size()) {
    const size_t found = text.find(field, at);
    if (found == std::string_view::npos) break;
    const size_t value_start = found + field.size();
    size_t value_end = text.find_first_of("&\"", value_start);
    if (value_end == std::string_view::npos) value_end = text.size();
    out.append(text.substr(at, value_start - at));
    // An empty value gets no mask, so "SignOn_Password=&b=2" stays as it is. The '&' or '"' that
    // ends a value is copied with the next stretch.
    if (value_end > value_start) out.append(kPasswordMask);
    at = value_end;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

bool Impl::MayHoldPassword(std::string_view text) const {
  return text.find(kPasswordField) != std::string_view::npos || HoldsWatchedPassword(text);
}

bool Impl::HoldsWatchedPassword(std::string_view text) const {
  for (const std::string& password : watched_passwords) {
    if (FindPassword(text, password, 0) != std::string_view::npos) return true;
  }
  return false;
}

void Impl::Record(HostEvent event) {
  const auto* box = std::get_if<MessageBoxShown>(&event);
  const auto* set = std::get_if<VariableSet>(&event);
  const std::string* shown = box != nullptr ? &box->text : set != nullptr ? &set->text : nullptr;
  // Decided before the masking below, which removes the very text looked for. The leak entries are
  // made after it, so they carry the masked text.
  const bool leak = shown != nullptr && HoldsWatchedPassword(*shown);
  // Only a text that holds the sign-on field or a watched password is rewritten: the
  // others, a long POST body among them, are left as they are, uncopied.
  ForEachText(event, [&](std::string& text) {
    if (MayHoldPassword(text)) text = MaskPasswords(text, watched_passwords);
  });
  if (leak) {
    if (set != nullptr) {
      // One entry for each variable name: a later leak through the same variable replaces it.
      // Evaluate erases the entry when the variable is posted with a password still in it.
      unposted_password_variables[set->name] = {PasswordLeak::Where::kSetVariable, set->text,
                                                set->name};
    } else {
      leaks.push_back({PasswordLeak::Where::kMessageBox, box->text, ""});
    }
  }
  events.push_back(std::move(event));
}

const std::vector<HostEvent>& Host::events() const { return impl_->events; }
void Host::ClearEvents() { impl_->events.clear(); }

void Host::WatchPassword(std::string_view password) {
  if (password.empty()) return;
  std::vector<std::string>& watched = impl_->watched_passwords;
  // Both forms are watched because POST data carries the encoded one: "a b" is stored as "a b" and
  // "a+b", while "abc" encodes to itself and is stored once.
  for (std::string form : {std::string(password), FormEncode(password)}) {
    if (std::find(watched.begin(), watched.end(), form) == watched.end()) {
      watched.push_back(std::move(form));
    }
  }
}

// Gives each leak once: message boxes in the order recorded, then variables by name. A variable
// set but not yet posted counts as a leak here, so this is for after the plug-in has finished
// posting.
std::vector<PasswordLeak> Host::TakeLeaks() {
  std::vector<PasswordLeak> taken = std::move(impl_->leaks);
  impl_->leaks.clear();
  for (auto& [name, leak] : impl_->unposted_password_variables) taken.push_back(std::move(leak));
  impl_->unposted_password_variables.clear();
  return taken;
}

}  // namespace hostsim
