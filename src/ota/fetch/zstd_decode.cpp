#include "ota/fetch/zstd_decode.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: stable in practice, exported by libzstd
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>

namespace vorel::ota::fetch {

namespace {

struct FreeDCtx {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

std::string error_text(std::size_t code) { return ZSTD_getErrorName(code); }

// The streaming decoder refuses a frame whose window exceeds its limit, but its one-pass
// shortcut (taken when the whole frame and its whole output fit the buffers, as here) skips
// that check. So the headers are checked up front, frame by frame, as the stream would.
std::expected<void, std::string> check_windows(std::string_view input) {
  std::size_t position = 0;
  while (position < input.size()) {
    const char* frame = input.data() + position;
    std::size_t available = input.size() - position;
    ZSTD_frameHeader header;
    std::size_t result = ZSTD_getFrameHeader(&header, frame, available);
    if (ZSTD_isError(result) || result > 0) return {};  // the decoder reports it in its words
    if (header.frameType == ZSTD_frame && header.windowSize > kZstdWindowLimit + 1)
      return std::unexpected(ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge));
    std::size_t size = ZSTD_findFrameCompressedSize(frame, available);
    if (ZSTD_isError(size)) return {};
    position += size;
  }
  return {};
}

// How much room to give the output first: the declared content size when the first frame
// has one, else a guess that grows by doubling.
std::size_t first_capacity(std::string_view input, uint64_t limit) {
  unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
  uint64_t guess = declared <= limit ? declared : std::max<uint64_t>(uint64_t{1} << 20, 4 * input.size());
  return static_cast<std::size_t>(std::min<uint64_t>({guess, limit}));
}

}  // namespace

std::expected<std::string, std::string> decode_zstd(std::string_view input, std::string_view prefix,
                                                    uint64_t limit) {
  if (input.empty()) return std::string();
  if (auto windows = check_windows(input); !windows) return std::unexpected(windows.error());
  std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
  if (!context) return std::unexpected("the decoder cannot be created");
  if (!prefix.empty()) {
    std::size_t result = ZSTD_DCtx_refPrefix(context.get(), prefix.data(), prefix.size());
    if (ZSTD_isError(result)) return std::unexpected(error_text(result));
  }

  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::string out;
  std::size_t written = 0;
  std::size_t capacity = first_capacity(input, limit);
  std::string error;
  bool finished = false;
  while (!finished && error.empty()) {
    if (written == capacity) {
      if (written >= limit) break;  // cut here: nothing beyond the limit is produced
      uint64_t grown = std::max<uint64_t>(2 * uint64_t{capacity}, uint64_t{1} << 16);
      capacity = static_cast<std::size_t>(std::min(limit, grown));
    }
    // Grows without zero-filling: the decoder writes every byte that is kept.
    // (The size given to the callback is not relied on: libstdc++ 12 passes the grown
    // capacity there, not the requested size.)
    out.resize_and_overwrite(capacity, [&](char* buffer, std::size_t) {
      ZSTD_outBuffer chunk{buffer + written, capacity - written, 0};
      std::size_t result = ZSTD_decompressStream(context.get(), &chunk, &in);
      written += chunk.pos;
      if (ZSTD_isError(result))
        error = error_text(result);
      else if (in.pos == in.size && result == 0)
        finished = true;
      else if (in.pos == in.size && chunk.pos < chunk.size)
        error = "the stream ends inside a frame";
      return written;
    });
  }
  if (!error.empty()) return std::unexpected(error);
  out.resize(written);
  return out;
}

}  // namespace vorel::ota::fetch
