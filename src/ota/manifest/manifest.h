// The release manifest and the signed envelope it travels in, read strictly: a key given
// twice (at any depth) is an error, unknown keys are ignored, required keys must be there,
// numbers must be non-negative integers. Pure logic: text in, records or a message out.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorel::ota::manifest {

// A binary patch that turns the installed version `from` into the layer's version.
struct Patch {
  std::string from;    // compared with the installed version as exact text
  std::string url;
  std::string sha256;  // digest of the patch file itself, 64 hex digits, either case
  uint64_t size = 0;   // informational (reported in the update log)
  bool operator==(const Patch&) const = default;
};

// The shell executable.
struct AppLayer {
  std::string version;
  std::string url;
  std::string sha256;
  uint64_t size = 0;  // informational
  std::vector<Patch> patches;
  bool operator==(const AppLayer&) const = default;
};

// The engine; `sha256` covers the decompressed executable.
struct EngineLayer {
  std::string version;
  std::string url;
  std::string sha256;
  uint64_t size = 0;
  std::vector<Patch> patches;
  std::string min_shell;  // JSON key "minShell"
  bool operator==(const EngineLayer&) const = default;
};

// The web interface; `sha256` covers the archive file as downloaded.
struct WebLayer {
  std::string version;
  std::string url;
  std::string sha256;
  uint64_t size = 0;
  std::string min_engine;  // JSON key "minEngine"
  bool operator==(const WebLayer&) const = default;
};

struct Manifest {
  std::string version;
  std::string asset;
  std::optional<std::string> date;  // carried, not interpreted
  std::map<std::string, std::string> notes;
  bool critical = false;
  std::optional<AppLayer> app;
  std::optional<EngineLayer> engine;
  std::optional<WebLayer> web;
  bool operator==(const Manifest&) const = default;
};

struct Envelope {
  std::string manifest;   // the signed bytes: the JSON string's value after unescaping
  std::string signature;  // base64 as written (not yet trimmed or decoded)
};

// The largest envelope read. A manifest is a few kilobytes; the release tool refuses to
// sign one whose envelope would come near this, so only unsigned bytes are ever this large.
inline constexpr std::size_t kMaxEnvelopeBytes = 1u << 20;

// One JSON object with string `manifest` and `signature` and nothing but whitespace after
// it, at most kMaxEnvelopeBytes long. Nothing but the two strings is kept while reading, so
// any other content costs no more than reading it. The error is the JSON reader's text.
std::expected<Envelope, std::string> parse_envelope(std::string_view text);

// The manifest's JSON text. The error is the JSON reader's text (or ours for a duplicate
// key or a number that is not a non-negative integer).
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

}  // namespace vorel::ota::manifest
