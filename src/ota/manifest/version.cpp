/*
 * Reads version texts into lists of numbers and orders them. Both public comparisons go through
 * compare, which gives nothing if either side does not parse, and they turn that into false. An
 * unreadable version is thus neither newer nor sufficient.
 */
#include "ota/manifest/version.h"

#include <charconv>
#include <algorithm>
#include <compare>

namespace vorel::ota::manifest {

namespace {

std::optional<uint64_t> parse_number(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // from_chars accepts no sign, so a full match means digits only.
  if (error != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Nothing when either side does not parse.
std::optional<std::strong_ordering> compare(std::string_view left, std::string_view right) {
  auto a = parse_version(left);
  auto b = parse_version(right);
  if (!a || !b) return std::nullopt;
  std::size_t length = std::max(a->size(), b->size());
  // Vectors compare element by element and a shorter one that is a prefix ranks lower, so without
  // the padding {1, 2} would be less than {1, 2, 0}.
  a->resize(length, 0);
  b->resize(length, 0);
  return *a <=> *b;
}

}  // namespace

std::optional<std::vector<uint64_t>> parse_version(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  while (text.starts_with('v')) text.remove_prefix(1);
  // With no suffix the search gives npos and substr keeps the whole text. "v1.4.0-rc1" is down to
  // "1.4.0" here and yields {1, 4, 0}.
  text = text.substr(0, text.find_first_of("-+"));

  std::vector<uint64_t> numbers;
  while (true) {
    auto dot = text.find('.');
    auto number = parse_number(text.substr(0, dot));
    // An empty piece fails too, so "1..2" and "1.2." are not versions.
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (dot == std::string_view::npos) return numbers;
    text.remove_prefix(dot + 1);
  }
}

bool is_newer(std::string_view current, std::string_view candidate) {
  auto order = compare(candidate, current);
  return order && *order == std::strong_ordering::greater;
}

bool at_least(std::string_view version, std::string_view minimum) {
  auto order = compare(version, minimum);
  return order && *order != std::strong_ordering::less;
}

}  // namespace vorel::ota::manifest
