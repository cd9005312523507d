/*
 * Builds the record of a script call with its argument values, gives out the result the plug-in
 * left, and releases these values when the call object ends. The constructor asks the Host for the
 * argument kinds that DeclareFunctions read from a message table, so the table has to be declared
 * before a call is built for its arguments to be fitted. The record holds handles; the values
 * themselves live in Impl.
 */
#include "hostsim/calls.h"

#include <map>

#include "hostsim/host_impl.h"

namespace hostsim {

// ---------------------------------------------------------------------------
// PreparedCall

PreparedCall::PreparedCall(Host& host, uint32_t method_index, const std::vector<Arg>& args)
    : host_(host) {
  Impl& impl = *host_.impl_;
  const std::vector<bool>* declared = host_.DeclaredArguments(method_index);
  const size_t count = declared != nullptr ? declared->size() : args.size();
  // A call of a few arguments keeps them here, without memory of their own.
  if (count > few_.size()) spread_.resize(count);
  qv::HostValue* slots = count > few_.size() ? spread_.data() : few_.data();
  for (size_t at = 0; at < count; ++at) {
    if (at >= args.size()) {
      // Reached only with a declaration, since without one count is args.size(). With the kinds
      // {integer, text} and one argument given, slot 1 gets an empty text.
      const bool integer = (*declared)[at];
      slots[at] = integer ? impl.MakeValue({int32_t{0}, false}) : impl.MakeText({}, false);
    } else if (const auto* n = std::get_if<int32_t>(&args[at])) {
      slots[at] = impl.MakeValue({*n, false});
    } else {
      slots[at] = impl.MakeText(std::get<std::string>(args[at]), false);
    }
    // The destructor goes by count_ and picks the same storage from it: 10 arguments are in few_,
    // 11 in spread_.
    count_ = at + 1;
  }
  record_.method_index = method_index;
  record_.host_private = kHostPrivateWord;
  record_.arguments = count == 0 ? nullptr : slots;
  initial_result_ = {{0, 0}};
  record_.result = initial_result_;
}

PreparedCall::~PreparedCall() {
  Impl& impl = *host_.impl_;
  const qv::HostValue* slots = count_ > few_.size() ? spread_.data() : few_.data();
  for (size_t at = 0; at < count_; ++at) impl.Release(slots[at]);
  // Asked after the arguments are released; a slot left unchanged, or one that names no live
  // value, is not released.
  if (has_result()) impl.Release(record_.result);
}

bool PreparedCall::has_result() const {
  const bool changed = record_.result.word[0] != initial_result_.word[0] ||
                       record_.result.word[1] != initial_result_.word[1];
  return changed && host_.IsLiveValue(record_.result);
}

std::optional<std::string> PreparedCall::result_text() const {
  if (!has_result()) return std::nullopt;
  return host_.ValueText(record_.result);
}

std::optional<int32_t> PreparedCall::result_integer() const {
  if (!has_result()) return std::nullopt;
  return host_.ValueInteger(record_.result);
}

std::optional<Arg> PreparedCall::result() const {
  if (!has_result()) return std::nullopt;
  const Impl::Value* found = host_.impl_->FindValue(&record_.result);
  if (found == nullptr) return std::nullopt;
  return found->data;
}

void Host::DeclareFunctions(std::string_view message_table) {
  constexpr std::string_view kGlobalMark = "* ";
  constexpr std::string_view kDescriptionMark = " -- ";
  constexpr std::string_view kParameterSeparator = ", ";
  constexpr std::string_view kIntegerType = "integer ";
  auto trim = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    return text;
  };
  std::map<uint32_t, std::vector<bool>>& declared = impl_->declared_arguments;
  declared.clear();
  const size_t first_end = message_table.find('\n');
  if (first_end == std::string_view::npos) return;
  std::string_view rest = message_table.substr(first_end + 1);
  // The index counts every line after the first, marked or not. The lines "* Add integer a, text b
  // -- Sums", "note" and "* Ping" give {true, false} for index 0, nothing for 1 and an empty list
  // for 2.
  for (uint32_t index = 0; !rest.empty(); ++index) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(kGlobalMark)) continue;
    line.remove_prefix(kGlobalMark.size());
    std::string_view head = trim(line.substr(0, line.find(kDescriptionMark)));
    const size_t space = head.find(' ');
    // Made before parameters are looked for: a function without them gets an empty list, so its
    // calls carry no arguments, whereas an index missing from the map gets them as given.
    std::vector<bool>& kinds = declared[index];
    if (space == std::string_view::npos) continue;
    std::string_view parameters = trim(head.substr(space + 1));
    while (!parameters.empty()) {
      const size_t separator = parameters.find(kParameterSeparator);
      kinds.push_back(trim(parameters.substr(0, separator)).starts_with(kIntegerType));
      if (separator == std::string_view::npos) break;
      parameters.remove_prefix(separator + kParameterSeparator.size());
    }
  }
}

// The pointer leads into the map and holds only until DeclareFunctions clears it.
const std::vector<bool>* Host::DeclaredArguments(uint32_t index) const {
  auto found = impl_->declared_arguments.find(index);
  return found == impl_->declared_arguments.end() ? nullptr : &found->second;
}

}  // namespace hostsim
