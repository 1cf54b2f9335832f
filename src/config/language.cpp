/*
 * Holds the language in one atomic that load_language replaces and shell_language reads. Relaxed
 * order is enough because no other data is published with it.
 */
#include "config/language.h"

#include <atomic>

#include "config/settings_file.h"

namespace vorel::config {
namespace {
std::atomic<Language> current{Language::English};
}

Language shell_language() { return current.load(std::memory_order_relaxed); }

bool load_language(const std::filesystem::path& data_dir) {
  const auto value = read_settings_json(data_dir);
  // A missing or unreadable file also ends here, so a reload can turn Vietnamese back to English.
  Language next = Language::English;
  if (value && value->is_object()) {
    const auto lang = value->find("lang");
    if (lang != value->end() && lang->is_string() && lang->get_ref<const std::string&>() == "vi")
      next = Language::Vietnamese;
  }
  // Swapping in one step means that of two threads loading the same new language, only one gets
  // true.
  return current.exchange(next, std::memory_order_relaxed) != next;
}

}  // namespace vorel::config
