// keygen <secret-key-file> [label]: a new Ed25519 release key pair. The secret half (its
// 32-byte seed in hexadecimal) goes to a new file that only its owner may read; the public
// half is printed as a line for the pinned-keys text.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <iostream>

#include "commands.h"
#include "platform/os_error.h"

namespace vorel::release {

namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

// Creates the file (never over an existing one: a lost secret key cannot be recovered)
// with mode 0600 and writes the text to it.
std::expected<void, std::string> write_secret(const std::string& file, const std::string& text) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(file + ": " + platform::last_os_error_text());
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  std::string error = ok ? "" : platform::last_os_error_text();
  ::close(fd);
  if (!ok) {
    ::unlink(file.c_str());
    return std::unexpected(file + ": " + error);
  }
  return {};
}

}  // namespace

int keygen(Args args) {
  if (args.empty() || args.size() > 2) return 2;
  std::string label = args.size() == 2 ? args[1] : "primary";
  if (label.empty() || label.find_first_of("\r\n") != std::string::npos)
    return fail("the label must be one line of text");
  if (sodium_init() < 0) return fail("libsodium cannot be initialised");

  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];  // seed, then public key
  crypto_sign_keypair(public_key, secret_key);
  auto written = write_secret(args[0], to_hex(secret_key, crypto_sign_SEEDBYTES) + "\n");
  sodium_memzero(secret_key, sizeof secret_key);
  if (!written) return fail(written.error());
  std::cout << label << ' ' << to_hex(public_key, sizeof public_key) << '\n';
  return 0;
}

}  // namespace vorel::release
