/*
 * Decodes a zstd input on a background thread and hands the result to one reader in order, through
 * a fixed set of buffers that circulate between the two. The decoding thread takes a free buffer,
 * fills it outside the lock and queues it; next() lends out the oldest queued buffer and gives it
 * back on the following call. A slow reader therefore stalls the decoder instead of growing
 * memory. The last bytes of each returned buffer are saved first, so that bytes_before() can look
 * back across a boundary.
 */
#include "ota/stage/zstd_stream.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace vorel::ota::stage {
namespace {

// Large enough that the tar reader rarely has to stitch a header across two pieces, small
// enough that the pieces in flight stay a few MiB.
constexpr std::size_t kPiece = std::size_t{1} << 20;
// One piece being read, the others decoded ahead.
constexpr std::size_t kPieces = 4;

}  // namespace

std::expected<std::unique_ptr<ZstdStream>, std::string> ZstdStream::open(std::string_view input,
                                                                          std::uint64_t limit) {
  std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder(ZSTD_createDCtx());
  if (!decoder) return std::unexpected("the decoder cannot be allocated");
  std::unique_ptr<ZstdStream> stream(new ZstdStream(std::move(decoder), input, limit));
  try {
    // Started only once the object is complete; the raw pointer stays good because moving the
    // unique_ptr does not move the stream. If the start throws, the destructor finds no joinable
    // thread.
    stream->thread_ = std::thread([raw = stream.get()] { raw->decode_all(); });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("the decoding thread cannot start: ") + error.what());
  }
  return stream;
}

ZstdStream::ZstdStream(std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder, std::string_view input,
                       std::uint64_t limit)
    : decoder_(std::move(decoder)), input_(input), limit_(limit), pieces_(kPieces) {
  for (auto& piece : pieces_) {
    piece.bytes.resize(kPiece);
    // These pointers stay valid because pieces_ is never resized after this.
    free_.push_back(&piece);
  }
}

ZstdStream::~ZstdStream() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// ---- the decoding thread ----

void ZstdStream::decode_all() {
  std::uint64_t produced = 0;
  for (;;) {
    Piece* piece = take_free_piece();
    if (!piece) return;  // the reader is gone
    // Cannot wrap, as each decode is capped at the room left. With a limit of 400,000,000, 381
    // full pieces leave room for 492,544 bytes, and the pass after that finds 0.
    const std::uint64_t room = limit_ - produced;
    if (room == 0) {
      // At the limit: the stream may end here, but it must not go on.
      auto beyond = decode(piece->bytes.data(), 1);
      if (!beyond) return finish(beyond.error());
      if (*beyond > 0)
        return finish("the archive decodes to more than " + std::to_string(limit_) + " bytes");
      return finish("");
    }
    auto decoded = decode(piece->bytes.data(),
                          static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, room)));
    if (!decoded) return finish(decoded.error());
    if (*decoded == 0) return finish("");
    produced += *decoded;
    piece->size = *decoded;
    {
      std::lock_guard lock(mutex_);
      filled_.push_back(piece);
    }
    changed_.notify_all();
  }
}

std::expected<std::size_t, std::string> ZstdStream::decode(char* out_bytes,
                                                            std::size_t capacity) {
  ZSTD_outBuffer out{out_bytes, capacity, 0};
  ZSTD_inBuffer in{input_.data(), input_.size(), input_pos_};
  while (out.pos < out.size) {
    // Input used up while a frame is open still goes to the decoder, which may hold output not yet
    // flushed.
    if (in.pos == in.size && !frame_open_) break;  // every frame decoded and flushed
    const std::size_t out_before = out.pos;
    const std::size_t in_before = in.pos;
    const std::size_t hint = ZSTD_decompressStream(decoder_.get(), &out, &in);
    input_pos_ = in.pos;
    if (ZSTD_isError(hint)) return std::unexpected(ZSTD_getErrorName(hint));
    frame_open_ = hint != 0;
    // There was room for output, so no progress on either side means the decoder needs input that
    // does not exist.
    if (out.pos == out_before && in.pos == in_before)
      return std::unexpected("the zstd stream ends inside a frame");
  }
  return out.pos;
}

ZstdStream::Piece* ZstdStream::take_free_piece() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || !free_.empty(); });
  if (stopping_) return nullptr;
  Piece* piece = free_.back();
  free_.pop_back();
  return piece;
}

void ZstdStream::finish(std::string error) {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    decode_error_ = std::move(error);
  }
  changed_.notify_all();
}

// ---- the reader ----

std::expected<std::span<const char>, std::string> ZstdStream::next() {
  if (!error_.empty()) return std::unexpected(error_);
  std::unique_lock lock(mutex_);
  if (current_) {
    // Keep the kHistory bytes that end where the next piece begins.
    const std::size_t size = current_->size;
    // The copy must precede the return to free_, after which the decoder may overwrite the buffer.
    // A 100-byte piece shifts the history left by 100 and fills its tail.
    if (size >= kHistory) {
      std::memcpy(history_.data(), current_->bytes.data() + size - kHistory, kHistory);
    } else {
      std::memmove(history_.data(), history_.data() + size, kHistory - size);
      std::memcpy(history_.data() + kHistory - size, current_->bytes.data(), size);
    }
    piece_start_ += size;
    free_.push_back(current_);
    current_ = nullptr;
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return finished_ || !filled_.empty(); });
  // Queued pieces go out before the end or an error is reported, so everything decoded ahead of a
  // failure is still delivered.
  if (!filled_.empty()) {
    current_ = filled_.front();
    filled_.pop_front();
    return std::span<const char>(current_->bytes.data(), current_->size);
  }
  if (!decode_error_.empty()) {
    error_ = decode_error_;
    return std::unexpected(error_);
  }
  return std::span<const char>();
}

const char* ZstdStream::bytes_before(std::uint64_t position) {
  const std::size_t size = current_ ? current_->size : 0;
  // Below kHistory there are not enough decoded bytes, and the history would still hold its
  // initial zeros.
  if (position < kHistory || position < piece_start_ || position > piece_start_ + size)
    return nullptr;
  const auto offset = static_cast<std::size_t>(position - piece_start_);
  if (offset >= kHistory) return current_->bytes.data() + offset - kHistory;
  // The bytes straddle the previous piece and this one.
  std::memcpy(scratch_.data(), history_.data() + offset, kHistory - offset);
  // At offset 200, the last 312 bytes of the history are followed by the first 200 of this piece.
  // At offset 0 current_ may be null and is not touched.
  if (offset > 0) std::memcpy(scratch_.data() + kHistory - offset, current_->bytes.data(), offset);
  return scratch_.data();
}

}  // namespace vorel::ota::stage
