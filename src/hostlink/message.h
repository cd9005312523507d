// The message boxes through which the user sees every failure: no owner window, an OK
// button and the caption "Quorvane Message". Texts are formed in a fixed buffer and
// cut at its end, so a quoted text of any length is shown safely, and every text shown
// has its sign-on password masked where a text from outside holds it, never in the
// plug-in's own words.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/platform.h"

#if defined(__GNUC__)
#define QV_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#else
#define QV_PRINTF_FORMAT(format_index, first_arg)
#endif

namespace qv {

inline constexpr char kMessageCaption[] = "Quorvane Message";
// The buffer in which a message is formed, NUL included.
inline constexpr size_t kMessageBufferSize = 1024;
// The larger buffer of the POST status messages.
inline constexpr size_t kPostStatusMessageBufferSize = 2048;
// The largest buffer a message may ask for.
inline constexpr size_t kMaxMessageBufferSize = kPostStatusMessageBufferSize;

// What a sign-on password is shown as.
inline constexpr char kPasswordMask[] = "********";

// The field of a request body that carries the sign-on password.
inline constexpr std::string_view kPasswordField = "SignOn_Password=";

// While it lives, every message shown also has each occurrence of `password` and of
// `encoded_password` (its form encoding) replaced by kPasswordMask inside what a "%s" of
// its format quotes (a server's reply or error that echoes the request, an expression's
// text); the format's own text is the plug-in's wording and is shown as it stands, so a
// password "e" leaves "User request failed." whole. A quoted text cut at the end of the
// buffer also loses a trailing beginning of either. The two texts must outlive the
// object; empty ones mask nothing. An inner scope stands in for the outer one until it
// ends.
class ScopedPasswordMask {
 public:
  ScopedPasswordMask(std::string_view password, std::string_view encoded_password);
  ~ScopedPasswordMask();
  ScopedPasswordMask(const ScopedPasswordMask&) = delete;
  ScopedPasswordMask& operator=(const ScopedPasswordMask&) = delete;

 private:
  std::string_view previous_[2];
};

// Copies `text` into `buffer` of `size` bytes as every message is shown: the value of
// each "SignOn_Password=" field replaced by kPasswordMask, the field's name kept (the
// value runs to the next '&', the next field, or '"', the end of an expression's string
// literal, or else to the end of the text through line breaks; an empty value too is
// masked), and while a ScopedPasswordMask lives each occurrence of its texts replaced
// too, the whole text being taken as quoted. `cut`: the text was cut at the end of its
// own buffer, so a password may stand at its end only in part, and that part is masked
// as well. The copy is cut to fit and NUL-terminated when size > 0; returns the
// characters written.
size_t MaskPasswords(std::string_view text, bool cut, char* buffer, size_t size);

// Shows `text` (null shows an empty text), one of the plug-in's own: only the value of a
// "SignOn_Password=" field in it is masked (into a buffer of kMaxMessageBufferSize
// bytes); a text with no such field is shown whole.
void ShowMessage(const char* text, platform::MessageIcon icon = platform::MessageIcon::kStop);

// Forms the text as snprintf does into `buffer` of `size` bytes, cut at the buffer and
// always NUL-terminated when size > 0. Returns the characters kept.
size_t FormatMessageText(char* buffer, size_t size, const char* format, ...) QV_PRINTF_FORMAT(3, 4);

// Forms the text in a buffer of kMessageBufferSize bytes and shows it, masked as
// ScopedPasswordMask and MaskPasswords say: the field's value anywhere, a password only
// inside what a "%s" quotes. Conversions: flags, widths and precisions (also "*"), the
// lengths h, l, ll and z, and d i u x X o c s p %.
void ShowMessageFormat(platform::MessageIcon icon, const char* format, ...) QV_PRINTF_FORMAT(2, 3);

// As ShowMessageFormat with a buffer of `buffer_size` bytes (at most
// kMaxMessageBufferSize).
void ShowMessageFormatSized(size_t buffer_size, platform::MessageIcon icon, const char* format, ...)
    QV_PRINTF_FORMAT(3, 4);

}  // namespace qv
