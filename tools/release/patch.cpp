// patch [--level N] <old-file> <new-file> <patch-file>: a zstd frame of the new file that
// copies from the old file as a raw-content prefix (the patch-from form), which shells apply
// to their installed copy. Shells decode with the zstd library's default window limit, so
// the frame's window is kept within it, and the patch is applied once with the shell's own
// decoder before it is written.
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <memory>

#include "commands.h"
#include "ota/fetch/fetcher.h"
#include "ota/fetch/zstd_decode.h"

namespace vorel::release {

namespace {

struct FreeCCtx {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// The window covers both files when it can (so the end of the new file still reaches the
// start of the old one), but never exceeds what shells decode.
int window_log(std::size_t old_size, std::size_t new_size) {
  uint64_t span = uint64_t{old_size} + new_size;
  int log = span <= 1 ? 0 : static_cast<int>(std::bit_width(span - 1));
  int smallest = ZSTD_cParam_getBounds(ZSTD_c_windowLog).lowerBound;
  return std::clamp(log, smallest, std::countr_zero(ota::fetch::kZstdWindowLimit));
}

std::expected<std::string, std::string> make_patch(std::string_view old_file,
                                                   std::string_view new_file, int level) {
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> context(ZSTD_createCCtx());
  if (!context) return std::unexpected("the encoder cannot be created");
  auto set = [&](ZSTD_cParameter parameter, int value) {
    return ZSTD_CCtx_setParameter(context.get(), parameter, value);
  };
  for (std::size_t result : {set(ZSTD_c_compressionLevel, level),
                             set(ZSTD_c_windowLog, window_log(old_file.size(), new_file.size())),
                             set(ZSTD_c_enableLongDistanceMatching, 1),
                             set(ZSTD_c_checksumFlag, 1),
                             ZSTD_CCtx_refPrefix(context.get(), old_file.data(), old_file.size())})
    if (ZSTD_isError(result)) return std::unexpected(ZSTD_getErrorName(result));
  std::string patch(ZSTD_compressBound(new_file.size()), '\0');
  std::size_t size = ZSTD_compress2(context.get(), patch.data(), patch.size(), new_file.data(),
                                    new_file.size());
  if (ZSTD_isError(size)) return std::unexpected(ZSTD_getErrorName(size));
  patch.resize(size);
  return patch;
}

}  // namespace

int patch(Args args) {
  int level = 19;
  if (args.size() == 5 && args[0] == "--level") {
    auto [end, error] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), level);
    if (error != std::errc{} || end != args[1].data() + args[1].size() || level < 1 ||
        level > ZSTD_maxCLevel())
      return fail("--level takes a number from 1 to " + std::to_string(ZSTD_maxCLevel()));
    args = args.subspan(2);
  }
  if (args.size() != 3) return 2;
  auto old_file = read_input(args[0]);
  if (!old_file) return fail(old_file.error());
  auto new_file = read_input(args[1]);
  if (!new_file) return fail(new_file.error());
  // A patch only helps if the frame can reach the old file from the new one.
  constexpr uint64_t limit = ota::fetch::kZstdWindowLimit;
  if (old_file->size() > limit || new_file->size() > limit)
    return fail("a file of more than " + std::to_string(limit) +
                " bytes cannot be patched: shells decode patches with the zstd library's "
                "default window limit of 128 MiB; publish the full download only");

  auto made = make_patch(*old_file, *new_file, level);
  if (!made) return fail("patch: " + made.error());
  auto applied = ota::fetch::decode_zstd(*made, *old_file, ota::fetch::kMaxBodyBytes);
  if (!applied || *applied != *new_file)
    return fail("the patch does not apply with the shell's decoder: " +
                (applied ? std::string("its output differs") : applied.error()));
  auto written = write_output(args[2], *made);
  return written ? 0 : fail(written.error());
}

}  // namespace vorel::release
