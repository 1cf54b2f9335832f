#include "ota/manifest/manifest.h"

#include <stdexcept>

#include "ota/manifest/strict_json.h"

namespace vorel::ota::manifest {

namespace {

using nlohmann::json;

// A fault of the shape, with the path of the field in front of the reader's text.
struct ShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void expect_object(const json& value) {
  if (!value.is_object())
    throw ShapeError(std::string("expected an object, but is ") + value.type_name());
}

// Reads one field through `read`, putting the key in front of any error of it.
template <typename Read>
auto field(const json& object, const char* key, Read read) -> decltype(read(object)) {
  try {
    return read(object.at(key));
  } catch (const json::out_of_range& e) {
    throw ShapeError(e.what());  // a missing key: the reader already names it
  } catch (const std::exception& e) {
    throw ShapeError(std::string(key) + ": " + e.what());
  }
}

std::string as_string(const json& value) { return value.get<std::string>(); }

uint64_t as_count(const json& value) {
  // The reader keeps negative numbers and fractions apart from unsigned integers.
  if (!value.is_number_unsigned())
    throw ShapeError("must be a non-negative integer, but is " + value.dump());
  return value.get<uint64_t>();
}

bool has(const json& object, const char* key) { return object.contains(key); }

Patch read_patch(const json& value) {
  expect_object(value);
  Patch patch;
  patch.from = field(value, "from", as_string);
  patch.url = field(value, "url", as_string);
  patch.sha256 = field(value, "sha256", as_string);
  if (has(value, "size")) patch.size = field(value, "size", as_count);
  return patch;
}

std::vector<Patch> read_patches(const json& value) {
  if (!value.is_array())
    throw ShapeError(std::string("expected an array, but is ") + value.type_name());
  std::vector<Patch> patches;
  for (std::size_t i = 0; i < value.size(); ++i) {
    try {
      patches.push_back(read_patch(value[i]));
    } catch (const std::exception& e) {
      throw ShapeError("[" + std::to_string(i) + "]: " + e.what());
    }
  }
  return patches;
}

// The fields that every layer has.
template <typename Layer>
void read_common(const json& value, Layer& layer) {
  expect_object(value);
  layer.version = field(value, "version", as_string);
  layer.url = field(value, "url", as_string);
  layer.sha256 = field(value, "sha256", as_string);
  if (has(value, "size")) layer.size = field(value, "size", as_count);
}

AppLayer read_app(const json& value) {
  AppLayer layer;
  read_common(value, layer);
  if (has(value, "patches")) layer.patches = field(value, "patches", read_patches);
  return layer;
}

EngineLayer read_engine(const json& value) {
  EngineLayer layer;
  read_common(value, layer);
  if (has(value, "patches")) layer.patches = field(value, "patches", read_patches);
  layer.min_shell = field(value, "minShell", as_string);
  return layer;
}

WebLayer read_web(const json& value) {
  WebLayer layer;
  read_common(value, layer);
  layer.min_engine = field(value, "minEngine", as_string);
  return layer;
}

std::map<std::string, std::string> read_notes(const json& value) {
  expect_object(value);
  std::map<std::string, std::string> notes;
  for (const auto& [key, text] : value.items()) notes[key] = field(value, key.c_str(), as_string);
  return notes;
}

// A field that may be absent or null: nothing in both cases.
template <typename Read>
auto optional_field(const json& object, const char* key, Read read)
    -> std::optional<decltype(read(object))> {
  if (!has(object, key) || object.at(key).is_null()) return std::nullopt;
  return field(object, key, read);
}

Manifest read_manifest(const json& value) {
  expect_object(value);
  Manifest manifest;
  manifest.version = field(value, "version", as_string);
  manifest.asset = field(value, "asset", as_string);
  manifest.date = optional_field(value, "date", as_string);
  if (has(value, "notes")) manifest.notes = field(value, "notes", read_notes);
  if (has(value, "critical"))
    manifest.critical = field(value, "critical", [](const json& v) { return v.get<bool>(); });
  manifest.app = optional_field(value, "app", read_app);
  manifest.engine = optional_field(value, "engine", read_engine);
  manifest.web = optional_field(value, "web", read_web);
  return manifest;
}

template <typename Record, typename Read>
std::expected<Record, std::string> parse_as(std::string_view text, Read read) {
  auto value = parse_strict_json(text);
  if (!value) return std::unexpected(value.error());
  try {
    return read(*value);
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
}

Envelope read_envelope(const json& value) {
  expect_object(value);
  Envelope envelope;
  envelope.manifest = field(value, "manifest", as_string);
  envelope.signature = field(value, "signature", as_string);
  return envelope;
}

}  // namespace

std::expected<Envelope, std::string> parse_envelope(std::string_view text) {
  return parse_as<Envelope>(text, read_envelope);
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  return parse_as<Manifest>(text, read_manifest);
}

}  // namespace vorel::ota::manifest
