/*
 * Decides which server address updates come from and builds the manifest address under it. A
 * usable environment value wins over the built-in one, and trailing slashes go so that
 * manifest_url can add its own without doubling them.
 */
#include "ota/fetch/update_base.h"

#include "platform/env.h"
#include "platform/utf8.h"

namespace vorel::ota::fetch {

std::string_view asset_name() { return VOREL_ASSET_NAME; }

std::string_view default_update_base() { return VOREL_UPDATE_URL_DEFAULT; }

std::string resolve_update_base(const std::optional<std::string>& env_value,
                                std::string_view built_in) {
  // Blanks decide only whether the variable counts as set; a value is used as it stands.
  bool usable = env_value && platform::is_valid_utf8(*env_value) &&
                env_value->find_first_not_of(" \t\n\r\f\v") != std::string::npos;
  // A value of "  " falls back to the built-in address, while " x//" becomes " x" with its leading
  // blank kept.
  std::string base = usable ? *env_value : std::string(built_in);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string update_base() {
  return resolve_update_base(platform::env_var("VOREL_UPDATE_URL"), default_update_base());
}

std::string manifest_url(std::string_view base, std::string_view asset) {
  return std::string(base) + "/api/update/" + std::string(asset) + ".json";
}

}  // namespace vorel::ota::fetch
