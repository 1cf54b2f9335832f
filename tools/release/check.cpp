// check engine <download> <sha256> [<version>]
// check web <archive> <sha256> [<version>]
// check patch <base-file> <patch-file> <patch-sha256> <sha256>
//
// A payload taken exactly as shells take it, before it is published: read through the
// shell's own fetch_layer (from local files instead of the network), proven against the
// digest the manifest will list, and for the engine and the web interface staged by the
// shell's own stage_engine and stage_web into a temporary store. So a publisher learns
// here, not from users' logs, that shells refuse a web archive with a link in it, or that
// the digest listed is the compressed engine's.
#include <iostream>
#include <optional>

#include "commands.h"
#include "ota/fetch/digest.h"
#include "ota/fetch/download.h"
#include "ota/stage/stage.h"
#include "ota/store/store.h"
#include "platform/env.h"

namespace vorel::release {

namespace {

namespace fs = std::filesystem;
using ota::fetch::DownloadSpec;
using ota::fetch::Payload;

// The version used for staging when none is given.
constexpr std::string_view kCheckVersion = "0.0.0-check";

// Serves one local file in place of the network, at its path as address.
class FileFetcher final : public ota::fetch::Fetcher {
 public:
  FileFetcher(std::string path, std::string bytes)
      : path_(std::move(path)), bytes_(std::move(bytes)) {}
  std::expected<std::string, std::string> get(std::string_view url, uint64_t limit) const override {
    if (url != path_) return std::unexpected(std::string(url) + ": not offered");
    return bytes_.substr(0, limit);
  }

 private:
  std::string path_;
  std::string bytes_;
};

// A store of its own in the temporary folder, removed when the check ends.
class TemporaryStore {
 public:
  TemporaryStore()
      : path_(platform::temp_dir() /
              ("vorel-release-check-" + std::to_string(platform::process_id()))) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ~TemporaryStore() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TemporaryStore(const TemporaryStore&) = delete;
  TemporaryStore& operator=(const TemporaryStore&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The payload of a full download, as fetch_layer proves it. Errors start with the file.
std::expected<Payload, std::string> full_download(const std::string& file, std::string sha256,
                                                  bool compressed) {
  auto bytes = read_input(file);
  if (!bytes) return std::unexpected(bytes.error());
  FileFetcher fetcher(file, std::move(*bytes));
  DownloadSpec spec{file, std::move(sha256), {}, compressed};
  auto payload = ota::fetch::fetch_layer(fetcher, spec, std::nullopt, [](const std::string&) {});
  if (!payload) return std::unexpected(file + ": " + payload.error());
  return payload;
}

// Why a shell would not use the patch: the reason in fetch_layer's log line
// "patch not used (<reason>): full download".
std::string patch_refusal(const std::string& log_line, const std::string& error) {
  constexpr std::string_view head = "patch not used (", tail = "): full download";
  if (log_line.starts_with(head) && log_line.ends_with(tail))
    return log_line.substr(head.size(), log_line.size() - head.size() - tail.size());
  return log_line.empty() ? error : log_line;
}

// Files and bytes under a staged component, for the summary.
std::pair<std::size_t, std::uintmax_t> count_files(const fs::path& folder) {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator entry(folder, ec), end; !ec && entry != end;
       entry.increment(ec)) {
    std::error_code size_ec;
    if (entry->is_regular_file(size_ec) && entry->path().filename() != "meta.json") {
      ++files;
      bytes += entry->file_size(size_ec);
    }
  }
  return {files, bytes};
}

int check_engine(Args args) {
  if (args.size() < 2 || args.size() > 3) return 2;
  auto payload = full_download(args[0], args[1], /*compressed=*/true);
  if (!payload) {
    std::string message = payload.error();
    // The usual slip: the digest of the download itself instead of the engine's.
    if (auto bytes = read_input(args[0]);
        bytes && ota::fetch::same_digest(ota::fetch::sha256_hex(*bytes), args[1]))
      message += " (the digest given is the compressed download's; the manifest lists the "
                 "decompressed engine's)";
    return fail(message);
  }
  TemporaryStore store;
  ota::manifest::EngineLayer layer;
  layer.version = args.size() == 3 ? args[2] : std::string(kCheckVersion);
  if (auto staged = ota::stage::stage_engine(store.path(), layer, payload->bytes); !staged)
    return fail(args[0] + ": " + staged.error());
  std::cout << "ok: " << args[0] << " decompresses to an engine of " << payload->bytes.size()
            << " bytes that matches its digest and stages as engine " << layer.version << '\n';
  return 0;
}

int check_web(Args args) {
  if (args.size() < 2 || args.size() > 3) return 2;
  auto payload = full_download(args[0], args[1], /*compressed=*/false);
  if (!payload) return fail(payload.error());
  TemporaryStore store;
  ota::manifest::WebLayer layer;
  layer.version = args.size() == 3 ? args[2] : std::string(kCheckVersion);
  if (auto staged = ota::stage::stage_web(store.path(), layer, payload->bytes); !staged)
    return fail(args[0] + ": shells refuse this web archive: " + staged.error());
  const auto [files, bytes] = count_files(
      ota::store::component_dir(store.path(), ota::store::ComponentLayer::Web, layer.version));
  std::cout << "ok: " << args[0] << " matches its digest and stages as web " << layer.version
            << ": " << files << " files, " << bytes << " bytes, index.html at the root\n";
  return 0;
}

int check_patch(Args args) {
  if (args.size() != 4) return 2;
  auto base = read_input(args[0]);
  if (!base) return fail(base.error());
  auto patch_file = read_input(args[1]);
  if (!patch_file) return fail(patch_file.error());

  // Offered as the only patch for the installed version, with no full download behind it:
  // whatever keeps a shell from using the patch is the answer.
  FileFetcher fetcher(args[1], std::move(*patch_file));
  const std::string installed = "installed";
  DownloadSpec spec{"", args[3], {{installed, args[1], args[2], 0}}, true};
  std::string reason;
  auto payload = ota::fetch::fetch_layer(
      fetcher, spec, ota::fetch::InstalledBase{installed, *base},
      [&reason](const std::string& line) { reason = line; });
  if (!payload || !std::holds_alternative<ota::fetch::PatchDelivery>(payload->delivery))
    return fail(args[1] + ": " + patch_refusal(reason, payload ? "" : payload.error()));
  std::cout << "ok: " << args[1] << " matches its digest and turns " << args[0]
            << " into " << payload->bytes.size() << " bytes that match theirs\n";
  return 0;
}

}  // namespace

int check(Args args) {
  if (args.empty()) return 2;
  const std::string& kind = args[0];
  Args rest = args.subspan(1);
  if (kind == "engine") return check_engine(rest);
  if (kind == "web") return check_web(rest);
  if (kind == "patch") return check_patch(rest);
  return 2;
}

}  // namespace vorel::release
