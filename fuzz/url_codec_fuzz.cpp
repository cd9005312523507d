// Fuzzes the URL codec and the name=value look-ups: no input may crash them or make
// them read past its end, and decoding an encoded text gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/mem_handle.h"
#include "web/url_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  qv::UniqueMem decoded(qv::UrlDecode(text));
  qv::UniqueMem value(qv::FindNameValue(text, "error"));
  qv::UniqueMem to_end(qv::FindNameValueToEnd(text, "aicc_data"));
  // A name taken from the input itself, so that look-ups also match.
  const size_t split = size / 2;
  qv::UniqueMem self(qv::FindNameValue(text.substr(split), text.substr(0, split % 8)));

  // The codec's round trip holds for every text without a NUL byte.
  if (text.find('\0') == std::string_view::npos) {
    qv::UniqueMem encoded(qv::UrlEncode(text));
    qv::UniqueMem back(qv::UrlDecode(encoded.str()));
    if (back.str() != text) std::abort();
  }
  return 0;
}
