// Form encoding of request values, decoding of the launch URL, and the name=value
// look-ups in launch URLs and server replies. Pure text operations: each returns a new
// handle that the caller frees, null when memory cannot be had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/mem_handle.h"

namespace qv {

// Spaces become "+"; digits, ASCII letters, "_" and "-" pass; every other byte
// becomes "%" and two upper-case hexadecimal digits.
MemHandle UrlEncode(std::string_view text);
// The length of UrlEncode's text for `text`, and that text written at `dest` (no NUL
// after it); the end of what was written.
size_t UrlEncodedLength(std::string_view text);
char* UrlEncodeTo(std::string_view text, char* dest);

// "+" becomes a space and "%" with the next two characters one byte; a "%" with fewer
// than two characters after it is kept as it stands. A decoded byte 0 ends the text.
MemHandle UrlDecode(std::string_view text);

// The byte that the two characters after a "%" stand for. The characters are not
// validated: any character goes through the same digit formula.
uint8_t HexPairValue(char high, char low);

// The value of the first `name=` (name matched without regard to ASCII case, wherever
// it stands) whose value is not empty, up to the first "&", CR or the end of the text.
// Null when there is none. The value is returned as it stands, not decoded.
MemHandle FindNameValue(std::string_view text, std::string_view name);

// As FindNameValue, the value as a view into `text` (nothing is allocated, so nothing
// can fail for want of memory); false when there is none.
bool FindNameValueIn(std::string_view text, std::string_view name, std::string_view* value);

// As FindNameValue, but the value runs to the end of the text.
MemHandle FindNameValueToEnd(std::string_view text, std::string_view name);

}  // namespace qv
