// A zstd stream decoded piece by piece, for the web archive: the decoded archive is never
// held whole in memory, and it is cut off at a limit. The decoding runs on a thread of its
// own, a few pieces ahead of the reader, so that decoding and unpacking overlap.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zstd.h>

namespace vorel::ota::stage {

class ZstdStream {
 public:
  // The tar header size: how much of the decoded stream before the current piece is kept.
  static constexpr std::size_t kHistory = 512;

  // Sets up the decoder (the library's default settings: no dictionary, the default window
  // limit) and starts decoding. The error is the decoder's. `input` must outlive the stream.
  static std::expected<std::unique_ptr<ZstdStream>, std::string> open(std::string_view input,
                                                                      std::uint64_t limit);
  // Stops the decoding thread (it may be pieces ahead) and waits for it.
  ~ZstdStream();
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;

  // The next piece of the decoded stream; empty at its end. The piece stays valid until the
  // next call. Errors: the decoder's text for input that is not zstd or is damaged;
  // "the zstd stream ends inside a frame" for a cut input; "the archive decodes to more than
  // N bytes" when the stream goes on beyond the limit (what lies beyond is never returned).
  std::expected<std::span<const char>, std::string> next();

  // The kHistory decoded bytes that end at `position` (a count of decoded bytes), when they
  // are still held: `position` must lie in the current piece or at its start. Else nullptr.
  // Valid until the next call of either function.
  const char* bytes_before(std::uint64_t position);

  // The first error that next() returned, or empty.
  const std::string& error() const { return error_; }

 private:
  struct DecoderFree {
    void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
  };
  struct Piece {
    std::vector<char> bytes;
    std::size_t size = 0;
  };

  ZstdStream(std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder, std::string_view input,
             std::uint64_t limit);

  // The decoding thread and its parts.
  void decode_all();
  std::expected<std::size_t, std::string> decode(char* out, std::size_t capacity);
  Piece* take_free_piece();
  void finish(std::string error);

  // Decoder side (only the decoding thread touches these once it runs).
  std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder_;
  std::string_view input_;
  std::size_t input_pos_ = 0;
  bool frame_open_ = false;
  std::uint64_t limit_;

  // Shared, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Piece> pieces_;
  std::vector<Piece*> free_;
  std::deque<Piece*> filled_;
  bool finished_ = false;  // no more pieces will come
  bool stopping_ = false;  // the reader is gone
  std::string decode_error_;

  // Reader side.
  Piece* current_ = nullptr;
  std::uint64_t piece_start_ = 0;  // decoded bytes before the current piece
  std::array<char, kHistory> history_{};  // the kHistory bytes before the current piece
  std::array<char, kHistory> scratch_{};
  std::string error_;

  std::thread thread_;
};

}  // namespace vorel::ota::stage
