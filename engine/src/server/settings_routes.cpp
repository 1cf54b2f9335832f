// GET|PUT|POST /api/settings: the engine's keys of settings.json (settings_file.h).
#include "server/route_areas.h"

#include <cstdio>
#include <string>
#include <vector>

#include "settings/assets.h"
#include "settings/settings_file.h"

namespace vorel::engine_program {

using httplib::Request;
using httplib::Response;

namespace {

// Reads and changes both answer in this shape. An unset assets folder is sent as null, so the key
// is present either way.
Json settings_json(const EngineSettings& settings) {
  return {{"lang", settings.lang},
          {"autoUpdate", settings.auto_update},
          {"assetsFolder", settings.assets_folder ? Json(*settings.assets_folder) : Json(nullptr)}};
}

// The shell reloads its language when told; a shell that cannot be reached is the shell's
// problem, not the page's: the change is saved either way.
void tell_shell(const EngineConfig& config, const SettingsChange& change) {
  if (!config.render_shell) return;
  // The assets folder is not among these keys: a change of it alone sends no notice.
  std::vector<std::string> keys;
  if (change.lang) keys.push_back("lang");
  if (change.auto_update) keys.push_back("autoUpdate");
  // One notice for each key; a failed one is logged and the next is still tried.
  for (const auto& key : keys) {
    auto told = notify_settings_changed(*config.render_shell, key);
    if (!told)
      std::fprintf(stderr, "vorel-engine: could not tell the shell that %s changed: %s\n", key.c_str(),
                   told.error().c_str());
  }
}

}  // namespace

void install_settings_routes(httplib::Server& server, EngineServices& services) {
  server.Get("/api/settings", [&services](const Request&, Response& res) {
    answer_json(res, 200, settings_json(read_engine_settings(services.config.data_dir)));
  });
  auto change_settings = [&services](const Request& req, Response& res) {
    auto change = parse_settings_change(req.body);
    if (!change) return answer_error(res, 400, change.error());
    // The outer optional says whether the request names the folder, the inner one whether it gives
    // a path. Without a path there is nothing to check, so the refusal test is skipped.
    if (change->assets_folder && *change->assets_folder)
      if (auto refused = assets_folder_refusal(**change->assets_folder, services.config.data_dir))
        return answer_error(res, 400, *refused);
    auto applied = apply_settings_change(services.config.data_dir, *change);
    // Returning here keeps the shell from hearing of a change that was not saved. Busy becomes
    // 503, other write errors 500.
    if (!applied) {
      std::fprintf(stderr, "vorel-engine: %s\n", applied.error().message.c_str());
      return answer_error(res, applied.error().kind == SettingsWriteError::Busy ? 503 : 500, applied.error().message);
    }
    tell_shell(services.config, *change);
    // Built from what the write returned, not from the request, so settings that the request left
    // out are in the answer too.
    answer_json(res, 200, settings_json(*applied));
  };
  server.Put("/api/settings", change_settings);
  server.Post("/api/settings", change_settings);
}

}  // namespace vorel::engine_program
