// Pure parts of the download code: the update base address, digests, zstd decoding limits.
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

#include "ota/fetch/digest.h"
#include "ota/fetch/download.h"
#include "ota/fetch/fetcher.h"
#include "ota/fetch/update_base.h"
#include "ota/fetch/zstd_decode.h"

namespace fetch = vorel::ota::fetch;

namespace {

// Produces one complete zstd frame. ZSTD_compressBound gives the worst-case size, so the buffer is
// large enough even for data that doesn't shrink; the resize then drops the unused tail.
std::string compress(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

}  // namespace

TEST(UpdateBase, EnvironmentRules) {
  const std::string built_in = "https://vorel.example";
  struct Case {
    std::optional<std::string> env;
    std::string base;
  };
  const Case cases[] = {
      {std::nullopt, built_in},
      {"", built_in},
      {" \t ", built_in},
      {std::string("http://x/\xff"), built_in},  // not UTF-8: counts as unset
      {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
      {" http://a/", " http://a"},  // used as it stands: later requests fail on the blank
      {"http://a/ ", "http://a/ "},  // only slashes are removed
      {"http://a", "http://a"},
  };
  // The built-in address is passed with a slash at its end and expected without it, so the
  // stripping applies to the fallback as well.
  for (const auto& c : cases)
    EXPECT_EQ(fetch::resolve_update_base(c.env, built_in + "/"), c.base) << c.env.value_or("<unset>");
  EXPECT_EQ(fetch::manifest_url("https://u", "linux-x64"), "https://u/api/update/linux-x64.json");
  EXPECT_TRUE(fetch::default_update_base().starts_with("https://"));
}

TEST(Digest, Sha256AndComparison) {
  EXPECT_EQ(fetch::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  fetch::Sha256 pieces;
  // Feeding "a" and then "bc" must equal hashing "abc" at once, as a download arrives in pieces of
  // any size.
  pieces.update("a");
  pieces.update("bc");
  EXPECT_EQ(pieces.finish_hex(), fetch::sha256_hex("abc"));
  // Hex digits match in either letter case, but a shorter digest that is a prefix of the other
  // does not.
  EXPECT_TRUE(fetch::same_digest("BA7816bf", "ba7816BF"));
  EXPECT_FALSE(fetch::same_digest("ba7816bf", "ba7816b"));
  EXPECT_FALSE(fetch::same_digest("ba7816bf", "ba7816bg"));
}

TEST(Delivery, PrintedForm) {
  EXPECT_EQ(fetch::delivery_text(fetch::PatchDelivery{5242880}), "Patch { bytes: 5242880 }");
  EXPECT_EQ(fetch::delivery_text(fetch::FullDelivery{12}), "Full { bytes: 12 }");
}

TEST(DecodeZstd, FramesLimitsAndFaults) {
  std::string data(300000, 'x');
  // Every seventh byte is replaced, for example data[28] becomes 'c' since 28 % 26 is 2, so that
  // misplaced or repeated output would be noticed.
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>('a' + i % 26);
  auto frame = compress(data);

  // Large buffers are compared with == so that a failure does not print them.
  auto decoded = [](std::string_view input, uint64_t limit) {
    return fetch::decode_zstd(input, {}, limit).value_or("<error>");
  };
  EXPECT_TRUE(decoded(frame, fetch::kMaxBodyBytes) == data);
  // Frames placed one after another decode to their joined contents.
  EXPECT_TRUE(decoded(frame + frame, fetch::kMaxBodyBytes) == data + data);
  EXPECT_EQ(decoded("", fetch::kMaxBodyBytes), "");
  // Output is cut at the limit, never produced beyond it.
  EXPECT_TRUE(decoded(frame, 1000) == data.substr(0, 1000));
  // The limit of 400000 falls 100000 bytes into the second frame, which shows that it covers the
  // total output and not each frame.
  auto cut = decoded(frame + frame, 400000);
  EXPECT_EQ(cut.size(), 400000u);
  EXPECT_TRUE(cut == (data + data).substr(0, 400000));

  // Input that stops early is an error, unlike output cut at the limit, which is a normal result.
  auto truncated = fetch::decode_zstd(frame.substr(0, frame.size() - 5), {}, fetch::kMaxBodyBytes);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error(), "the stream ends inside a frame");
  auto garbage = fetch::decode_zstd("not zstd at all", {}, fetch::kMaxBodyBytes);
  ASSERT_FALSE(garbage.has_value());
  // This is libzstd's own error text, passed on unchanged.
  EXPECT_EQ(garbage.error(), "Unknown frame descriptor");
}
