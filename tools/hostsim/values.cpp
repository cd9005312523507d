#include "hostsim/values.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "hostsim/host_impl.h"

namespace hostsim {
namespace {

// ---- Values.

int32_t QV_CALL ReleaseValueOp(qv::HostValueInterface* self, qv::HostValue* value) {
  Impl* impl = ImplOf(self);
  // A scripted fault returns before the release, so the value stays alive and still counts in
  // LiveValues.
  if (auto status = impl->TakeFault("ReleaseValue", "")) return *status;
  // A null pointer is refused here without reaching Release, so it does not add to bad_releases.
  if (value == nullptr || !impl->Release(*value)) return kStatusBadValue;
  return qv::kStatusOk;
}

int32_t QV_CALL GetValueIntegerOp(qv::HostValueInterface* self, qv::HostValue* value,
                                  int32_t* out) {
  Impl* impl = ImplOf(self);
  if (auto status = impl->TakeFault("GetValueInteger", "")) return *status;
  const Impl::Value* found = impl->FindValue(value);
  // The handle is judged before the out pointer: when both are bad, the caller gets
  // kStatusBadValue.
  if (found == nullptr) return kStatusBadValue;
  if (out == nullptr) return kStatusBadArgument;
  *out = Impl::IntegerOf(*found);
  return qv::kStatusOk;
}

int32_t QV_CALL GetValueTextLengthOp(qv::HostValueInterface* self, qv::HostValue* value,
                                     uint32_t* out_length) {
  Impl* impl = ImplOf(self);
  if (auto status = impl->TakeFault("GetValueTextLength", "")) return *status;
  const Impl::Value* found = impl->FindValue(value);
  if (found == nullptr) return kStatusBadValue;
  if (out_length == nullptr) return kStatusBadArgument;
  std::string digits;
  *out_length = static_cast<uint32_t>(Impl::TextIn(*found, digits).size());
  return qv::kStatusOk;
}

int32_t QV_CALL GetValueTextOp(qv::HostValueInterface* self, qv::HostValue* value, char* buffer,
                               uint32_t capacity) {
  Impl* impl = ImplOf(self);
  if (auto status = impl->TakeFault("GetValueText", "")) return *status;
  const Impl::Value* found = impl->FindValue(value);
  if (found == nullptr) return kStatusBadValue;
  if (capacity == 0) return qv::kStatusOk;
  if (buffer == nullptr) return kStatusBadArgument;
  std::string digits;
  const std::string_view text = Impl::TextIn(*found, digits);
  const size_t count = std::min<size_t>(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return qv::kStatusOk;
}

int32_t QV_CALL IntegerToValueOp(qv::HostValueInterface* self, int32_t n, qv::HostValue* out) {
  Impl* impl = ImplOf(self);
  if (auto status = impl->TakeFault("IntegerToValue", Decimal(n))) return *status;
  // Checked before a value is made, so a call without a place for the handle leaves no value
  // behind.
  if (out == nullptr) return kStatusBadArgument;
  *out = impl->MakeValue({n, false});
  return qv::kStatusOk;
}

int32_t QV_CALL StringToValueOp(qv::HostValueInterface* self, const char* text,
                                qv::HostValue* out) {
  Impl* impl = ImplOf(self);
  if (text == nullptr || out == nullptr) return kStatusBadArgument;
  if (auto status = impl->TakeFault("StringToValue", text)) return *status;
  *out = impl->MakeText(text, false);
  return qv::kStatusOk;
}

// Callers find an operation by its position, so the null entries must stay to keep the others in
// their slots.
const qv::HostValueOps kValueOps = {
    Slot(&UnknownQueryOf<qv::HostValueInterface>),
    Slot(&UnknownAddRefOf<qv::HostValueInterface>),
    Slot(&UnknownReleaseOf<qv::HostValueInterface>),
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    ReleaseValueOp,
    GetValueIntegerOp,
    nullptr,
    nullptr,
    GetValueTextLengthOp,
    GetValueTextOp,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    IntegerToValueOp,
    nullptr,
    nullptr,
    StringToValueOp,
};

}  // namespace

const qv::HostValueOps& ValueOps() { return kValueOps; }

qv::HostValue Impl::MakeValue(Value value) {
  uint32_t id = next_value_id++;
  if (next_value_id == 0) next_value_id = 1;
  // A number given again after the count wrapped replaces the value that held it.
  if (auto old = values.find(id); old != values.end()) {
    if (!old->second.host_kept) --plugin_values;
    values.erase(old);
  }
  if (!value.host_kept) ++plugin_values;
  if (spare_values.empty()) {
    values.emplace(id, std::move(value));
  } else {
    // A released value's node, so that the values made and released at every call of
    // a lesson do not each take and give back memory.
    auto node = std::move(spare_values.back());
    spare_values.pop_back();
    node.key() = id;
    node.mapped() = std::move(value);
    values.insert(std::move(node));
  }
  return {{id, kValueTag}};
}

qv::HostValue Impl::MakeText(std::string_view text, bool host_kept) {
  if (spare_values.empty() ||
      !std::holds_alternative<std::string>(spare_values.back().mapped().data)) {
    return MakeValue({std::string(text), host_kept});
  }
  // Into the spare node's own string, which keeps its memory from the value it held.
  Value& spare = spare_values.back().mapped();
  std::get<std::string>(spare.data).assign(text.data(), text.size());
  spare.host_kept = host_kept;
  return MakeValue(std::move(spare));
}

Impl::Value* Impl::FindValue(const qv::HostValue* handle) {
  if (handle == nullptr || handle->word[1] != kValueTag) return nullptr;
  auto found = values.find(handle->word[0]);
  return found == values.end() ? nullptr : &found->second;
}

const Impl::Value* Impl::FindValue(const qv::HostValue* handle) const {
  // The cast is harmless because the lookup changes nothing; the result is const again on return.
  return const_cast<Impl*>(this)->FindValue(handle);
}

std::string Impl::TextOf(const Value& value) {
  if (const auto* n = std::get_if<int32_t>(&value.data)) return Decimal(*n);
  return std::get<std::string>(value.data);
}

std::string_view Impl::TextIn(const Value& value, std::string& digits) {
  if (const auto* text = std::get_if<std::string>(&value.data)) return *text;
  digits = Decimal(std::get<int32_t>(value.data));
  return digits;
}

// Read as atoi reads: leading blanks, a sign, then digits; kept within 32 bits.
int32_t Impl::IntegerOf(const Value& value) {
  if (const auto* n = std::get_if<int32_t>(&value.data)) return *n;
  const std::string& text = std::get<std::string>(value.data);
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // Text without leading digits stays 0, and reading stops at the first other character: " -5x"
  // gives -5 and "abc" gives 0.
  int64_t n = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
    n = n * 10 + (text[at++] - '0');
    // The limit is 2147483648, the magnitude of INT32_MIN, so "-2147483648" is read exactly.
    // Stopping just past it keeps n below 22 billion, far inside 64 bits; "99999999999" stops
    // after ten digits and becomes INT32_MAX.
    if (n > static_cast<int64_t>(INT32_MAX) + 1) break;
  }
  if (negative) n = -n;
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

bool Impl::Release(const qv::HostValue& handle) {
  Value* found = FindValue(&handle);
  if (found == nullptr || found->host_kept) {
    ++bad_releases;
    return false;
  }
  auto node = values.extract(handle.word[0]);
  if (spare_values.size() < kSpareValues) spare_values.push_back(std::move(node));
  --plugin_values;
  return true;
}

qv::HostValue Host::NewText(std::string_view text) {
  return impl_->MakeValue({std::string(text), false});
}

qv::HostValue Host::NewInteger(int32_t n) { return impl_->MakeValue({n, false}); }

void Host::ReleaseHostValue(const qv::HostValue& value) { impl_->Release(value); }

// An empty optional means a dead or foreign handle, which keeps it apart from a live value with
// empty text.
std::optional<std::string> Host::ValueText(const qv::HostValue& value) const {
  const Impl::Value* found = impl_->FindValue(&value);
  if (found == nullptr) return std::nullopt;
  return Impl::TextOf(*found);
}

std::optional<int32_t> Host::ValueInteger(const qv::HostValue& value) const {
  const Impl::Value* found = impl_->FindValue(&value);
  if (found == nullptr) return std::nullopt;
  return Impl::IntegerOf(*found);
}

bool Host::IsLiveValue(const qv::HostValue& value) const {
  return impl_->FindValue(&value) != nullptr;
}

int64_t Host::LiveValues() const { return impl_->plugin_values; }

int64_t Host::BadReleases() const { return impl_->bad_releases; }

}  // namespace hostsim
