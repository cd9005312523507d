// The transcript of a run: JSON Lines, one object per event, keys in a fixed order.
// Texts are written byte by byte: bytes 0x80 to 0xFF become \u0080 to \u00FF, so a
// transcript is plain ASCII whatever code page the lesson's texts use.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qvhost/script.h"

namespace qv::qvhost {

// A text as a JSON string, quotes included.
std::string JsonString(std::string_view text);
std::string JsonValue(const MaybeValue& value);  // null for none

// One JSON object, its members in the order they are added.
class JsonObject {
 public:
  JsonObject& Text(std::string_view key, std::string_view text);
  JsonObject& Number(std::string_view key, int64_t n);
  JsonObject& Bool(std::string_view key, bool b);
  JsonObject& Null(std::string_view key);
  JsonObject& Value(std::string_view key, const MaybeValue& value);
  JsonObject& Values(std::string_view key, const std::vector<qvhost::Value>& values);
  JsonObject& Object(std::string_view key, const JsonObject& object);
  std::string str() const { return body_ + "}"; }

 private:
  JsonObject& Raw(std::string_view key, std::string_view json);
  std::string body_ = "{";
};

// Writes the events of a run, one line each; a null stream writes nothing.
class Transcript {
 public:
  explicit Transcript(std::ostream* out) : out_(out) {}
  // Whether events are written: without a transcript the callers build no JSON at all,
  // which is most of a call's cost on the host's side.
  bool on() const { return out_ != nullptr; }
  void Write(const JsonObject& event);

 private:
  std::ostream* out_;
};

}  // namespace qv::qvhost
