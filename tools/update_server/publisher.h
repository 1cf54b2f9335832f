// Who may push notices and drop streams: a client on the machine itself that shows the
// publisher token (Authorization: Bearer <token>). Loopback alone let any local user, and
// anything a local user runs, push shells into checking or drop their streams.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorel::update_server {

// The token as given, or why it cannot be one: it must be one word of UTF-8 text, without
// spaces or control characters, so that it goes into a header as it stands.
std::expected<std::string, std::string> checked_token(std::string token);

struct TokenFile {
  std::string token;
  bool created = false;  // the file did not exist and now holds a new token
};

// The token on the first line of `file` (trailing CR, LF and spaces trimmed). A file that
// does not exist is created, readable by its owner alone, with a new token of 32 random
// bytes from the OS as 64 lower-case hex digits. Anything but a regular file is refused
// without being opened for long: reading a FIFO would wait for a writer.
std::expected<TokenFile, std::string> token_from_file(const std::filesystem::path& file);

// Whether a client address, as cpp-httplib writes it, is this machine's: 127.0.0.0/8, ::1,
// and 127.0.0.0/8 mapped into IPv6 (::ffff:127.0.0.1), which is how a client of 127.0.0.1
// shows on a socket bound to ::.
bool is_loopback(std::string_view address);

// Whether an Authorization header value is "Bearer <token>". The time taken depends on the
// length of the value offered alone: neither the place of the first difference nor the
// length of the token shows in it.
bool bearer_matches(std::string_view header_value, std::string_view token);

}  // namespace vorel::update_server
