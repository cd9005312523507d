// The transcript's JSON: exact bytes, since scenario files and other tools read them.
#include "qvhost/transcript.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace qv::qvhost {
namespace {

// Checks the JSON text that JsonString and JsonObject build and that Transcript writes to a
// stream. The table covers single strings, where each byte becomes one character or escape. The
// last test chains whole objects and compares the complete output. text is a std::string, not a
// pointer, so that a case can hold a NUL byte.
struct JsonCase {
  const char* name;
  std::string text;
  const char* want;
};

const JsonCase kStrings[] = {
    {"plain", "abc", R"("abc")"},
    {"quote_backslash", "a\"b\\c", R"("a\"b\\c")"},
    {"line_ends_and_tab", "a\r\n\tb", R"("a\r\n\tb")"},
    {"control_bytes", std::string("\x01\x1F\x7F", 3), R"("\u0001\u001F\u007F")"},
    {"high_bytes_as_latin1", "caf\xE9 \x80\xFF", R"("caf\u00E9 \u0080\u00FF")"},
    {"nul", std::string("a\0b", 3), R"("a\u0000b")"},
};

class JsonStringTest : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonStringTest, EscapesByteForByte) {
  EXPECT_EQ(GetParam().want, JsonString(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonStringTest, testing::ValuesIn(kStrings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TranscriptTest, WritesOneObjectALineWithKeysInOrder) {
  std::ostringstream out;
  Transcript transcript(&out);
  transcript.Write(JsonObject()
                       .Text("event", "call")
                       .Text("function", "QVSetObj")
                       .Number("index", 45)
                       .Values("args", {1, std::string("id"), -7})
                       .Number("status", -2147218487)
                       .Value("result", MaybeValue()));
  transcript.Write(JsonObject()
                       .Text("event", "expect")
                       .Bool("ok", false)
                       .Null("lparam")
                       .Object("request", JsonObject().Number("size", 44))
                       .Value("result", Value(std::string("x"))));
  // Keys appear in the order of the builder calls, without spaces, and each Write ends its object
  // with one line feed. An empty MaybeValue and Null both give an unquoted null.
  EXPECT_EQ(
      "{\"event\":\"call\",\"function\":\"QVSetObj\",\"index\":45,\"args\":[1,\"id\",-7],"
      "\"status\":-2147218487,\"result\":null}\n"
      "{\"event\":\"expect\",\"ok\":false,\"lparam\":null,\"request\":{\"size\":44},"
      "\"result\":\"x\"}\n",
      out.str());
}

}  // namespace
}  // namespace qv::qvhost
