#include "ota/stage/tar_headers.h"

#include <algorithm>
#include <string_view>

namespace vorel::ota::stage {
namespace {

// Where the fields sit in a tar header block.
constexpr std::size_t kSizeOffset = 124, kSizeLength = 12;
constexpr std::size_t kChecksumOffset = 148, kChecksumLength = 8;
constexpr std::size_t kTypeOffset = 156;

// A numeric field as the tar reader takes it: blanks first, then octal digits up to the first
// other byte. Nothing for base-256 (sizes far beyond any web archive) or no digit at all.
std::optional<std::uint64_t> octal(const char* field, std::size_t length) {
  if (static_cast<unsigned char>(field[0]) & 0x80) return std::nullopt;
  std::size_t i = 0;
  while (i < length && (field[i] == ' ' || field[i] == '\0')) ++i;
  if (i == length || field[i] < '0' || field[i] > '7') return std::nullopt;
  std::uint64_t value = 0;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
  return value;
}

// The header's own checksum, summed as unsigned or as signed bytes (both are in use).
bool checksum_matches(const std::array<char, 512>& header) {
  const auto stored = octal(header.data() + kChecksumOffset, kChecksumLength);
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const bool in_field = i >= kChecksumOffset && i < kChecksumOffset + kChecksumLength;
    const char c = in_field ? ' ' : header[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

std::uint64_t padded(std::uint64_t size) { return (size + 511) / 512 * 512; }

}  // namespace

void TarHeaderWatch::feed(std::span<const char> piece) {
  std::size_t i = 0;
  while (i < piece.size() && !lost_) {
    const std::uint64_t at = position_ + i;
    const std::size_t left = piece.size() - i;
    if (reading_pax_) {
      const std::size_t n = std::min(left, pax_size_ - pax_fill_);
      std::copy_n(piece.data() + i, n, pax_.data() + pax_fill_);
      pax_fill_ += n;
      i += n;
      if (pax_fill_ == pax_size_) {
        reading_pax_ = false;
        read_pax_size({pax_.data(), pax_size_});
      }
    } else if (at < next_header_) {
      i += static_cast<std::size_t>(std::min<std::uint64_t>(next_header_ - at, left));
    } else {
      const std::size_t n = std::min(left, kBlock - header_fill_);
      std::copy_n(piece.data() + i, n, header_.data() + header_fill_);
      header_fill_ += n;
      i += n;
      if (header_fill_ == kBlock) {
        header_fill_ = 0;
        read_header();
      }
    }
  }
  position_ += piece.size();
}

void TarHeaderWatch::read_header() {
  const std::uint64_t start = next_header_;
  next_header_ = start + kBlock;
  if (std::all_of(header_.begin(), header_.end(), [](char c) { return c == '\0'; })) return;  // end marker
  const auto size = octal(header_.data() + kSizeOffset, kSizeLength);
  if (!size || !checksum_matches(header_)) {
    lost_ = true;  // the reader stops here with an error of its own
    return;
  }
  std::uint64_t data = *size;
  switch (header_[kTypeOffset]) {
    case 'V':
    case 'X':
    case 'A':
      if (!refused_at_) refused_at_ = start;
      break;
    case 'x':  // pax: may give the next entry's size
      if (data > pax_.size()) {
        lost_ = true;  // far longer than any pax record of a web archive
        return;
      }
      reading_pax_ = data > 0;
      pax_size_ = static_cast<std::size_t>(data);
      pax_fill_ = 0;
      break;
    case 'g':
    case 'L':
    case 'K':
      break;
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
      data = 0;  // the reader gives these no data, whatever their size field says
      size_override_.reset();
      break;
    default:
      if (size_override_) data = *size_override_;
      size_override_.reset();
  }
  next_header_ += padded(data);
}

// Records read "<length> <key>=<value>\n", the length counting the whole record.
void TarHeaderWatch::read_pax_size(std::span<const char> data) {
  std::string_view records(data.data(), data.size());
  while (!records.empty()) {
    std::size_t length = 0, i = 0;
    while (i < records.size() && records[i] >= '0' && records[i] <= '9' && length < records.size())
      length = length * 10 + static_cast<std::size_t>(records[i++] - '0');
    if (i == 0 || length < i + 2 || length > records.size()) return;  // the reader refuses it too
    const std::string_view record = records.substr(i + 1, length - i - 2);  // without the blank and "\n"
    records.remove_prefix(length);
    if (!record.starts_with("size=")) continue;
    std::uint64_t value = 0;
    for (char c : record.substr(5)) {
      if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
        lost_ = true;
        return;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    size_override_ = value;
  }
}

}  // namespace vorel::ota::stage
