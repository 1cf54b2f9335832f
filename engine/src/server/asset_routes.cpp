// GET /api/assets and /api/assets/<path>: the images of the assets folder (assets.h).
#include "server/route_areas.h"

#include <filesystem>
#include <string>

#include "json/read.h"
#include "platform/files.h"
#include "platform/utf8.h"
#include "render/design_images.h"
#include "settings/assets.h"

namespace vorel::engine_program {

using httplib::Request;
using httplib::Response;

void install_asset_routes(httplib::Server& server, EngineServices& services) {
  server.Get("/api/assets", [&services](const Request&, Response& res) {
    auto folder = assets_folder(services.config.data_dir);
    Json images = Json::array();
    if (folder)
      for (const auto& image : list_assets(*folder)) images.push_back({{"path", image.path}, {"size", image.size}});
    answer_json(res, 200, {{"folder", folder ? Json(platform::path_to_utf8(*folder)) : Json(nullptr)}, {"images", images}});
  });
  // The path arrives decoded: "%2e%2e" is "..", "%2f" a "/", and both are judged as such.
  server.Get(R"(/api/assets/(.+))", [&services](const Request& req, Response& res) {
    auto folder = assets_folder(services.config.data_dir);
    if (!folder) return answer_error(res, 404, "no assets folder is set");
    auto file = find_asset(*folder, req.matches[1].str());
    if (!file) return answer_error(res, file.error().kind == AssetError::Kind::Refused ? 403 : 404, file.error().message);
    // Designs draw no asset larger than this, and a request must not load a huge file whole.
    std::error_code size_error;
    if (std::filesystem::file_size(file->path, size_error) > kMaxAssetBytes && !size_error)
      return answer_error(res, 413, "This image is larger than 32 MiB, the most a design can use.");
    auto bytes = platform::read_regular_file(file->path, kMaxAssetBytes);
    if (!bytes) return answer_error(res, 404, "Cannot read the image: " + file->path.string() + ": " + bytes.error());
    // The bytes say what is sent, not the name; a file changed since it was looked at is
    // judged again.
    auto type = image_type_of(*bytes);
    if (!type) return answer_error(res, 404, json::quote(json::excerpt(req.matches[1].str())) + " is not an image file");
    // An SVG can hold scripts: opened on its own it must not run them as this engine's page.
    if (*type == "image/svg+xml") res.set_header("Content-Security-Policy", "sandbox");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(*bytes), std::string(*type));
  });
}

}  // namespace vorel::engine_program
