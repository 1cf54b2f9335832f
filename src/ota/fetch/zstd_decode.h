// Whole-buffer zstd decoding for downloads and patches.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorel::ota::fetch {

// The zstd library's default window limit for decoders (2^27 bytes). A frame that declares a
// larger window is refused, as a streaming decoder with default settings refuses it, so
// every frame a shell accepts can be decoded in bounded memory.
inline constexpr uint64_t kZstdWindowLimit = uint64_t{1} << 27;

// Decodes every frame of `input`. `prefix` is raw content that the first frame may copy
// from (the patch-from form: the old file acts as the window before the output); it is
// referenced in place, not copied. Output beyond `limit` bytes is never produced: the
// result is then cut at `limit` (and will fail any digest check). Empty input decodes to
// nothing. The error is the decoder's text.
std::expected<std::string, std::string> decode_zstd(std::string_view input, std::string_view prefix,
                                                    uint64_t limit);

}  // namespace vorel::ota::fetch
