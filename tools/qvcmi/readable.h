// The forms in which qvcmi shows what lessons stored: the code page of the stored
// bytes, and the AICC codes and comment markup spelled out for people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvcmi/store.h"

namespace qv::cmi {

// Lessons run in a Windows host whose 8-bit texts are Windows-1252: the plug-in sends
// and receives bytes in that code page, and qvcmi stores the bytes as they came. So
// names typed in UTF-8 are stored in Windows-1252, and every byte shown or exported
// is read as Windows-1252 (the five bytes it leaves undefined, 0x81 0x8D 0x8F 0x90
// 0x9D, as the C1 controls of the same number, as Windows itself maps them).
inline constexpr std::string_view kCodePageName = "Windows-1252";

// The Unicode code point of one stored byte.
char32_t CodePageChar(unsigned char byte);

// The stored bytes as UTF-8.
std::string CodePageToUtf8(std::string_view bytes);

// UTF-8 text in the code page. Fails on text that is not UTF-8, and on a character that
// the code page cannot hold; *problem then names it ("U+65E5" or "not UTF-8").
std::optional<std::string> Utf8ToCodePage(std::string_view utf8, std::string* problem);

// A lesson or objective status as AICC reads it, by its first letter in any case
// ("p", "passed" and "Pass" are all "passed"): passed, failed, completed, incomplete,
// browsed or not attempted; nothing for a text whose first letter is none of these.
std::optional<std::string> AiccStatusWord(std::string_view status);
// The exit of "status,exit" by its first letter: logout, time-out or suspend.
std::optional<std::string> AiccExitWord(std::string_view exit);
inline constexpr std::string_view kNotAiccStatus = "not an AICC status";
// A status and exit for people: "passed", "incomplete, exit time-out", and a text that
// is no AICC status as it is with "(not an AICC status)" after it.
std::string StatusReport(std::string_view status, std::string_view exit = {});

// The AICC codes in words. A result or type looks at the letter alone or the whole
// word, in any case ("c" and "correct" are both "correct"); a status at its first
// letter (AiccStatusWord). A value that is no such code comes back as it is.
std::string LessonStatusText(std::string_view status);   // passed, failed, completed, ...
std::string ResultText(std::string_view result);         // correct, wrong, unanticipated, neutral
std::string InteractionTypeText(std::string_view type);  // true-false, choice, fill-in, ...

// Whether an interaction's result counts as correct ("c", "correct", any case).
bool IsCorrectResult(std::string_view result);

// A comment as the lesson sent it, "<N>text<e.N>" with "<cr>" for each line break,
// read back: the comment's number (when the markup is there) and its text with line
// feeds. A line that is not so marked is its own text.
struct CommentText {
  std::optional<int64_t> number;
  std::string text;
};
CommentText DecodeComment(std::string_view line);

// How an attempt stands, in words: "in progress", "finished" (open, with a status of
// passed, failed or completed), "logged off", "exited", "ended (idle)" or "closed".
std::string AttemptStateText(const AttemptResult& attempt);

// A time of day in UTC from milliseconds since 1970: "2027-01-02 14:03:05".
std::string UtcTimeText(int64_t unix_ms);

}  // namespace qv::cmi
