/*
 * Builds a request as bytes, sends it over a new loopback connection, and turns the bytes that
 * come back into a status, headers and body. loopback_request collects the whole answer until the
 * peer closes, then parses it in one go. loopback_stream parses the head as soon as its blank line
 * has come and passes a 200 body on while it is still arriving. Both read heads through
 * parse_head; chunked bodies go through dechunk when complete and through a Dechunker when they
 * come in pieces. State lives in locals of each call, so calls share nothing.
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
// Lower case and with its colon, because marks_chunked compares it with a lowered copy of the
// header line.
constexpr std::string_view kChunkedMarker = "transfer-encoding:";

// For failures once the connection stands; a failed connect is reported as Unreachable instead, so
// callers can tell the two apart.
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
  std::size_t start = 0;
  while (start < rest.size() && is_space(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !is_space(rest[end])) ++end;
  std::string_view word = rest.substr(start, end - start);
  // The rest starts at the white space after the word: " 200 OK" gives "200" and leaves " OK" for
  // the next call.
  rest.remove_prefix(end);
  return word;
}

// A whole unsigned number in the given base, with an optional leading "+". from_chars
// refuses signs, prefixes and values that do not fit, so a huge size cannot wrap around.
template <typename Number>
std::optional<Number> parse_unsigned(std::string_view text, int base) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The number must use up the whole text: "20x" stops at the x and is refused, as is 65536 for a
  // uint16_t.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "HTTP/1.1 200 OK" gives 200. The reason text is not looked at, and a line with no second word
// gives nothing.
std::optional<uint16_t> parse_status_line(std::string_view line) {
  next_word(line);  // the version is not checked
  return parse_unsigned<uint16_t>(next_word(line), 10);
}

// The name must be followed directly by its colon, but "chunked" may stand anywhere in the value
// and in any case: "Transfer-Encoding: gzip, Chunked" counts.
bool marks_chunked(std::string_view line) {
  if (line.size() < kChunkedMarker.size()) return false;
  std::string lower(line);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.starts_with(kChunkedMarker) &&
         lower.find("chunked", kChunkedMarker.size()) != std::string::npos;
}

// Decodes a complete body. For "5\r\nhello\r\n0\r\n\r\n" the size line gives 5, "hello" is copied,
// two bytes are skipped, and the size 0 ends the work with "hello". Without a chunk of size 0
// there is no result, so a body cut short is not taken for a whole one.
std::optional<std::string> dechunk(std::string_view raw) {
  std::string body;
  std::size_t pos = 0;
  while (raw.size() - pos > 1) {
    std::size_t line_end = raw.find(kCrLf, pos);
    if (line_end == std::string_view::npos) return std::nullopt;
    std::string_view line = raw.substr(pos, line_end - pos);
    if (!platform::is_valid_utf8(line)) return std::nullopt;
    // Sizes are hexadecimal, and anything from a semicolon on is a chunk extension and is dropped:
    // "1a;x=1" means 26 bytes.
    auto size = parse_unsigned<uint64_t>(trim(line.substr(0, line.find(';'))), 16);
    if (!size) return std::nullopt;
    pos = line_end + kCrLf.size();
    if (*size == 0) return body;  // trailers, if any, are ignored
    // Compared with what is left rather than added to pos, so a size near the top of uint64_t
    // cannot wrap. It also makes the narrowing to size_t below lossless.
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
  // One send may take only part of the bytes: if 4 of 10 go out, the next round offers the other
  // 6.
  while (!rest.empty()) {
    auto sent = stream.send_some(rest);
    if (!sent) return broken(sent.error());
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
  // receive_all takes the peer's close as the end of the answer, so the peer has to be asked to
  // close.
  out += "Connection: close\r\n";
  // Written even for an empty body, and counted from the body itself, so the caller's headers need
  // not carry it.
  out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  for (const auto& [name, value] : request.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += request.body;
  return out;
}

namespace {

// Status, headers and whether the body is chunked, from a head without its blank line.
std::optional<LoopbackResponse> parse_head(std::string_view head, bool& chunked) {
  if (!platform::is_valid_utf8(head)) return std::nullopt;
  std::size_t line_end = head.find(kCrLf);
  auto status = parse_status_line(head.substr(0, line_end));
  if (!status) return std::nullopt;
  LoopbackResponse response{*status, {}, {}};
  chunked = false;
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + kCrLf.size();
    line_end = head.find(kCrLf, start);
    // On the last line line_end is npos and the length becomes huge; substr cuts it to what is
    // there. A head of just a status line never enters the loop.
    std::string_view line = head.substr(start, line_end - start);
    chunked = chunked || marks_chunked(line);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      response.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return response;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Takes a chunked body as it arrives and gives out its data.
class Dechunker {
 public:
  // False when the bytes are not chunked encoding; `done` once the last chunk came.
  bool feed(std::string_view bytes, std::string& data, bool& done) {
    // Whatever cannot be decoded yet is kept for the next call. Fed "5\r\nhe", it gives out "he"
    // and holds left_ at 3; fed "llo\r\n0\r\n\r\n", it gives out "llo", skips the line end and
    // sets done. The caller must stop feeding at done or after a false result.
    pending_.append(bytes);
    std::size_t pos = 0;
    done = false;
    for (;;) {
      if (left_ > 0) {
        std::size_t take = std::min<std::size_t>(left_, pending_.size() - pos);
        data.append(pending_, pos, take);
        pos += take;
        left_ -= take;
        if (left_ > 0) break;
        skip_crlf_ = true;
      }
      if (skip_crlf_) {
        // The line end after a chunk may be split between two receives, so skip_crlf_ stays set
        // until both bytes are here.
        if (pending_.size() - pos < 2) break;
        pos += 2;
        skip_crlf_ = false;
      }
      std::size_t line_end = pending_.find(kCrLf, pos);
      if (line_end == std::string::npos) {
        // Bounds what is buffered while waiting for a size line to end.
        if (pending_.size() - pos > kMaxSizeLine) return false;
        break;
      }
      std::string_view line(pending_.data() + pos, line_end - pos);
      if (!platform::is_valid_utf8(line)) return false;
      auto size = parse_unsigned<uint64_t>(trim(line.substr(0, line.find(';'))), 16);
      if (!size) return false;
      pos = line_end + kCrLf.size();
      if (*size == 0) {
        done = true;
        break;
      }
      left_ = *size;
    }
    pending_.erase(0, pos);
    return true;
  }

 private:
  static constexpr std::size_t kMaxSizeLine = 4096;
  std::string pending_;
  // Data bytes of the current chunk still to come; while it is above 0, input is data and is not
  // searched for line ends.
  uint64_t left_ = 0;
  bool skip_crlf_ = false;
};

// The receive time-out while streaming. It is short so that keep_going is asked even when the peer
// sends nothing.
constexpr auto kStreamPoll = std::chrono::milliseconds(250);
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

}  // namespace

std::optional<std::string> header_value(const LoopbackResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

std::expected<LoopbackResponse, std::string> parse_response(std::string_view raw) {
  std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return not_http();
  bool chunked = false;
  auto response = parse_head(raw.substr(0, head_end), chunked);
  if (!response) return not_http();
  // The body is whatever follows the blank line; a Content-Length in the answer is not compared
  // with it.
  std::string_view body = raw.substr(head_end + 4);
  if (!chunked) {
    response->body = std::string(body);
    return std::move(*response);
  }
  auto plain = dechunk(body);
  if (!plain) return not_http();
  response->body = std::move(*plain);
  return std::move(*response);
}

std::expected<LoopbackResponse, LoopbackError> loopback_stream(const LoopbackRequest& request,
                                                               const std::function<bool(std::string_view)>& on_body,
                                                               const std::function<bool()>& keep_going) {
  auto stream = platform::TcpStream::connect_loopback(request.port, kConnectTimeout);
  if (!stream) return std::unexpected(LoopbackError{LoopbackError::Kind::Unreachable, stream.error()});
  if (auto set = stream->set_timeouts(kStreamPoll, kSendTimeout); !set) return broken(set.error());
  if (auto sent = send_all(*stream, request_bytes(request)); !sent) return std::unexpected(sent.error());

  std::string received;
  std::optional<LoopbackResponse> response;
  bool chunked = false;
  Dechunker dechunker;
  auto quiet = std::chrono::milliseconds(0);
  std::array<std::byte, 16 * 1024> buffer;
  while (keep_going()) {
    auto got = stream->receive_some(buffer);
    // A timed-out poll is not yet a failure, so it must be told apart before the general error
    // check. Silence adds up in steps of 250 ms: with a read time-out of 2 s, the eighth quiet
    // poll in a row gives up.
    if (!got && got.error() == platform::timed_out_text()) {
      quiet += kStreamPoll;
      if (quiet >= request.read_timeout) return broken(got.error());
      continue;
    }
    if (!got) return broken(got.error());
    quiet = std::chrono::milliseconds(0);
    if (*got == 0) break;
    std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), *got);
    if (!response) {
      received.append(bytes);
      // Searched in everything received so far, because the blank line may straddle two receives.
      std::size_t head_end = received.find("\r\n\r\n");
      if (head_end == std::string::npos) {
        if (received.size() > kMaxHeadBytes) return broken(std::string(kNotHttp));
        continue;
      }
      response = parse_head(std::string_view(received).substr(0, head_end), chunked);
      if (!response) return broken(std::string(kNotHttp));
      // The same receive may already hold the start of the body. From here bytes points into
      // received, which must stay unchanged until they have been used.
      bytes = std::string_view(received).substr(head_end + 4);
      if (response->status != 200) {
        // Not a stream: the rest is a short answer, read whole.
        if (auto set = stream->set_timeouts(request.read_timeout, kSendTimeout); !set) return broken(set.error());
        auto rest = receive_all(*stream);
        if (!rest) return std::unexpected(rest.error());
        std::string body = std::string(bytes) + *rest;
        // A chunked body that cannot be decoded is left empty, and the status and headers are
        // still returned.
        if (!chunked) response->body = std::move(body);
        else if (auto plain = dechunk(body)) response->body = std::move(*plain);
        return std::move(*response);
      }
    }
    std::string data;
    bool done = false;
    if (!chunked) data.assign(bytes);
    else if (!dechunker.feed(bytes, data, done)) return broken(std::string(kNotHttp));
    // A receive may bring just a head or part of a size line; on_body is not called for such an
    // empty piece.
    if (!data.empty() && !on_body(data)) break;
    if (done) break;
    // Drops the head and first body bytes, already copied into data or the dechunker by now.
    if (!received.empty()) received.clear();
  }
  // Without a head, keep_going is asked once more to tell a caller who gave up from a peer that
  // closed early.
  if (!response) return broken(keep_going() ? std::string(kNotHttp) : "the stream was given up before it answered");
  return std::move(*response);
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
  // Any error counts as unhealthy, whether the connect, the exchange or the parsing failed; the
  // body is ignored.
  return response && response->status == 200;
}

}  // namespace vorel::http
