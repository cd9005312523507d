// Form encoding of the AICC HTTP binding: request bodies are
// application/x-www-form-urlencoded name=value pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::cmi {

// The pairs of one request body, names in lower case, values decoded once.
class FormFields {
 public:
  // Parses a body. Fails (nullopt) on a bad "%" escape, a decoded NUL byte or a
  // name given twice (names compared without regard to case).
  static std::optional<FormFields> Parse(std::string_view body);

  // The value of a name (any letter case), or nullptr when the name is absent.
  const std::string* Find(std::string_view name) const;
  // Every pair in the order of the body, names in lower case.
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Decodes one form-encoded text: "+" is a space, "%XX" one byte. Fails on a "%"
// that is not followed by two hexadecimal digits and on a decoded NUL byte.
std::optional<std::string> FormDecode(std::string_view text);

// Encodes a text as the AICC clients do: letters, digits, "_" and "-" pass, a space
// becomes "+", every other byte "%XX" with upper-case hexadecimal digits.
std::string FormEncode(std::string_view text);

// Encodes one segment of a URL path: unreserved characters pass, every other byte
// becomes "%XX" (a space is "%20", never "+").
std::string PathSegmentEncode(std::string_view text);

// ASCII lower case of a text.
std::string AsciiLower(std::string_view text);

// True when both texts are equal, ASCII letters compared without regard to case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace qv::cmi
