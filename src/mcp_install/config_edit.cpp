#include "mcp_install/config_edit.h"

#include "mcp_install/json_config.h"
#include "mcp_install/toml_config.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace vorel::mcp_install {
namespace {

namespace fs = std::filesystem;

std::string file_name(const fs::path& config) {
  return platform::utf8_lossy(config.filename().string());
}

fs::path with_suffix(const fs::path& config, const std::string& suffix) {
  fs::path named = config;
  named += suffix;
  return named;
}

std::string temp_suffix() { return ".vorel-tmp" + std::to_string(platform::process_id()); }

// The copy of the file from before this shell first changed it. Made complete under a
// temporary name and then renamed, so that a failed copy never leaves a partial backup
// that would then be kept for good.
std::expected<void, std::string> keep_backup(const fs::path& config) {
  const fs::path backup = with_suffix(config, ".vorel-bak");
  std::error_code ec;
  if (!fs::exists(config, ec) || fs::exists(backup, ec)) return {};
  const fs::path temp = with_suffix(backup, temp_suffix());
  fs::copy_file(config, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, backup, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(platform::os_error_text(ec.value()));
  }
  return {};
}

}  // namespace

bool leads_to_data_dir(const EntryTarget& target, std::optional<std::string_view> vorel_home) {
  if (!vorel_home || vorel_home->empty()) return target.default_data_dir;
  auto normal = [](std::string_view text) {
    fs::path path = fs::path(text).lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
  };
  return !target.data_dir.empty() && normal(*vorel_home) == normal(target.data_dir);
}

std::string error_text(const ConfigError& error, const fs::path& config) {
  if (error.has_comments)
    return "Can't edit " + file_name(config) +
           " safely (it has comments). Copy the entry and paste it in.";
  return "Can't read " + file_name(config) + ": " + error.message;
}

std::expected<std::string, std::string> read_config_text(const fs::path& config) {
  auto target = platform::follow_links(config);
  if (!target) return std::unexpected("Can't read " + file_name(config) + ": " + target.error());
  auto text = platform::read_file(*target);
  if (!text) {
    std::error_code ec;
    if (fs::symlink_status(*target, ec).type() == fs::file_type::not_found) return std::string();
    return std::unexpected("Can't read " + file_name(config) + ": " + text.error());
  }
  if (!platform::is_valid_utf8(*text))
    return std::unexpected("Can't read " + file_name(config) + ": the file is not valid UTF-8");
  return std::move(*text);
}

std::expected<EntryState, ConfigError> check_entry(ConfigStyle style, std::string_view text,
                                                   const EntryTarget& target) {
  if (style == ConfigStyle::TomlMcpServers) return toml_config::check(text, target, false);
  return json_config::check(style, text, target, false);
}

std::expected<EntryState, ConfigError> check_entry_with_room(ConfigStyle style,
                                                             std::string_view text,
                                                             const EntryTarget& target) {
  if (style == ConfigStyle::TomlMcpServers) return toml_config::check(text, target, true);
  return json_config::check(style, text, target, true);
}

std::expected<std::string, ConfigError> add_entry(ConfigStyle style, std::string_view text,
                                                  const EntryTarget& target) {
  if (style == ConfigStyle::TomlMcpServers) return toml_config::add(text, target);
  return json_config::add(style, text, target);
}

std::expected<std::string, ConfigError> remove_entry(ConfigStyle style, std::string_view text) {
  if (style == ConfigStyle::TomlMcpServers) return toml_config::remove(text);
  return json_config::remove(style, text);
}

std::string entry_snippet(ConfigStyle style, std::string_view text, const EntryTarget& target) {
  if (style == ConfigStyle::TomlMcpServers) return toml_config::add("", target).value_or("");
  return json_config::snippet(style, text, target);
}

std::expected<void, std::string> write_config(const fs::path& config, std::string_view old_text,
                                              std::string_view new_text) {
  if (new_text == old_text) return {};
  auto fail = [&](const std::string& cause) {
    return std::unexpected("Can't write " + file_name(config) + ": " + cause);
  };
  // A file kept as a link (dotfile managers do that) is written where the link leads, and
  // the link stays. The temporary file sits beside that target, so that the rename stays in
  // one folder and one file system. The backup stays beside the path the user knows, and
  // out of the folder the link leads into, which is often a repository of their own.
  auto target = platform::follow_links(config);
  if (!target) return fail(target.error());
  if (target->has_parent_path())
    if (auto made = platform::create_dirs(target->parent_path()); !made) return fail(made.error());
  if (auto kept = keep_backup(config); !kept) return fail(kept.error());
  // replace_file gives the temporary file the permissions of the file it replaces.
  if (auto replaced = platform::replace_file(*target, with_suffix(*target, temp_suffix()), new_text);
      !replaced)
    return fail(replaced.error());
  return {};
}

}  // namespace vorel::mcp_install
