/*
 * Makes one HTTP/1.1 request to a port on this machine and returns the status and body. Each
 * request uses its own connection: send everything, read until the peer closes, then parse the
 * whole answer at once. A failed connect is reported as Unreachable and whatever fails after it as
 * Broken, so a caller can tell a port nobody answers on from a bad exchange. engine_healthy
 * reduces all of this to yes or no.
 */
#include "http/loopback.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <span>
#include <system_error>

#include "platform/tcp.h"
#include "platform/utf8.h"

namespace vorel::http {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 2s;
constexpr auto kSendTimeout = 2s;
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kChunkedMarker = "transfer-encoding:";

std::unexpected<LoopbackError> broken(std::string message) {
  return std::unexpected(LoopbackError{LoopbackError::Kind::Broken, std::move(message)});
}

std::unexpected<std::string> not_http() { return std::unexpected(std::string(kNotHttp)); }

// ASCII white space, as HTTP means it.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The next word of a line split at runs of white space; empty when none is left.
std::string_view next_word(std::string_view& rest) {
  // Takes the word off the front of `rest`, so repeated calls walk along the line.
  std::size_t start = 0;
  while (start < rest.size() && is_space(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !is_space(rest[end])) ++end;
  std::string_view word = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return word;
}

// A whole unsigned number in the given base, with an optional leading "+". from_chars
// refuses signs, prefixes and values that do not fit, so a huge size cannot wrap around.
template <typename Number>
std::optional<Number> parse_unsigned(std::string_view text, int base) {
  // Only one plus is removed; "++5" still fails because from_chars refuses the second.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The end check refuses trailing characters, so "200x" is not read as 200.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint16_t> parse_status_line(std::string_view line) {
  next_word(line);  // the version is not checked
  // "HTTP/1.1 200 OK" gives 200. A line of one word leaves an empty second word, which is not a
  // number and gives nothing.
  return parse_unsigned<uint16_t>(next_word(line), 10);
}

bool marks_chunked(std::string_view line) {
  if (line.size() < kChunkedMarker.size()) return false;
  // Lowered in a copy, as header names and this value compare without regard to case. Only A to Z
  // change, whatever the locale.
  std::string lower(line);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.starts_with(kChunkedMarker) &&
         lower.find("chunked", kChunkedMarker.size()) != std::string::npos;
}

// Joins the data of a chunked body. For "5\r\nhello\r\n0\r\n\r\n" the size is 5, pos moves to 3,
// then 8 past the data and 10 past its CR LF, where the size 0 ends the body as "hello". Running
// out of input before that gives nothing, so a body broken off midway is not taken for a whole
// one.
std::optional<std::string> dechunk(std::string_view raw) {
  std::string body;
  std::size_t pos = 0;
  while (raw.size() - pos > 1) {
    std::size_t line_end = raw.find(kCrLf, pos);
    if (line_end == std::string_view::npos) return std::nullopt;
    std::string_view line = raw.substr(pos, line_end - pos);
    if (!platform::is_valid_utf8(line)) return std::nullopt;
    // The size is hexadecimal and ends at a semicolon, if there is one: "1A;x" means 26 bytes.
    auto size = parse_unsigned<uint64_t>(trim(line.substr(0, line.find(';'))), 16);
    if (!size) return std::nullopt;
    pos = line_end + kCrLf.size();
    if (*size == 0) return body;  // trailers, if any, are ignored
    // Compares with what is left instead of adding to pos, which a huge size could wrap. It also
    // ensures that the casts to size_t below lose nothing.
    if (raw.size() - pos < *size) return std::nullopt;
    body.append(raw.substr(pos, static_cast<std::size_t>(*size)));
    pos += static_cast<std::size_t>(*size);
    // The two bytes after the data are meant to be CR LF; they are skipped unchecked.
    if (raw.size() - pos < 2) return std::nullopt;
    pos += 2;
  }
  return std::nullopt;  // the input ran out before the chunk of size 0
}

std::expected<void, LoopbackError> send_all(platform::TcpStream& stream, std::string_view bytes) {
  auto rest = std::as_bytes(std::span(bytes.data(), bytes.size()));
  while (!rest.empty()) {
    // One call may take only part of the bytes, so the loop sends on from where it stopped.
    auto sent = stream.send_some(rest);
    if (!sent) return broken(sent.error());
    // Without this, a stream that accepts nothing would keep the loop running forever.
    if (*sent == 0) return broken("failed to write whole buffer");
    rest = rest.subspan(*sent);
  }
  return {};
}

// Everything the peer sends until it closes (or shuts down its sending side).
std::expected<std::string, LoopbackError> receive_all(platform::TcpStream& stream) {
  std::string received;
  std::array<std::byte, 16 * 1024> buffer;
  for (;;) {
    auto got = stream.receive_some(buffer);
    if (!got) return broken(got.error());
    // Zero bytes is the normal end; an error before it discards what has already come.
    if (*got == 0) return received;
    received.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

}  // namespace

std::string request_bytes(const LoopbackRequest& request) {
  std::string out;
  out.reserve(128 + request.body.size());
  out += request.method + " " + request.path + " HTTP/1.1\r\n";
  out += "Host: 127.0.0.1:" + std::to_string(request.port) + "\r\n";
  // Needed by receive_all, which knows the end of the answer only by the close. A peer that kept
  // the connection open would hold the read until its timeout.
  out += "Connection: close\r\n";
  // Sent for an empty body too, as 0.
  out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  for (const auto& [name, value] : request.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += request.body;
  return out;
}

std::expected<LoopbackResponse, std::string> parse_response(std::string_view raw) {
  std::size_t head_end = raw.find("\r\n\r\n");
  // The blank line must be there, so an answer cut off inside its headers is refused.
  if (head_end == std::string_view::npos) return not_http();
  std::string_view head = raw.substr(0, head_end);
  // Only the head has to be text; a body may hold any bytes.
  if (!platform::is_valid_utf8(head)) return not_http();

  std::size_t line_end = head.find(kCrLf);
  // With no header lines line_end is npos, so the whole head is the status line and the loop below
  // is skipped.
  auto status = parse_status_line(head.substr(0, line_end));
  if (!status) return not_http();

  bool chunked = false;
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + kCrLf.size();
    line_end = head.find(kCrLf, start);
    // On the last line line_end is npos; the difference is then still larger than the rest, and
    // substr stops at the end of the head.
    chunked = chunked || marks_chunked(head.substr(start, line_end - start));
  }

  std::string_view body = raw.substr(head_end + 4);
  // Without chunks the body is everything after the blank line, up to the close.
  if (!chunked) return LoopbackResponse{*status, std::string(body)};
  auto plain = dechunk(body);
  if (!plain) return not_http();
  return LoopbackResponse{*status, std::move(*plain)};
}

std::expected<LoopbackResponse, LoopbackError> loopback_request(const LoopbackRequest& request) {
  auto stream = platform::TcpStream::connect_loopback(request.port, kConnectTimeout);
  if (!stream)
    return std::unexpected(LoopbackError{LoopbackError::Kind::Unreachable, stream.error()});
  if (auto set = stream->set_timeouts(request.read_timeout, kSendTimeout); !set)
    return broken(set.error());
  if (auto sent = send_all(*stream, request_bytes(request)); !sent)
    return std::unexpected(sent.error());
  auto received = receive_all(*stream);
  // Done before the result is looked at, so the connection ends early on success and failure
  // alike.
  stream->close();
  if (!received) return std::unexpected(received.error());
  auto response = parse_response(*received);
  if (!response) return broken(response.error());
  return std::move(*response);
}

bool engine_healthy(uint16_t port) {
  auto response = loopback_request(
      LoopbackRequest{.port = port, .method = "GET", .path = "/health", .headers = {},
                      .body = {}, .read_timeout = std::chrono::seconds(2)});
  // A refused connection, a timeout, an unreadable answer and any other status, such as 503, all
  // count as unhealthy.
  return response && response->status == 200;
}

}  // namespace vorel::http
