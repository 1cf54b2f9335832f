// The media store (designs/media_store.h): pictures put into it, from the page's own files,
// the assets folder or a stock-photo site, and served back by name.
//   POST /api/media          the body is the picture's bytes
//   POST /api/media/asset    {"path"}: an image of the assets folder
//   POST /api/media/photo    {"image", "author"?, "link"?}: a photo fetched from its site once
//   GET  /api/media/<name>   the copy, when its bytes still match its name
// A put answers 201 {"src":"media:<name>","type","width","height","bytes"} (a photo's with
// its author and link); a refusal {"error": text for the user, "code"}.
#include "server/route_areas.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <string>

#include "designs/design_elements.h"
#include "designs/media_store.h"
#include "designs/outside_text.h"
#include "json/read.h"
#include "platform/files.h"
#include "platform/utf8.h"
#include "render/design_images.h"
#include "render/image_budget.h"
#include "render/svg_scan.h"
#include "settings/assets.h"
#include "shell_client/photo_fetch.h"

namespace vorel::engine_program {

using httplib::Request;
using httplib::Response;

namespace {

static_assert(kMaxMediaBytes == kMaxAssetBytes && kMaxPhotoBytes == kMaxMediaBytes,
              "the store takes what a design can draw, from any source");

const std::string kNotImage = "This file is not a picture: Vorel places PNG, JPEG, GIF, WebP and SVG images.";
const std::string kTooLarge = "This image is larger than 32 MiB, the most a design can use.";

// Each put holds up to a whole picture (32 MiB) in memory while it is checked and hashed:
// only so many at once, whoever asks. A few more wait their turn (their bodies unread), so
// that a handful of pictures dropped together all go in; beyond those, a put is told to try
// again.
constexpr int kMaxPutsAtOnce = 4;
constexpr int kMaxPutsWaiting = 12;
constexpr auto kMaxPutWait = std::chrono::seconds(60);

class PutSlots {
 public:
  bool take() {
    std::unique_lock lock(mutex_);
    if (running_ < kMaxPutsAtOnce) return ++running_, true;
    if (waiting_ >= kMaxPutsWaiting) return false;
    ++waiting_;
    const bool free = freed_.wait_for(lock, kMaxPutWait, [this] { return running_ < kMaxPutsAtOnce; });
    --waiting_;
    if (free) ++running_;
    return free;
  }
  void give_back() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int running_ = 0, waiting_ = 0;
};

PutSlots put_slots;

class PutSlot {
 public:
  PutSlot() : held_(put_slots.take()) {}
  ~PutSlot() {
    if (held_) put_slots.give_back();
  }
  PutSlot(const PutSlot&) = delete;
  PutSlot& operator=(const PutSlot&) = delete;
  explicit operator bool() const { return held_; }

 private:
  bool held_;
};

struct Refusal {
  int status;
  std::string_view code;
  std::string message;
};

void answer_refusal(Response& res, const Refusal& refusal) {
  answer_json(res, refusal.status, {{"error", refusal.message}, {"code", refusal.code}});
}

const Refusal kBusy{503, "busy", "Vorel is storing other pictures; try again in a moment."};

// However slowly a client sends, a picture arrives within this time or is refused: a slot
// (above) is not held for ever.
constexpr auto kMaxUploadTime = std::chrono::minutes(2);

// The picture's own size: a raster's pixels, an SVG's size in pixels.
std::expected<std::pair<double, double>, std::string> picture_size(std::string_view bytes, std::string_view type) {
  if (type == "image/svg+xml") {
    auto scan = scan_svg(bytes);
    if (!scan) return std::unexpected(scan.error());
    return std::pair{scan->width, scan->height};
  }
  auto size = raster_size(bytes);
  if (!size || size->width <= 0 || size->height <= 0) return std::unexpected("its header cannot be read");
  return std::pair{static_cast<double>(size->width), static_cast<double>(size->height)};
}

// Checks the picture as drawing would (its size, the pixel budget) and stores it. A photo's
// faults are its site's: they answer 502 with the same codes.
std::expected<Json, Refusal> store_picture(EngineServices& services, std::string_view bytes, bool from_site) {
  const int not_image = from_site ? 502 : 400, too_large = from_site ? 502 : 413;
  if (bytes.size() > kMaxMediaBytes) return std::unexpected(Refusal{too_large, "too-large", kTooLarge});
  auto type = image_type_of(bytes);
  if (!type) return std::unexpected(Refusal{not_image, "not-image", kNotImage});
  auto size = picture_size(bytes, *type);
  if (!size) return std::unexpected(Refusal{not_image, "not-image", "This picture cannot be read: " + size.error() + "."});
  if (auto pixels = decoded_pixels(bytes); !pixels)
    return std::unexpected(Refusal{too_large, "too-large", "This picture is too large to draw: " + pixels.error() + "."});
  auto stored = services.designs.media().put(bytes);
  if (!stored) {
    switch (stored.error().kind) {
      case MediaError::Kind::NotImage: return std::unexpected(Refusal{not_image, "not-image", stored.error().message});
      case MediaError::Kind::TooLarge: return std::unexpected(Refusal{too_large, "too-large", stored.error().message});
      case MediaError::Kind::Failed: break;
    }
    return std::unexpected(Refusal{500, "failed", stored.error().message});
  }
  return Json{{"src", "media:" + stored->name},
              {"type", stored->type},
              {"width", number_json(size->first)},
              {"height", number_json(size->second)},
              {"bytes", bytes.size()}};
}

void answer_stored(Response& res, std::expected<Json, Refusal> stored) {
  if (!stored) return answer_refusal(res, stored.error());
  answer_json(res, 201, *stored);
}

std::expected<Json, Refusal> json_body(const Request& req) {
  auto body = json::read_ordered_json(req.body);
  if (!body) return std::unexpected(Refusal{400, "bad-request", "the body is not JSON: " + body.error()});
  if (!body->is_object()) return std::unexpected(Refusal{400, "bad-request", "the body must be a JSON object"});
  return std::move(*body);
}

// POST /api/media/photo: the tile's image address, and the credit that goes with it.
std::expected<Json, Refusal> store_photo(EngineServices& services, const Request& req) {
  auto body = json_body(req);
  if (!body) return std::unexpected(body.error());
  for (const auto& [key, value] : body->items())
    if (key != "image" && key != "author" && key != "link")
      return std::unexpected(Refusal{400, "bad-request", "a photo has no key " + json::quote(json::excerpt(key))});
  auto image = body->find("image");
  if (image == body->end() || !image->is_string())
    return std::unexpected(Refusal{400, "bad-request", "image must be the photo's https address"});
  Json credit = Json::object();
  if (auto author = body->find("author"); author != body->end()) {
    if (!author->is_string() || author->get_ref<const std::string&>().size() > kMaxAuthorBytes ||
        !platform::is_valid_utf8(author->get_ref<const std::string&>()))
      return std::unexpected(Refusal{400, "bad-request", "author must be a text of at most " +
                                                             std::to_string(kMaxAuthorBytes) + " bytes"});
    credit["author"] = *author;
  }
  if (auto link = body->find("link"); link != body->end()) {
    if (!link->is_string() || !is_https_address(link->get_ref<const std::string&>()))
      return std::unexpected(Refusal{400, "bad-request", "link must be an https address of at most " +
                                                             std::to_string(kMaxAddressBytes) + " bytes"});
    credit["link"] = *link;
  }
  const std::string& address = image->get_ref<const std::string&>();
  if (!is_photo_address(address))
    return std::unexpected(Refusal{400, "refused", "Vorel fetches photos only from the photo sites' image hosts over https."});
  PutSlot slot;
  if (!slot) return std::unexpected(kBusy);
  auto bytes = fetch_photo(address);
  if (!bytes) {
    const auto kind = bytes.error().kind;
    return std::unexpected(Refusal{kind == PhotoFetchError::Kind::Refused ? 400 : 502, photo_error_code(kind),
                                   bytes.error().message});
  }
  auto stored = store_picture(services, *bytes, true);
  if (stored) stored->update(credit);
  return stored;
}

// POST /api/media/asset: an image of the assets folder, judged as GET /api/assets/<path> does.
std::expected<Json, Refusal> store_asset(EngineServices& services, const Request& req) {
  auto body = json_body(req);
  if (!body) return std::unexpected(body.error());
  auto path = body->find("path");
  if (path == body->end() || !path->is_string() || body->size() != 1)
    return std::unexpected(Refusal{400, "bad-request", "the body must be {\"path\": the image's path in the assets folder}"});
  auto folder = assets_folder(services.config.data_dir);
  if (!folder) return std::unexpected(Refusal{404, "missing", "no assets folder is set"});
  auto file = find_asset(*folder, path->get_ref<const std::string&>());
  if (!file) {
    const bool refused = file.error().kind == AssetError::Kind::Refused;
    return std::unexpected(Refusal{refused ? 403 : 404, refused ? "refused" : "missing", file.error().message});
  }
  std::error_code size_error;
  if (std::filesystem::file_size(file->path, size_error) > kMaxMediaBytes && !size_error)
    return std::unexpected(Refusal{413, "too-large", kTooLarge});
  PutSlot slot;
  if (!slot) return std::unexpected(kBusy);
  auto bytes = platform::read_regular_file(file->path, kMaxMediaBytes);
  if (!bytes)
    return std::unexpected(Refusal{404, "missing", "Cannot read the image: " + platform::path_to_utf8(file->path) + ": " + bytes.error()});
  return store_picture(services, *bytes, false);
}

}  // namespace

void install_media_routes(httplib::Server& server, EngineServices& services) {
  // The body is read here, not by the server, so that only kMaxPutsAtOnce pictures are held
  // at once; its length was checked before routing (routes.cpp).
  server.Post("/api/media", [&services](const Request&, Response& res, const httplib::ContentReader& read) {
    PutSlot slot;
    const auto deadline = std::chrono::steady_clock::now() + kMaxUploadTime;
    std::string bytes;
    bool too_large = false, too_slow = false;
    // Busy, the body is read all the same, and not kept: the client gets its answer.
    const bool whole = read([&](const char* data, std::size_t size) {
      if (std::chrono::steady_clock::now() > deadline) {
        too_slow = true;
        return false;
      }
      if (!slot) return true;
      if (size > kMaxMediaBytes - bytes.size()) {
        too_large = true;
        return false;
      }
      bytes.append(data, size);
      return true;
    });
    // What was not read must not be taken for the next request.
    if (too_large || too_slow) res.set_header("Connection", "close");
    // cpp-httplib refuses a length over its limit (routes.cpp) with 413, and reads past it.
    if (too_large || (!whole && res.status == 413)) return answer_refusal(res, {413, "too-large", kTooLarge});
    if (too_slow) return answer_refusal(res, {408, "timeout", "The picture took too long to arrive; try again."});
    if (!whole) return answer_refusal(res, {400, "bad-request", "the picture did not arrive whole"});
    if (!slot) return answer_refusal(res, kBusy);
    answer_stored(res, store_picture(services, bytes, false));
  });
  server.Post("/api/media/asset", [&services](const Request& req, Response& res) { answer_stored(res, store_asset(services, req)); });
  server.Post("/api/media/photo", [&services](const Request& req, Response& res) { answer_stored(res, store_photo(services, req)); });
  server.Get(R"(/api/media/([^/]+))", [&services](const Request& req, Response& res) {
    const std::string name = req.matches[1].str();
    if (!is_media_name(name)) return answer_error(res, 404, "not a picture of the media store: " + json::quote(json::excerpt(name)));
    auto bytes = services.designs.media().read(name);
    if (!bytes) return answer_error(res, 404, "no such picture in the media store: " + name);
    const auto type = image_type_of(*bytes);  // known: read() checked the name's hash
    // An SVG can hold scripts: opened on its own it must not run them as this engine's page.
    if (*type == "image/svg+xml") res.set_header("Content-Security-Policy", "sandbox");
    res.set_header("X-Content-Type-Options", "nosniff");
    // The name is the content's hash: what it names never changes.
    res.set_header("Cache-Control", "private, max-age=31536000, immutable");
    res.set_content(std::move(*bytes), std::string(*type));
  });
}

}  // namespace vorel::engine_program
