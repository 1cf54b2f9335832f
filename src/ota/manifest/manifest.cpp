#include "ota/manifest/manifest.h"

#include <algorithm>
#include <stdexcept>

#include "json/checker.h"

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
    throw ShapeError("must be a non-negative integer, but is " + vorel::json::excerpt(value.dump()));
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
  // Each value as it stands beside its key: a key may hold any character, NUL included.
  for (const auto& [key, text] : value.items()) {
    try {
      notes[key] = as_string(text);
    } catch (const std::exception& e) {
      // Messages travel as C strings: a key with control characters (NUL above all) is
      // shown quoted and escaped.
      const bool plain = std::ranges::none_of(key, [](unsigned char c) { return c < 0x20; });
      throw ShapeError((plain ? vorel::json::excerpt(key) : vorel::json::quote(vorel::json::excerpt(key))) + ": " +
                       e.what());
    }
  }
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
  // A reader that kept the last of two equal keys would let a signed text mean two things.
  auto value = vorel::json::read_json(text, {.refuse_duplicate_keys = true});
  if (!value) return std::unexpected(value.error());
  try {
    return read(*value);
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
}

// Takes the envelope's two strings as they pass and builds nothing else: until its
// signature is checked, the envelope is anyone's bytes, and what it holds besides must not
// cost more than reading it.
class EnvelopeReader : public vorel::json::Checker {
 public:
  EnvelopeReader() : Checker({.refuse_duplicate_keys = true}) {}

  bool start_object(std::size_t size) override { return top_level_value("object") && Checker::start_object(size); }
  bool start_array(std::size_t size) override { return top_level_value("array") && Checker::start_array(size); }
  bool null() override { return top_level_value("null"); }
  bool boolean(bool) override { return top_level_value("boolean"); }
  bool number_integer(number_integer_t) override { return top_level_value("number"); }
  bool number_unsigned(number_unsigned_t) override { return top_level_value("number"); }
  bool number_float(number_float_t, const string_t&) override { return top_level_value("number"); }
  bool string(string_t& value) override {
    if (depth() == 1 && current_key() == "manifest") envelope_.manifest = std::move(value);
    else if (depth() == 1 && current_key() == "signature") envelope_.signature = std::move(value);
    else return top_level_value("string");
    return true;
  }

  std::expected<Envelope, std::string> finish() {
    if (!envelope_.manifest) return std::unexpected(std::string("key 'manifest' not found"));
    if (!envelope_.signature) return std::unexpected(std::string("key 'signature' not found"));
    return Envelope{std::move(*envelope_.manifest), std::move(*envelope_.signature)};
  }

 private:
  // A value other than the two strings: at the top it must be the object, and under the
  // two keys it is a wrong type; anywhere else it is ignored.
  bool top_level_value(const char* type) {
    if (depth() == 0 && std::string_view(type) != "object")
      return refuse(std::string("expected an object, but is ") + type);
    if (depth() == 1 && (current_key() == "manifest" || current_key() == "signature"))
      return refuse(current_key() + ": type must be string, but is " + type);
    return true;
  }

  struct {
    std::optional<std::string> manifest, signature;
  } envelope_;
};

}  // namespace

std::expected<Envelope, std::string> parse_envelope(std::string_view text) {
  if (text.size() > kMaxEnvelopeBytes)
    return std::unexpected("larger than " + std::to_string(kMaxEnvelopeBytes) + " bytes");
  EnvelopeReader reader;
  if (auto read = vorel::json::run_checker(text, reader); !read) return std::unexpected(read.error());
  return reader.finish();
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  return parse_as<Manifest>(text, read_manifest);
}

}  // namespace vorel::ota::manifest
