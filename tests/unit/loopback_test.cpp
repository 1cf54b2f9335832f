// Parsing of engine answers and the exact request bytes, on byte strings.
#include "http/loopback.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorel::http {
namespace {

using namespace std::string_literals;

// One answer and what must come of it. `name` becomes part of the test's name.
struct ParseCase {
  const char* name;
  std::string raw;
  std::optional<uint16_t> status;  // nullopt: not HTTP
  // Left out where the body is empty or the answer is refused; a refused answer has no body to
  // compare.
  std::string body = {};
};

// Ends after the status line, not after the head: a case adds its headers and the blank line, or
// leaves the blank line out on purpose.
const std::string kOk = "HTTP/1.1 200 OK\r\n";
// A whole head, so what a case adds is the chunked body. "4\r\nWiki\r\n0\r\n\r\n" reads as size 4,
// four bytes of data, two bytes skipped without a look, then size 0, which ends the body whatever
// follows. Sizes are hexadecimal, so "10" asks for 16 bytes. Spaces around a size, one plus sign
// and an extension after ";" are accepted.
const std::string kChunkedOk = kOk + "Transfer-Encoding: chunked\r\n\r\n";

// The head ends at the first blank line made of CR LF pairs, and the status is its second word, up
// to 65535. Everything after is the body, whatever Content-Length says, unless a Transfer-Encoding
// header names chunked. That header's name has to start its line and touch its colon. The
// oversized chunk sizes guard the arithmetic: 0x10000000000000004 cut to 64 bits is 4, which would
// fit "Wiki", and 0xfffffffffffffffe plus the 2 bytes after the data wraps to 0, which would pass
// a simple length check.
const ParseCase kCases[] = {
    // Status line.
    {"plain", kOk + "Content-Type: text/plain\r\n\r\nhello", 200, "hello"},
    {"no_reason_phrase", "HTTP/1.1 200\r\n\r\nx", 200, "x"},
    {"runs_of_white_space", "HTTP/1.1 \t 404   Not  Found\r\n\r\n", 404},
    {"version_not_checked", "ICY 201 Created\r\n\r\n", 201},
    {"plus_sign", "HTTP/1.1 +204 No Content\r\n\r\n", 204},
    {"largest_code", "HTTP/1.1 65535 X\r\n\r\n", 65535},
    {"code_too_big", "HTTP/1.1 65536 X\r\n\r\n", std::nullopt},
    {"code_missing", "HTTP/1.1\r\n\r\n", std::nullopt},
    {"code_not_a_number", "HTTP/1.1 2x0 OK\r\n\r\n", std::nullopt},
    {"code_negative", "HTTP/1.1 -200 OK\r\n\r\n", std::nullopt},
    {"code_plus_only", "HTTP/1.1 + OK\r\n\r\n", std::nullopt},
    {"code_two_signs", "HTTP/1.1 ++200 OK\r\n\r\n", std::nullopt},
    {"empty_head", "\r\n\r\nbody", std::nullopt},
    // Finding the head.
    {"empty", "", std::nullopt},
    {"garbage", "garbage without any structure", std::nullopt},
    {"no_blank_line", kOk + "Server: x\r\n", std::nullopt},
    {"lf_only", "HTTP/1.1 200 OK\n\nbody", std::nullopt},
    {"first_blank_line_ends_head", kOk + "\r\nbody\r\n\r\nmore", 200, "body\r\n\r\nmore"},
    {"content_length_ignored", kOk + "Content-Length: 2\r\n\r\nhello", 200, "hello"},
    // UTF-8: the head must be valid, the body need not be.
    {"utf8_head", kOk + "X-Name: h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80\r\n\r\n", 200},
    {"head_not_utf8", kOk + "X-Name: \xff\r\n\r\n", std::nullopt},
    {"head_overlong_utf8", kOk + "X-Name: \xc0\xaf\r\n\r\n", std::nullopt},
    {"head_surrogate", kOk + "X-Name: \xed\xa0\x80\r\n\r\n", std::nullopt},
    {"head_above_unicode", kOk + "X-Name: \xf4\x90\x80\x80\r\n\r\n", std::nullopt},
    {"head_truncated_utf8", kOk + "X-Name: \xe2\x82\r\n\r\n", std::nullopt},
    {"body_not_utf8", kOk + "\r\n\xff\xfe\x00z"s, 200, "\xff\xfe\x00z"s},
    // Recognising chunked transfer coding.
    {"chunked", kChunkedOk + "4\r\nWiki\r\n0\r\n\r\n", 200, "Wiki"},
    {"chunked_after_other_coding",
     kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n", 200, "Wiki"},
    {"chunked_any_case", kOk + "TRANSFER-ENCODING: CHUNKED\r\n\r\n4\r\nWiki\r\n0\r\n\r\n", 200,
     "Wiki"},
    {"chunked_no_space", kOk + "transfer-encoding:chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n", 200,
     "Wiki"},
    {"space_before_colon_is_raw", kOk + "Transfer-Encoding : chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n",
     200, "4\r\nWiki\r\n0\r\n\r\n"},
    {"leading_space_is_raw", kOk + " Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n", 200,
     "4\r\nWiki\r\n0\r\n\r\n"},
    {"identity_is_raw", kOk + "Transfer-Encoding: identity\r\n\r\n4\r\nWiki", 200, "4\r\nWiki"},
    {"chunked_in_other_header_is_raw", kOk + "X-Transfer-Encoding: chunked\r\n\r\n4\r\n", 200,
     "4\r\n"},
    {"chunked_on_status_line_is_raw", "HTTP/1.1 200 transfer-encoding: chunked\r\n\r\n4\r\n", 200,
     "4\r\n"},
    // De-chunking.
    {"chunk_extension", kChunkedOk + "4;name=value\r\nWiki\r\n0\r\n\r\n", 200, "Wiki"},
    {"several_chunks_hex_sizes", kChunkedOk + "a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n",
     200, "0123456789abcdefghijk"},
    {"size_plus_and_spaces", kChunkedOk + " +4 ; ext\r\nWiki\r\n0\r\n\r\n", 200, "Wiki"},
    {"size_leading_zeros", kChunkedOk + "0004\r\nWiki\r\n000\r\n\r\n", 200, "Wiki"},
    {"trailers_ignored", kChunkedOk + "4\r\nWiki\r\n0\r\nX-Trailer: \xff\r\n", 200, "Wiki"},
    {"zero_chunk_without_blank_line", kChunkedOk + "0\r\n", 200, ""},
    {"bytes_after_data_unchecked", kChunkedOk + "4\r\nWikiXY0\r\n\r\n", 200, "Wiki"},
    {"chunk_data_with_crlf", kChunkedOk + "6\r\na\r\nb\r\n\r\n0\r\n\r\n", 200, "a\r\nb\r\n"},
    {"missing_zero_chunk", kChunkedOk + "4\r\nWiki\r\n", std::nullopt},
    {"empty_chunked_body", kChunkedOk, std::nullopt},
    {"lone_zero_without_crlf", kChunkedOk + "0", std::nullopt},
    {"size_line_without_crlf", kChunkedOk + "4", std::nullopt},
    {"data_shorter_than_size", kChunkedOk + "10\r\nabc\r\n0\r\n\r\n", std::nullopt},
    {"no_bytes_after_data", kChunkedOk + "4\r\nWiki", std::nullopt},
    {"one_byte_after_data", kChunkedOk + "4\r\nWiki\r", std::nullopt},
    {"size_not_hex", kChunkedOk + "xyz\r\nWiki\r\n0\r\n\r\n", std::nullopt},
    {"size_with_0x_prefix", kChunkedOk + "0x4\r\nWiki\r\n0\r\n\r\n", std::nullopt},
    {"size_negative", kChunkedOk + "-4\r\nWiki\r\n0\r\n\r\n", std::nullopt},
    {"size_empty", kChunkedOk + "\r\nWiki\r\n0\r\n\r\n", std::nullopt},
    {"size_only_extension", kChunkedOk + ";x\r\n0\r\n\r\n", std::nullopt},
    {"size_two_words", kChunkedOk + "4 4\r\nWiki\r\n0\r\n\r\n", std::nullopt},
    {"size_line_not_utf8", kChunkedOk + "4;\xff\r\nWiki\r\n0\r\n\r\n", std::nullopt},
    // Sizes that do not fit, or fit but far exceed the data, must fail rather than wrap.
    {"size_overflows_64_bits", kChunkedOk + "10000000000000004\r\nWiki\r\n0\r\n\r\n", std::nullopt},
    {"size_largest_64_bits", kChunkedOk + "ffffffffffffffff\r\nWiki\r\n0\r\n\r\n", std::nullopt},
    {"size_wraps_to_small", kChunkedOk + "fffffffffffffffe\r\nWi\r\n0\r\n\r\n", std::nullopt},
};

// Holds nothing of its own; it ties the test below to the table of cases.
class ParseResponse : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseResponse, ReadsStatusAndBodyOrRefuses) {
  const ParseCase& c = GetParam();
  auto parsed = parse_response(c.raw);
  if (!c.status) {
    // The values are read only when the assertion fails, which is when `parsed` does hold an
    // answer.
    ASSERT_FALSE(parsed.has_value()) << "status " << parsed->status << " body " << parsed->body;
    // Every refusal gives this one error, whether the head or a chunk was at fault, so a caller
    // cannot tell the reasons apart.
    EXPECT_EQ(parsed.error(), kNotHttp);
    // Past this point both `c.status` and `parsed` are dereferenced, which needs a value in each.
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->status, *c.status);
  // Compared as whole strings, so a NUL or a byte that is not UTF-8 in the body counts like any
  // other.
  EXPECT_EQ(parsed->body, c.body);
}

// Names each test after its case, so a failure shows which row broke. GoogleTest wants these names
// unique and made of letters, digits and underscores, which a new row has to follow.
INSTANTIATE_TEST_SUITE_P(Cases, ParseResponse, testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The whole request is compared, so the order of the headers and each line ending are fixed too.
// The port goes into Host as well, and "Connection: close" asks the engine to end its answer by
// closing.
TEST(RequestBytes, GetSendsContentLengthZeroAndNothingAfterTheBlankLine) {
  LoopbackRequest request;
  request.port = 41234;
  request.method = "GET";
  request.path = "/health";
  EXPECT_EQ(request_bytes(request),
            "GET /health HTTP/1.1\r\n"
            "Host: 127.0.0.1:41234\r\n"
            "Connection: close\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
}

TEST(RequestBytes, HeadersInOrderThenBody) {
  LoopbackRequest request;
  request.port = 7;
  request.method = "POST";
  request.path = "/mcp";
  // These follow the four fixed headers in the order given here, without sorting.
  request.headers = {{"Authorization", "Bearer abc"},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json, text/event-stream"}};
  // Content-Length counts bytes: 8 for the object, 1 for the line feed and 1 for 0xff, which makes
  // 10. The last byte is not valid UTF-8 and must go out unchanged.
  request.body = "{\"id\":1}\n\xff";
  EXPECT_EQ(request_bytes(request),
            "POST /mcp HTTP/1.1\r\n"
            "Host: 127.0.0.1:7\r\n"
            "Connection: close\r\n"
            "Content-Length: 10\r\n"
            "Authorization: Bearer abc\r\n"
            "Content-Type: application/json\r\n"
            "Accept: application/json, text/event-stream\r\n"
            "\r\n"
            "{\"id\":1}\n\xff");
}

}  // namespace
}  // namespace vorel::http
