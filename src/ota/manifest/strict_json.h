// JSON reading for documents that come from outside and are read by field: one value,
// nothing but whitespace after it, and no key given twice in any object at any depth
// (a reader that kept the last of two keys would let a signed text mean two things).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorel::ota::manifest {

// The parsed value, or the reader's error text. Never throws.
std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text);

}  // namespace vorel::ota::manifest
