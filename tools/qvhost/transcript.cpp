/*
 * Builds JSON objects as text, member by member, and writes each event as one line. The typed
 * adders turn their value into JSON and hand it to Raw, which quotes the key and separates
 * members; str() supplies the closing brace.
 */
#include "qvhost/transcript.h"

namespace qv::qvhost {

std::string JsonString(std::string_view text) { return QuoteText(text, "\\u%04X"); }

std::string JsonValue(const MaybeValue& value) {
  if (!value) return "null";
  if (const auto* n = std::get_if<int32_t>(&*value)) return std::to_string(*n);
  return JsonString(std::get<std::string>(*value));
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  // body_ starts as "{", so size 1 means no member yet and no comma.
  if (body_.size() > 1) body_ += ",";
  body_ += JsonString(key);
  body_ += ":";
  body_ += json;
  return *this;
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view text) {
  return Raw(key, JsonString(text));
}

JsonObject& JsonObject::Number(std::string_view key, int64_t n) {
  return Raw(key, std::to_string(n));
}

JsonObject& JsonObject::Bool(std::string_view key, bool b) {
  return Raw(key, b ? "true" : "false");
}

JsonObject& JsonObject::Null(std::string_view key) { return Raw(key, "null"); }

JsonObject& JsonObject::Value(std::string_view key, const MaybeValue& value) {
  return Raw(key, JsonValue(value));
}

JsonObject& JsonObject::Values(std::string_view key, const std::vector<qvhost::Value>& values) {
  std::string json = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) json += ",";
    json += JsonValue(values[i]);
  }
  json += "]";
  return Raw(key, json);
}

JsonObject& JsonObject::Object(std::string_view key, const JsonObject& object) {
  return Raw(key, object.str());
}

void Transcript::Write(const JsonObject& event) {
  if (out_ == nullptr) return;
  *out_ << event.str() << '\n';
  // Without this, a process that ends abruptly could lose events still in the stream's buffer.
  out_->flush();
}

}  // namespace qv::qvhost
