// Lesson comments: each QVAddComment adds one line to the section "comments" of the
// output file, in the AICC comment form "<n>text<e.n>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

inline constexpr char kCommentsSection[] = "comments";

// "<%ld>%s<e.%ld>" of number, text and number, with every CR of the text written as
// "<cr>" and every LF removed, so that a comment is always one line.
std::string EncodeComment(int32_t number, std::string_view text);

// Script function 46: appends the encoded comment as the last line of the output
// file's comments section.
void QVAddComment(int32_t number, const char* comment);

}  // namespace qv
