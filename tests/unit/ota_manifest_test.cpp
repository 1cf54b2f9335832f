// Release manifests: strict Ed25519, canonical base64, the envelope and manifest shapes,
// pinned keys and versions.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

#include "ota/manifest/base64.h"
#include "ota/manifest/verify.h"
#include "ota/manifest/version.h"
#include "test_support.h"

namespace manifest = vorel::ota::manifest;

namespace {

// Both optional pointers for ignored characters and the end position are null, so sodium_hex2bin
// fails on any character that is not a hex digit instead of stopping there. An empty text gives an
// empty result, which the first RFC vector needs for its message.
std::string from_hex(std::string_view hex) {
  std::string bytes(hex.size() / 2, '\0');
  size_t length = 0;
  EXPECT_EQ(sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(),
                           hex.size(), nullptr, &length, nullptr),
            0);
  bytes.resize(length);
  return bytes;
}

// Copies at most N bytes, so input of the wrong size fails the expectation without running past
// the array; a short input leaves zeros at the end.
template <size_t N>
std::array<unsigned char, N> array_of(std::string_view bytes) {
  std::array<unsigned char, N> out{};
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// Takes the size explicitly because keys and signatures may contain zero bytes, at which a C
// string would end.
std::string as_string(const unsigned char* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A development key pair from its fixture seed.
struct KeyPair {
  manifest::PublicKey public_key;
  // In libsodium's layout this is the 32-byte seed followed by the 32-byte public key.
  // SmallOrderRIsRefused depends on it when it hashes the first 32 bytes to get the private
  // scalar.
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret;
};

// Only the first 64 characters of the fixture are used, which are the 32 seed bytes in hex; a line
// break after them would otherwise fail in from_hex. The same seed gives the same pair each time,
// so tests can compare it with the pinned keys.
KeyPair fixture_key(const std::string& name) {
  auto seed = from_hex(vorel::test::read_text(vorel::test::source_dir() / "tests/fixtures/keys" / name)
                           .substr(0, 64));
  KeyPair pair{};
  crypto_sign_seed_keypair(pair.public_key.data(), pair.secret.data(),
                           reinterpret_cast<const unsigned char*>(seed.data()));
  return pair;
}

// Ed25519 signing has no random part, so the same key and message give the same 64 bytes. The
// vector test relies on that to compare signatures directly. The length pointer can be null
// because the size is fixed.
std::string sign_bytes(const KeyPair& key, std::string_view message) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       key.secret.data());
  return signature;
}

// The manifest goes in as a JSON string, not as a nested object. dump() escapes its quotes, and a
// reader has to undo that before checking the signature.
std::string envelope(std::string_view manifest_text, std::string_view signature_base64) {
  return nlohmann::json{{"manifest", manifest_text}, {"signature", signature_base64}}.dump();
}

// Signs the manifest text before it is escaped, so the signature covers the string's value and not
// its spelling in the envelope.
std::string signed_envelope(const KeyPair& key, std::string_view manifest_text) {
  return envelope(manifest_text, manifest::encode_base64(sign_bytes(key, manifest_text)));
}

// If the text fails to parse, the test is marked as failed and an empty key list comes back, so
// callers that index the list must check its size first.
manifest::PinnedKeys builtin_keys() {
  auto keys = manifest::parse_pinned_keys(manifest::builtin_pinned_keys_text());
  EXPECT_TRUE(keys.has_value()) << keys.error();
  return keys.value_or(manifest::PinnedKeys{});
}

// Carries only version and asset and no layers, enough for parse_manifest to accept it. Tests of
// the envelope use it so that a refusal can't come from the manifest.
constexpr std::string_view kMinimal = R"({"version":"1.0.0","asset":"linux-x64"})";

}  // namespace

// --- strict Ed25519 -------------------------------------------------------------------------

TEST(Ed25519, Rfc8032VectorsVerifyAndSignAlike) {
  struct Vector {
    // The 32-byte seed in hex, not libsodium's 64-byte secret key; crypto_sign_seed_keypair
    // expands it below.
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  // The messages are zero, one and two bytes long, so the empty message is covered too.
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
       "6bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d"
       "8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6"
       "594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    auto key = array_of<32>(from_hex(v.public_key));
    auto message = from_hex(v.message);
    auto signature = array_of<64>(from_hex(v.signature));
    EXPECT_TRUE(manifest::verify_strict(key, message, signature)) << v.public_key;

    // The secret key of the vector derives the same public key and signature.
    KeyPair pair{};
    auto seed = from_hex(v.secret);
    crypto_sign_seed_keypair(pair.public_key.data(), pair.secret.data(),
                             reinterpret_cast<const unsigned char*>(seed.data()));
    EXPECT_EQ(pair.public_key, key);
    EXPECT_EQ(sign_bytes(pair, message), as_string(signature.data(), 64));

    // Byte 10 lies in the first half of the signature, the encoded point R; the second half, from
    // byte 32, holds the scalar S. One changed bit there, or one more byte in the message, must be
    // enough for a refusal.
    auto flipped = signature;
    flipped[10] ^= 1;
    EXPECT_FALSE(manifest::verify_strict(key, message, flipped));
    EXPECT_FALSE(manifest::verify_strict(key, message + "x", signature));
  }
}

// S + L (the group order) satisfies the equation exactly as S does; only the rule that S
// be canonical refuses it.
TEST(Ed25519, NonCanonicalScalarIsRefused) {
  auto key = fixture_key("primary.key");
  std::string message = "release";
  auto signature = array_of<64>(sign_bytes(key, message));
  // Proves that the signature is good before it is altered, so the refusal at the end can only
  // come from the changed scalar.
  ASSERT_TRUE(manifest::verify_strict(key.public_key, message, signature));

  // Little-endian like S itself: the lowest byte comes first and the 10 at the end is the highest.
  auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  // Adds byte by byte from the lowest, carrying over. A sum of 0x1f0, for example, stores 0xf0 and
  // passes 1 on to the next byte.
  for (size_t i = 0; i < 32; ++i) {
    unsigned sum = signature[32 + i] + static_cast<unsigned char>(order[i]) + carry;
    signature[32 + i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
  }
  // S is below L, which is slightly more than 2^252, so S + L stays below 2^254 and fits in 32
  // bytes. A carry left over would mean that the stored value is not S + L and the test would
  // prove nothing.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(manifest::verify_strict(key.public_key, message, signature));
}

// R = the neutral element and S = k·a satisfy the cofactorless equation S·B = R + k·A for a
// real key; the signature must still be refused because R is of small order.
TEST(Ed25519, SmallOrderRIsRefused) {
  auto key = fixture_key("backup.key");
  std::string message = "release";
  // The neutral element has x = 0 and y = 1, and a point is encoded as its y in little-endian
  // order, hence a 1 followed by 31 zeros.
  std::array<unsigned char, 32> neutral{1};

  unsigned char hashed[crypto_hash_sha512_BYTES];
  crypto_hash_sha512_state state;
  // Computes k as Ed25519 defines it, SHA-512 over R, then the public key, then the message.
  // Another order would give another k, and the forged equation would no longer hold for the
  // verifier.
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, neutral.data(), 32);
  crypto_hash_sha512_update(&state, key.public_key.data(), 32);
  crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size());
  crypto_hash_sha512_final(&state, hashed);
  unsigned char k[32], a[32], s[32];
  // Brings the 64-byte hash down to a scalar modulo the group order. It has to happen before the
  // next call, which reuses the same buffer for the hash of the seed.
  crypto_core_ed25519_scalar_reduce(k, hashed);
  crypto_hash_sha512(hashed, key.secret.data(), 32);  // a = clamp(SHA-512(seed)[0..32])
  // Clamping clears the three lowest bits and the top bit and sets the one below it. Without it, a
  // would not be the scalar behind the public key, and S·B would differ from k·A.
  hashed[0] &= 248;
  hashed[31] &= 127;
  hashed[31] |= 64;
  std::copy_n(hashed, 32, a);
  // The product is reduced modulo the group order, so S is canonical and the refusal can't be due
  // to the rule tested in NonCanonicalScalarIsRefused.
  crypto_core_ed25519_scalar_mul(s, k, a);

  // The equation holds: S·B equals k·A.
  unsigned char sb[32], ka[32];
  // The noclamp variants multiply by exactly the scalar given. The clamping ones would change s
  // and k and spoil the comparison.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb, s), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka, k, key.public_key.data()), 0);
  ASSERT_EQ(as_string(sb, 32), as_string(ka, 32));

  // A signature is R followed by S, 32 bytes each.
  manifest::Signature signature{};
  std::copy_n(neutral.begin(), 32, signature.begin());
  std::copy_n(s, 32, signature.begin() + 32);
  EXPECT_FALSE(manifest::verify_strict(key.public_key, message, signature));
}

// With the neutral element as public key, R = S·B satisfies the equation for every
// message: a key of small order would let anyone sign.
TEST(Ed25519, SmallOrderPublicKeyIsRefusedThoughItParses) {
  manifest::PublicKey neutral{1};
  unsigned char s[32];
  // Gives a nonzero scalar below the group order, so S is canonical and R = S·B is not the neutral
  // element. Only the public key is left as a reason for refusal.
  crypto_core_ed25519_scalar_random(s);
  manifest::Signature signature{};
  // Writes the point R straight into the first 32 bytes of the signature; S follows in the other
  // half.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(signature.data(), s), 0);
  std::copy_n(s, 32, signature.begin() + 32);
  EXPECT_FALSE(manifest::verify_strict(neutral, "anything", signature));

  // It is a curve point, so the pinned-keys text takes it; it just never verifies.
  auto keys = manifest::parse_pinned_keys(
      "primary 0100000000000000000000000000000000000000000000000000000000000000\n");
  ASSERT_TRUE(keys.has_value()) << keys.error();
  // The same signature taken through the whole envelope path: the pinned key is accepted as text,
  // yet verification fails with the ordinary signature message.
  EXPECT_EQ(manifest::verify_manifest(envelope(kMinimal, manifest::encode_base64(
                                                             as_string(signature.data(), 64))),
                                      *keys)
                .error(),
            "signature does not verify");
}

// --- base64 ---------------------------------------------------------------------------------

TEST(Base64, OnlyTheCanonicalPaddedSpellingDecodes) {
  // Two bytes are 16 bits, while three characters carry 18, so two spare bits remain and must be
  // zero. 'I' stands for 8, binary 001000, and fits.
  EXPECT_EQ(manifest::encode_base64("ab"), "YWI=");
  EXPECT_EQ(manifest::decode_base64("YWI="), "ab");
  EXPECT_EQ(manifest::decode_base64("YWJj"), "abc");
  EXPECT_EQ(manifest::decode_base64(""), "");
  // "YWJ=" is refused because 'J' is 9, binary 001001, which leaves a spare bit set; a lenient
  // decoder would read it as "ab" too. "YW==" likewise has spare bits set. The others lack
  // padding, have too much of it, contain blanks or line breaks, go on after the padding, or use
  // the URL alphabet.
  for (const char* text : {"YWI", "YWJ=", "YW==", "YWI==", "YW I=", "YWI=\n", "YWI=YWI=", "YW-_",
                           "YWI=A"})
    EXPECT_FALSE(manifest::decode_base64(text).has_value()) << text;
}

// --- envelopes ------------------------------------------------------------------------------

TEST(VerifyManifest, PrimaryAndBackupKeysAreAccepted) {
  auto keys = builtin_keys();
  // Ends the test here if a key is missing, since keys[0] is read further down.
  ASSERT_EQ(keys.size(), 2u);
  for (const char* name : {"primary.key", "backup.key"}) {
    auto verified = manifest::verify_manifest(signed_envelope(fixture_key(name), kMinimal), keys);
    ASSERT_TRUE(verified.has_value()) << name << ": " << verified.error();
    EXPECT_EQ(verified->version, "1.0.0");
  }
  // Valid under backup only: the primary key alone refuses it.
  auto backup_only = signed_envelope(fixture_key("backup.key"), kMinimal);
  // The list is cut down to the first pinned key, so acceptance above must have come from the
  // second one.
  EXPECT_EQ(manifest::verify_manifest(backup_only, {keys[0]}).error(), "signature does not verify");
}

TEST(VerifyManifest, SignatureCoversTheUnescapedValue) {
  auto key = fixture_key("primary.key");
  // Written without blanks and with a plain slash: these are the bytes the respelled envelope
  // below must yield once its escapes are undone.
  std::string text = "{\"version\":\"1.0.0\",\"asset\":\"linux-x64\",\"notes\":{\"en\":\"A/B\"}}";
  auto signature = manifest::encode_base64(sign_bytes(key, text));
  // Another writer's escaping of the same value: \u0041 for A, \/ for /.
  std::string respelled = R"({"signature":")" + signature +
                          R"(","manifest":"{\"version\":\"1.0.0\",\"asset\":\"linux-x64\",)"
                          R"(\"notes\":{\"en\":\"\u0041\/B\"}}"})";
  auto verified = manifest::verify_manifest(respelled, builtin_keys());
  ASSERT_TRUE(verified.has_value()) << verified.error();
  EXPECT_EQ(verified->notes.at("en"), "A/B");

  // As JSON the changed text means the same, but the signature covers bytes. A verifier that
  // parsed the manifest and wrote it out again before checking would accept this one.
  std::string changed = text;
  changed.insert(1, " ");  // a blank inside the signed value
  EXPECT_EQ(manifest::verify_manifest(envelope(changed, signature), builtin_keys()).error(),
            "signature does not verify");
}

// The checks run in a fixed order: envelope shape, base64, signature length, signature, and only
// then the manifest. Each message thus tells how far the text got, and manifest contents are not
// parsed until a key has vouched for them.
TEST(VerifyManifest, MessagesInTheirOrder) {
  auto key = fixture_key("primary.key");
  auto good = manifest::encode_base64(sign_bytes(key, kMinimal));
  // 64 bytes take 88 base64 characters, the last two being "==". Without them the text holds the
  // same data but is not the canonical spelling.
  std::string unpadded = good.substr(0, good.size() - 2);
  auto keys = builtin_keys();
  struct Case {
    std::string text;
    std::string message;  // exact, or a prefix when it ends with ": "
  };
  // The envelope rows cover text that isn't JSON, a missing field, a repeated field and text after
  // the closing brace. Lengths of 63 and 65 bytes lie directly on either side of the right one,
  // and 64 letters 'a' get past the length check but fail verification.
  const Case cases[] = {
      {"not json", "envelope: "},
      {R"({"manifest":"{}"})", "envelope: "},
      {R"({"manifest":"{}","signature":"x","signature":"y"})", "envelope: "},
      {envelope(kMinimal, good) + " x", "envelope: "},
      {envelope(kMinimal, unpadded), "signature is not base64"},
      {envelope(kMinimal, manifest::encode_base64(std::string(63, 'a'))), "signature is not 64 bytes"},
      {envelope(kMinimal, manifest::encode_base64(std::string(65, 'a'))), "signature is not 64 bytes"},
      {envelope(kMinimal, manifest::encode_base64(std::string(64, 'a'))), "signature does not verify"},
      // An unsigned manifest is never read: its fault shows as a signature failure.
      {envelope(R"({"version":"1"})", good), "signature does not verify"},
      {signed_envelope(key, R"({"version":"1"})"), "manifest: "},
  };
  for (const auto& c : cases) {
    auto result = manifest::verify_manifest(c.text, keys);
    ASSERT_FALSE(result.has_value()) << c.text;
    if (c.message.ends_with(": "))
      EXPECT_TRUE(result.error().starts_with(c.message)) << c.text << " -> " << result.error();
    else
      EXPECT_EQ(result.error(), c.message) << c.text;
  }
  // The whole byte range is read: nothing may hide behind a NUL, signed or not.
  const std::string nul_tail = std::string(kMinimal) + std::string(1, '\0') + R"({"version":"6.6.6"} junk)";
  // This manifest is properly signed, so the refusal comes from parsing it; the next check puts
  // the NUL outside the signed part, where the envelope reader has to notice it.
  EXPECT_TRUE(manifest::verify_manifest(signed_envelope(key, nul_tail), keys).error().starts_with("manifest: a NUL byte"));
  EXPECT_TRUE(manifest::verify_manifest(envelope(kMinimal, good) + std::string(1, '\0') + "garbage", keys)
                  .error()
                  .starts_with("envelope: a NUL byte"));
  // Unsigned bytes cost what reading them costs: anything beyond the limit is refused unread,
  // and below it nothing but the two strings is kept.
  const std::string padding(manifest::kMaxEnvelopeBytes, ' ');
  // The padding alone is as long as the limit, so the whole exceeds it by the length of the
  // envelope. Blanks after a JSON value are allowed, so the size is the only reason for a refusal.
  EXPECT_EQ(manifest::verify_manifest(envelope(kMinimal, good) + padding, keys).error(),
            "envelope: larger than 1048576 bytes");
  const std::string filler = R"(,"x":[{"y":")" + std::string(500'000, 'a') + R"("}])";
  auto roomy = envelope(kMinimal, good);
  // Inserted in front of the closing brace, which makes it one more member of the envelope. About
  // 500,000 bytes stay below the limit of 1,048,576, and the unknown member is skipped.
  roomy.insert(roomy.size() - 1, filler);
  EXPECT_TRUE(manifest::verify_manifest(roomy, keys)) << roomy.substr(0, 100);
  for (const char* shape : {R"({"manifest":{},"signature":"x"})", R"({"manifest":"{}","signature":7})", R"(["x"])"})
    EXPECT_TRUE(manifest::verify_manifest(shape, keys).error().starts_with("envelope: ")) << shape;

  // The missing field is named in the reader's words.
  EXPECT_NE(manifest::verify_manifest(signed_envelope(key, R"({"version":"1"})"), keys)
                .error()
                .find("'asset'"),
            std::string::npos);
  // Blanks around the signature are ignored.
  auto padded = manifest::verify_manifest(envelope(kMinimal, "  " + good + "\n"), keys);
  // Only blanks outside the base64 text are dropped; one inside it is refused, as "YW I=" shows in
  // the base64 test.
  EXPECT_TRUE(padded.has_value());
}

// --- manifests ------------------------------------------------------------------------------

TEST(ParseManifest, EveryFieldIsRead) {
  auto parsed = manifest::parse_manifest(R"({
    "version": "2.0.0", "asset": "linux-x64", "date": "2024-05-01", "notes": {"en": "New"},
    "critical": true, "future": {"x": [1, 2]},
    "app": {"version": "0.2.0", "url": "https://u/app", "sha256": "AB", "size": 10,
            "patches": [{"from": "0.1.5", "url": "https://u/p", "sha256": "cd", "size": 3},
                        {"from": "0.1.4", "url": "https://u/q", "sha256": "ef"}]},
    "engine": {"version": "1.4.0", "url": "https://u/e", "sha256": "12", "minShell": "0.1.0"},
    "web": {"version": "1.4.1", "url": "https://u/w", "sha256": "34", "minEngine": "1.4.0",
            "patches": "ignored on the web layer"}})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // Shows what happens to fields that are absent or unknown: a missing size becomes 0, "future" is
  // skipped, and patches on the web layer are not looked at, even though the value is a string.
  // The digest "AB" keeps its letter case.
  manifest::Manifest expected{
      .version = "2.0.0", .asset = "linux-x64", .date = "2024-05-01", .notes = {{"en", "New"}},
      .critical = true,
      .app = manifest::AppLayer{"0.2.0", "https://u/app", "AB", 10,
                                {{"0.1.5", "https://u/p", "cd", 3}, {"0.1.4", "https://u/q", "ef", 0}}},
      .engine = manifest::EngineLayer{"1.4.0", "https://u/e", "12", 0, {}, "0.1.0"},
      .web = manifest::WebLayer{"1.4.1", "https://u/w", "34", 0, "1.4.0"}};
  EXPECT_EQ(*parsed, expected);

  // A null app or date counts as missing and equals the default. Notes are stricter:
  // StrictnessTable refuses null there.
  auto minimal = manifest::parse_manifest(R"({"asset":"a","version":"1","app":null,"date":null})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  manifest::Manifest bare;
  bare.version = "1";
  bare.asset = "a";
  EXPECT_EQ(*minimal, bare);
}

TEST(ParseManifest, StrictnessTable) {
  // The required fields without braces, so that each row can append its members and close the
  // object itself.
  const std::string head = R"("version":"1","asset":"a")";
  // A complete engine layer, so that the only fault in a row is the one it adds. The text in extra
  // follows directly after the last field and must therefore begin with a comma.
  auto engine = [](const std::string& extra) {
    return R"("engine":{"version":"2","url":"u","sha256":"s","minShell":"0")" + extra + "}";
  };
  struct Case {
    std::string json;
    std::string error_part;
  };
  // Duplicate keys are refused at any depth, even inside the unknown member "x". A size has to be
  // written as an integer: 1e3 is refused though its value is whole, and 18446744073709551616 is
  // one more than 64 bits can hold. Errors name the path to the fault, such as "engine: patches:
  // [0]: size: ".
  const Case cases[] = {
      {"{" + head + R"(,"version":"2"})", "duplicate key \"version\""},
      {"{" + head + R"(,"notes":{"en":"a","en":"b"}})", "duplicate key \"en\""},
      {"{" + head + "," + engine(R"(,"patches":[{"from":"1","from":"1","url":"u","sha256":"s"}])") + "}",
       "duplicate key \"from\""},
      {"{" + head + R"(,"x":{"y":1,"y":2}})", "duplicate key \"y\""},
      {"{" + head + "," + engine(R"(,"size":-1)") + "}", "size: must be a non-negative integer"},
      {"{" + head + "," + engine(R"(,"size":1.5)") + "}", "size: must be a non-negative integer"},
      {"{" + head + "," + engine(R"(,"size":1e3)") + "}", "size: must be a non-negative integer"},
      {"{" + head + "," + engine(R"(,"size":18446744073709551616)") + "}", "non-negative integer"},
      {"{" + head + "," + engine(R"(,"patches":[{"from":"1","url":"u","sha256":"s","size":-2}])") + "}",
       "engine: patches: [0]: size: must be a non-negative integer"},
      {"{" + head + R"(,"engine":{"version":"2","url":"u","sha256":"s"}})", "key 'minShell' not found"},
      {"{" + head + R"(,"web":{"version":"2","url":"u","minEngine":"1"}})", "key 'sha256' not found"},
      {"{" + head + "," + engine(R"(,"patches":[{"from":"1","url":"u"}])") + "}", "key 'sha256' not found"},
      {R"({"version":1,"asset":"a"})", "version: "},
      {R"({"version":"1"})", "key 'asset' not found"},
      {"{" + head + R"(,"notes":null})", "notes: "},
      {"{" + head + R"(,"notes":{"en":1}})", "notes: en: "},
      {"{" + head + R"(,"critical":"yes"})", "critical: "},
      {"{" + head + R"(,"date":5})", "date: "},
      {"{" + head + R"(,"app":[]})", "app: expected an object"},
      {"{" + head + "," + engine(R"(,"patches":{})") + "}", "patches: expected an array"},
      {"[]", "expected an object"},
      {"{" + head + "} {}", "syntax error"},
      // A key holding a NUL is its own key: its value is checked, not that of the key it starts with.
      {"{" + head + R"(,"notes":{"en":"a","en\u0000x":5}})", "type must be string"},
  };
  for (const auto& c : cases) {
    auto parsed = manifest::parse_manifest(c.json);
    ASSERT_FALSE(parsed.has_value()) << c.json;
    // Searches for a part of the message, as the path in front of it and the JSON library's own
    // wording differ from row to row.
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos)
        << c.json << "\n  -> " << parsed.error();
  }
  // The largest 64-bit value is still read exactly, one below the number refused in the table.
  // Going through a double would round it.
  auto largest = manifest::parse_manifest("{" + head + "," + engine(R"(,"size":18446744073709551615)") + "}");
  ASSERT_TRUE(largest.has_value()) << largest.error();
  EXPECT_EQ(largest->engine->size, UINT64_MAX);
}

// --- pinned keys ----------------------------------------------------------------------------

TEST(PinnedKeys, TheBuiltInTextParsesToPrimaryThenBackup) {
  auto text = manifest::builtin_pinned_keys_text();
  EXPECT_TRUE(text.starts_with("#"));
  EXPECT_TRUE(text.ends_with("\n"));
  auto keys = manifest::parse_pinned_keys(text);
  ASSERT_TRUE(keys.has_value()) << "the pinned keys parse (checked by a test): " << keys.error();
  ASSERT_EQ(keys->size(), 2u);
  // The order counts as well as the content: PrimaryAndBackupKeysAreAccepted takes keys[0] to be
  // the primary key.
  EXPECT_EQ((*keys)[0], fixture_key("primary.key").public_key);
  EXPECT_EQ((*keys)[1], fixture_key("backup.key").public_key);
}

TEST(PinnedKeys, LinesAndMessages) {
  const std::string key = "d2e0b635d6fef26bbb46ace58b92bf215ae5f544cbfc3e7890ead39cc6ba0f5c";
  std::string upper = key;
  // toupper is defined only for EOF and values an unsigned char can hold, hence the cast before
  // the call.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string neutral = "01" + std::string(62, '0');
  // The last word of a line is the key and whatever stands before it is the label, so "my label"
  // may contain a blank. Comments may be indented, tabs separate like blanks, both line ends work,
  // and the last line needs none.
  auto keys = manifest::parse_pinned_keys("# comment\r\n\r\n   \n  # indented\nmy label  " + key +
                                          "\r\nB " + neutral + "\n\tupper\t" + upper);
  ASSERT_TRUE(keys.has_value()) << keys.error();
  // Three keys although two are equal: a repeated key is kept, and its hex may be in either letter
  // case.
  ASSERT_EQ(keys->size(), 3u);
  EXPECT_EQ((*keys)[0], (*keys)[2]);

  struct Case {
    std::string text;
    std::string error;
  };
  // A label alone is taken as the key and fails as hex. Dropping one digit leaves 63, which can't
  // form whole bytes, so the text is "not hex"; 62 digits do decode, but to 31 bytes. Messages
  // quote the line without the blanks around it. A text without any key is an error and not an
  // empty list.
  const Case cases[] = {
      {"primary\n", "key is not hex: primary"},
      {"  primary  \r\n", "key is not hex: primary"},
      {"primary " + key.substr(1) + "\n", "key is not hex: primary " + key.substr(1)},
      {"primary " + key.substr(0, 62) + "\n", "key is not 32 bytes: primary " + key.substr(0, 62)},
      {"primary zz" + key.substr(2) + "\n", "key is not hex: primary zz" + key.substr(2)},
      {"primary 02" + std::string(62, '0') + "\n", "key is not a valid point: "},
      {"# only a comment\n\n", "no key pinned"},
      {"", "no key pinned"},
  };
  for (const auto& c : cases) {
    auto parsed = manifest::parse_pinned_keys(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    if (c.error.ends_with(": "))
      EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
    else
      EXPECT_EQ(parsed.error(), c.error);
  }
}

// --- versions -------------------------------------------------------------------------------

TEST(Versions, ParseAndCompare) {
  using V = std::vector<uint64_t>;
  // Blanks around the text, leading lowercase v's, and everything from the first '-' or '+' on are
  // dropped. What remains must be numbers separated by single dots.
  EXPECT_EQ(manifest::parse_version(" v1.2.3-beta.3+build "), (V{1, 2, 3}));
  EXPECT_EQ(manifest::parse_version("vv1.2"), (V{1, 2}));
  EXPECT_EQ(manifest::parse_version("18446744073709551615"), (V{UINT64_MAX}));
  // The last two rows fail because of the cut tail: "1.-2" leaves "1." with an empty part, and
  // "-1" leaves nothing at all. 18446744073709551616 is refused rather than wrapped round to 0.
  for (const char* bad : {"", "  ", "V1.2", "1..2", "1.", ".1", "1.a", "abc", "18446744073709551616",
                          "+1", "1.-2", "-1"})
    EXPECT_FALSE(manifest::parse_version(bad).has_value()) << bad;

  // The second argument is the candidate. Parts are compared as numbers, so 10 is newer than 5,
  // where a comparison of texts would say otherwise.
  EXPECT_TRUE(manifest::is_newer("0.1.5", "0.1.10"));
  // The suffix is ignored, so a release candidate equals its release and is not offered as newer.
  EXPECT_FALSE(manifest::is_newer("0.1.5", "0.1.5-rc1"));
  EXPECT_FALSE(manifest::is_newer("1.2", "1.2.0"));
  // A version that can't be read, on either side, gives false, so no update follows from it.
  EXPECT_FALSE(manifest::is_newer("0.1.5", "abc"));
  EXPECT_FALSE(manifest::is_newer("abc", "9.9"));
  EXPECT_FALSE(manifest::is_newer("0.2", "0.1.9"));
  EXPECT_TRUE(manifest::is_newer("1.2", "1.2.0.1"));
  // The first argument is the version at hand and the second the one required.
  EXPECT_TRUE(manifest::at_least("0.1.5", "0.1"));
  EXPECT_TRUE(manifest::at_least("v1.2", "1.2"));
  // An empty requirement is an unreadable version and counts as not met, not as no requirement.
  EXPECT_FALSE(manifest::at_least("0.1.5", ""));
  EXPECT_FALSE(manifest::at_least("0.1.4", "0.1.5"));
}
