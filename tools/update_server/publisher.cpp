#include "publisher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "config/page_session.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/hex.h"
#include "platform/utf8.h"

namespace vorel::update_server {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMostLineBytes = 4096;

struct ReadError {
  bool missing = false;  // no such file: one may be made
  std::string text;
};

// The first line of the file, at most kMostLineBytes long, without its line end.
std::expected<std::string, ReadError> read_first_line(const fs::path& file) {
  auto failed = [](int code) { return std::unexpected(ReadError{code == ENOENT, platform::os_error_text(code)}); };
  // O_NONBLOCK: opening a FIFO must not wait for a writer before it can be refused.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failed(errno);
  struct stat info {};
  const bool looked = ::fstat(fd, &info) == 0;
  const int code = errno;
  if (!looked || !S_ISREG(info.st_mode)) {
    ::close(fd);
    if (!looked) return failed(code);
    return std::unexpected(ReadError{false, "not a regular file (a FIFO, a device or a folder holds no token)"});
  }
  std::string text;
  std::array<char, 1024> buffer;
  while (text.size() <= kMostLineBytes && text.find('\n') == std::string::npos) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int read_error = errno;
      ::close(fd);
      return failed(read_error);
    }
    if (got == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  const auto end = text.find('\n');
  if (end == std::string::npos && text.size() > kMostLineBytes)
    return std::unexpected(ReadError{false, "its first line is longer than " + std::to_string(kMostLineBytes) + " bytes"});
  text.resize(std::min(end, text.size()));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The token on the line read from `file`, or why there is none.
std::expected<TokenFile, std::string> held_token(const fs::path& file, std::expected<std::string, ReadError> line) {
  if (!line) return std::unexpected(platform::path_to_utf8(file) + ": " + line.error().text);
  auto token = checked_token(std::move(*line));
  if (!token) return std::unexpected(platform::path_to_utf8(file) + ": " + token.error());
  return TokenFile{std::move(*token), false};
}

std::string new_token() { return platform::random_hex(32); }

}  // namespace

std::expected<std::string, std::string> checked_token(std::string token) {
  if (token.empty()) return std::unexpected("the token is empty");
  if (!platform::is_valid_utf8(token)) return std::unexpected("the token is not UTF-8 text");
  for (unsigned char c : token)
    if (c <= ' ' || c == 0x7f) return std::unexpected("the token holds a space or a control character");
  return token;
}

std::expected<TokenFile, std::string> token_from_file(const fs::path& file) {
  auto line = read_first_line(file);
  if (line || !line.error().missing) return held_token(file, std::move(line));
  // Written in full under a name of its own and linked into place: a server that starts at
  // the same moment finds no file or a whole one, and one token never replaces another.
  const std::string token = new_token();
  fs::path staged = file;
  staged += ".new-" + std::to_string(::getpid());
  fs::path temp = staged;
  temp += ".tmp";
  auto written = platform::replace_file(staged, temp, token + "\n", platform::FileAccess::OwnerOnly);
  if (!written) return std::unexpected(platform::path_to_utf8(file) + ": cannot write a new token: " + written.error());
  const bool linked = ::link(staged.c_str(), file.c_str()) == 0;
  const int code = errno;
  ::unlink(staged.c_str());
  if (linked) return TokenFile{token, true};
  if (code == EEXIST) return held_token(file, read_first_line(file));  // another server's, made first
  return std::unexpected(platform::path_to_utf8(file) + ": cannot write a new token: " + platform::os_error_text(code));
}

bool is_loopback(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

bool bearer_matches(std::string_view header_value, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  if (token.empty() || header_value.size() < kScheme.size()) return false;
  // The scheme's name is not secret, and clients may write it in any case.
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if ((header_value[i] | 0x20) != (kScheme[i] | 0x20)) return false;
  return config::same_secret(header_value.substr(kScheme.size()), token);
}

}  // namespace vorel::update_server
