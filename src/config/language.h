// The process-wide shell language, decided by `lang` in settings.json.
#pragma once

#include <filesystem>

namespace vorel::config {

enum class Language : unsigned char { English, Vietnamese };

// English until load_language says otherwise. Any thread may read it.
Language shell_language();

// Reads `lang` (exactly "vi" is Vietnamese, anything else English), stores it, and returns
// true only when that changed the stored language.
bool load_language(const std::filesystem::path& data_dir);

}  // namespace vorel::config
