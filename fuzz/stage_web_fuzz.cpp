// Arbitrary bytes as a web update, staged into a fresh data folder. The first byte says
// how the rest is used: bit 0 set, as the zstd stream itself; else as a tar that the harness
// compresses (bit 1 set: the checksum of every ustar header is made right first, so that
// mutations get past the reader's checksum test). Whatever the archive, staging leaves
// either the complete component or nothing, never a staging folder, never anything outside
// its layer folder, and never a link.
#include <cstdio>
#include <string>

#include <zstd.h>

#include "fuzz_support.h"
#include "ota/stage/stage.h"

namespace {

namespace fs = std::filesystem;
using vorel::fuzz::fail;

constexpr std::uint64_t kDecodedLimit = 4u << 20;

void fix_checksums(std::string& tar) {
  for (std::size_t at = 0; at + 512 <= tar.size(); at += 512) {
    if (tar.compare(at + 257, 5, "ustar") != 0) continue;
    tar.replace(at + 148, 8, 8, ' ');
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[at + i]);
    char field[9];
    std::snprintf(field, sizeof field, "%06o", sum & 0777777u);
    tar.replace(at + 148, 6, field, 6);
    tar[at + 154] = '\0';
  }
}

std::string compress(std::string_view bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const auto n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1);
  if (ZSTD_isError(n)) fail("the harness cannot compress");
  out.resize(n);
  return out;
}

void check_tree(const fs::path& data_dir, bool staged) {
  const auto web = data_dir / "components" / "web";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data_dir, ec))
    if (entry.path().filename() != "components") fail("staging wrote outside the components folder");
  for (const auto& entry : fs::directory_iterator(data_dir / "components", ec))
    if (entry.path().filename() != "web") fail("staging wrote outside its layer folder");
  for (const auto& entry : fs::directory_iterator(web, ec)) {
    const auto name = entry.path().filename();
    if (name != "1.0.0") fail("staging left something beside the component (a staging folder?)");
  }
  const bool placed = fs::exists(web / "1.0.0", ec);
  if (placed != staged) fail(staged ? "staged, but no component" : "failed, but a component is left");
  if (!staged) return;
  if (!fs::is_regular_file(web / "1.0.0" / "index.html", ec)) fail("staged without index.html");
  for (auto it = fs::recursive_directory_iterator(web / "1.0.0", ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink(ec)) fail("staging made a link");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto data_dir = vorel::fuzz::scratch_dir() / "data";
  std::error_code ec;
  fs::remove_all(data_dir, ec);
  fs::create_directories(data_dir);

  std::string archive(vorel::fuzz::as_text(data + 1, size - 1));
  if ((data[0] & 1) == 0) {
    if (data[0] & 2) fix_checksums(archive);
    archive = compress(archive);
  }
  vorel::ota::manifest::WebLayer layer;
  layer.version = "1.0.0";
  layer.min_engine = "0.1.0";
  auto staged = vorel::ota::stage::stage_web(data_dir, layer, archive, kDecodedLimit);
  check_tree(data_dir, staged.has_value());
  return 0;
}
