// The tar reader consumes some records of an archive by itself, never showing them as
// entries: pax and GNU long-name records, which every tar tool writes, but also volume
// labels ("V"), old Solaris extended headers ("X") and Solaris ACLs ("A"), which no web
// archive needs. This watch follows the record chain of the decoded stream beside the
// reader, so that those records can be refused like any unknown entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vorel::ota::stage {

class TarHeaderWatch {
 public:
  // The next piece of the decoded stream, in order.
  void feed(std::span<const char> piece);

  // Whether a refused record starts before `position` (a count of decoded bytes).
  bool refused_before(std::uint64_t position) const { return refused_at_ && *refused_at_ < position; }

 private:
  void read_header();
  void read_pax_size(std::span<const char> data);

  static constexpr std::size_t kBlock = 512;

  std::uint64_t position_ = 0;     // decoded bytes seen
  std::uint64_t next_header_ = 0;  // where the next record starts
  bool lost_ = false;              // the chain could not be followed: watch no more
  std::optional<std::uint64_t> refused_at_;

  std::array<char, kBlock> header_{};
  std::size_t header_fill_ = 0;

  // A pax record's data, gathered to read a "size" that replaces the next entry's own.
  bool reading_pax_ = false;
  std::array<char, 4096> pax_{};
  std::size_t pax_fill_ = 0, pax_size_ = 0;
  std::optional<std::uint64_t> size_override_;
};

}  // namespace vorel::ota::stage
