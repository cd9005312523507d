/*
 * Feeds raw HTTP request heads to ParseHead and checks either the refusal it reports or what can
 * be read from the parsed request. Tables hold the cases for ParseHead, ReadFraming and
 * RequestHost, and a parameterized test runs once per row. ReadFraming and RequestHost work on the
 * request that ParseHead returned, so their tests first assert that the head was accepted. No
 * socket is involved: a head goes in as a string and the outcome comes back as a value.
 */
#include "qvcmi/http_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::cmi {
namespace {

using namespace std::string_literals;

// One request head and the outcome expected of it. The head is a std::string because some rows
// carry a NUL byte, which a plain C string could not hold past its first part.
struct HeadCase {
  const char* name;
  std::string head;
  HeadError error;
  const char* target;  // when read
};

const HeadCase kHeads[] = {
    {"plain", "POST /hacp HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n", HeadError::kNone,
     "/hacp"},
    {"lf_lines", "GET /a?b=c HTTP/1.0\nHost: h\n\n", HeadError::kNone, "/a?b=c"},
    {"absolute_form", "POST http://127.0.0.1:8080/hacp?x=1 HTTP/1.1\r\n\r\n", HeadError::kNone,
     "/hacp?x=1"},
    {"absolute_form_no_path", "POST HTTP://host:1 HTTP/1.1\r\n\r\n", HeadError::kNone, "/"},
    {"absolute_form_query_only", "GET http://host?q=1 HTTP/1.1\r\n\r\n", HeadError::kNone, "/?q=1"},
    {"absolute_form_no_host", "GET http:///x HTTP/1.1\r\n\r\n", HeadError::kRequestLine, ""},
    {"other_scheme", "GET ftp://host/x HTTP/1.1\r\n\r\n", HeadError::kRequestLine, ""},
    {"asterisk_form", "OPTIONS * HTTP/1.1\r\n\r\n", HeadError::kRequestLine, ""},
    {"tab_in_value", "GET / HTTP/1.1\r\nX-A: a\tb\r\n\r\n", HeadError::kNone, "/"},
    {"high_bytes_in_value", "GET / HTTP/1.1\r\nX-A: \xc3\xa9\r\n\r\n", HeadError::kNone, "/"},
    {"blank_before_colon", "POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", HeadError::kHeaderName,
     "/"},
    {"tab_before_colon", "POST / HTTP/1.1\r\nTransfer-Encoding\t: chunked\r\n\r\n",
     HeadError::kHeaderName, "/"},
    {"separator_in_name", "POST / HTTP/1.1\r\nX(A): 1\r\n\r\n", HeadError::kHeaderName, "/"},
    {"empty_name", "POST / HTTP/1.1\r\n: 1\r\n\r\n", HeadError::kHeaderName, "/"},
    {"no_colon", "POST / HTTP/1.1\r\nHost h\r\n\r\n", HeadError::kHeaderName, "/"},
    {"obs_fold", "POST / HTTP/1.1\r\nX-A: 1\r\n transfer-encoding: chunked\r\n\r\n",
     HeadError::kFolded, "/"},
    {"obs_fold_tab", "POST / HTTP/1.1\r\nX-A: 1\r\n\tmore\r\n\r\n", HeadError::kFolded, "/"},
    {"nul_in_value", "POST / HTTP/1.1\r\nX-A: a\0b\r\n\r\n"s, HeadError::kControlByte, "/"},
    {"control_in_value", "POST / HTTP/1.1\r\nX-A: a\x01z\r\n\r\n", HeadError::kControlByte, "/"},
    {"delete_in_value", "POST / HTTP/1.1\r\nX-A: a\x7fz\r\n\r\n", HeadError::kControlByte, "/"},
    {"bare_cr", "POST / HTTP/1.1\r\nX-A: a\rContent-Length: 4\r\n\r\n", HeadError::kControlByte,
     "/"},
    {"nul_in_request_line", "POST /a\0b HTTP/1.1\r\n\r\n"s, HeadError::kControlByte, "/a\0b"},
    {"no_version", "POST /\r\n\r\n", HeadError::kRequestLine, ""},
    {"unknown_version", "POST / HTTP/2.0\r\n\r\n", HeadError::kRequestLine, ""},
    {"method_not_a_token", "PO(ST / HTTP/1.1\r\n\r\n", HeadError::kRequestLine, ""},
    {"blank_in_target", "GET /a b HTTP/1.1\r\n\r\n", HeadError::kRequestLine, ""},
    // A proxy that ends lines at CR LF only reads the length as part of X's value.
    {"bare_lf_among_crlf", "POST / HTTP/1.1\r\nX: a\nContent-Length: 4\r\n\r\n",
     HeadError::kLineEnds, "/"},
    {"crlf_among_bare_lf", "POST / HTTP/1.1\nX: a\r\nContent-Length: 4\n\n", HeadError::kLineEnds,
     "/"},
    {"bare_lf_blank_line", "GET / HTTP/1.1\r\nHost: h\r\n\n", HeadError::kLineEnds, "/"},
    {"bare_lf_after_request_line", "GET / HTTP/1.1\nHost: h\r\n\r\n", HeadError::kLineEnds, "/"},
    // A reader that splits the line at any blank would see another target and version.
    {"tab_in_target", "GET /a\tHTTP/1.0 HTTP/1.1\r\n\r\n", HeadError::kRequestLine, ""},
};

class ParseHeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(ParseHeadTest, ReadsOrRefuses) {
  const HeadCase& row = GetParam();
  const ParsedHead parsed = ParseHead(row.head);
  EXPECT_EQ(parsed.error, row.error);
  // The target column counts only for accepted heads; in a refused row it can hold anything
  // without changing the result.
  if (row.error == HeadError::kNone) {
    EXPECT_EQ(parsed.request.target, row.target);
  }
}

// The row's name becomes part of the test's name, so it must be unique within the table and
// consist of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(All, ParseHeadTest, testing::ValuesIn(kHeads),
                         [](const auto& info) { return std::string(info.param.name); });

// The method is known for a refused head past its request line, so that a POST gets
// its refusal as a HACP reply.
TEST(ParseHeadTest, KeepsTheMethodOfARefusedHead) {
  // One head is refused for a header's name, the other for a header's value; in both the request
  // line before it was already read.
  EXPECT_EQ(ParseHead("POST / HTTP/1.1\r\nBad Name: 1\r\n\r\n").request.method, "POST");
  EXPECT_EQ(ParseHead("POST / HTTP/1.1\r\nX: \x01\r\n\r\n").request.method, "POST");
}

// The expected length is compared only when framing is kBody, so the 101 in the too_long row
// documents the input and is not checked.
struct FramingCase {
  const char* name;
  std::string head;
  Framing framing;
  uint64_t length;
};

// A missing length means an empty body for GET but is refused for POST. Two Content-Length headers
// are malformed even when they agree, and so is a Transfer-Encoding of either value tried here.
// The last two rows straddle the limit of 100 that the test passes in: 100 is still read, 101 is
// too large.
const FramingCase kFramings[] = {
    {"post_with_length", "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", Framing::kBody, 12},
    {"length_with_blanks", "POST / HTTP/1.1\r\nContent-Length:  7 \r\n\r\n", Framing::kBody, 7},
    {"get_without_length", "GET / HTTP/1.1\r\n\r\n", Framing::kBody, 0},
    {"post_without_length", "POST / HTTP/1.1\r\n\r\n", Framing::kLengthRequired, 0},
    {"two_lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n",
     Framing::kMalformed, 0},
    {"length_not_a_number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Framing::kMalformed,
     0},
    {"transfer_encoding", "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n",
     Framing::kMalformed, 0},
    {"transfer_encoding_on_get", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
     Framing::kMalformed, 0},
    {"multipart_post",
     "POST / HTTP/1.1\r\nContent-Type: Multipart/form-data\r\nContent-Length: 1\r\n\r\n",
     Framing::kMalformed, 0},
    {"too_long", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", Framing::kTooLarge, 101},
    {"longest", "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n", Framing::kBody, 100},
};

class ReadFramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(ReadFramingTest, DecidesHowTheBodyIsRead) {
  const FramingCase& row = GetParam();
  const ParsedHead parsed = ParseHead(row.head);
  // A fatal assertion, because framing taken from a refused head would say nothing about
  // ReadFraming.
  ASSERT_EQ(parsed.error, HeadError::kNone);
  uint64_t length = 0;
  EXPECT_EQ(ReadFraming(parsed.request, 100, &length), row.framing);
  if (row.framing == Framing::kBody) {
    EXPECT_EQ(length, row.length);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ReadFramingTest, testing::ValuesIn(kFramings),
                         [](const auto& info) { return std::string(info.param.name); });

// The host has three outcomes: a name, an empty string when an HTTP/1.0 request sends no Host, and
// nullopt when no single host can be told.
struct HostCase {
  const char* name;
  std::string head;
  std::optional<std::string> host;
};

const HostCase kHosts[] = {
    {"name_and_port", "GET / HTTP/1.1\r\nHost: LocalHost:8080\r\n\r\n", "localhost"},
    {"address", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "127.0.0.1"},
    {"ipv6_with_port", "GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", "::1"},
    {"missing_on_http11", "GET / HTTP/1.1\r\nX: 1\r\n\r\n", std::nullopt},
    {"missing_on_http10", "GET / HTTP/1.0\r\n\r\n", ""},
    {"repeated", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", std::nullopt},
    {"repeated_on_http10", "GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", std::nullopt},
    // The authority of an absolute target is the host asked for, whatever Host says.
    {"absolute_target", "GET http://evil.example:1/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
     "evil.example"},
    {"user_info", "GET http://127.0.0.1@evil.example/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
     "evil.example"},
};

class RequestHostTest : public testing::TestWithParam<HostCase> {};

TEST_P(RequestHostTest, NamesTheOneHost) {
  const ParsedHead parsed = ParseHead(GetParam().head);
  ASSERT_EQ(parsed.error, HeadError::kNone);
  // Compares two optionals, so nullopt matches only nullopt and a refusal cannot pass for an empty
  // host.
  EXPECT_EQ(RequestHost(parsed.request), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(All, RequestHostTest, testing::ValuesIn(kHosts),
                         [](const auto& info) { return std::string(info.param.name); });

// "100 Continue" goes only to an HTTP/1.1 client that asks for it.
TEST(HttpRequestTest, ContinueOnlyForHttp11) {
  // The capital C shows that the value is matched without regard to case; the next head differs in
  // its version as well and must be turned down.
  EXPECT_TRUE(ParseHead("POST / HTTP/1.1\r\nExpect: 100-Continue\r\n\r\n").request.WantsContinue());
  EXPECT_FALSE(
      ParseHead("POST / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n").request.WantsContinue());
  EXPECT_FALSE(ParseHead("POST / HTTP/1.1\r\n\r\n").request.WantsContinue());
}

}  // namespace
}  // namespace qv::cmi
