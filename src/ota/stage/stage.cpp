#include "ota/stage/stage.h"

#include <cstdio>
#include <new>
#include <vector>

#include "ota/stage/unpack.h"
#include "ota/store/store.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace vorel::ota::stage {
namespace {

namespace fs = std::filesystem;
using store::ComponentLayer;

std::string os_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// The version as a quoted string literal, so that a hostile one shows what it holds.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::expected<void, std::string> check_folder_name(std::string_view version) {
  if (store::is_safe_folder_name(version)) return {};
  return std::unexpected("version " + quoted(version) + " is not a safe folder name");
}

// A fresh, empty staging folder (whatever an earlier attempt left there is removed).
std::expected<void, std::string> fresh_folder(const fs::path& folder) {
  remove_tree(folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("create " + folder.string() + ": " + os_text(ec));
  return {};
}

// The last step: the finished component takes its final name. A failure leaves the staging
// folder behind for prune_components.
std::expected<void, std::string> place(const fs::path& staging, const fs::path& target) {
  remove_tree(target);
  std::error_code ec;
  fs::rename(staging, target, ec);
  if (ec) return std::unexpected("place " + target.string() + ": " + os_text(ec));
  return {};
}

std::expected<void, std::string> write_engine(const fs::path& folder, std::string_view bytes) {
  const fs::path exe = folder / store::kEngineFileName;
  auto written = platform::replace_file(exe, folder / "vorel-engine.part", bytes);
  if (!written) return std::unexpected("write engine: " + written.error());
  // It is started as a program: it needs the execute bits on this platform.
  std::error_code ec;
  fs::permissions(exe,
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (ec) return std::unexpected("write engine: " + os_text(ec));
  return {};
}

// The folder's entries in listing order; the error is the system's text alone.
std::expected<std::vector<fs::directory_entry>, std::string> list_folder(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec))
    entries.push_back(*entry);
  if (ec) return std::unexpected(os_text(ec));
  return entries;
}

// An archive packed with one top folder (dist/index.html, ...) is staged as if that folder
// were its root: its entries move up into `root`, and the emptied folder is removed. Errors
// are the system's text alone.
std::expected<void, std::string> lift_single_top_folder(const fs::path& root) {
  if (is_file(root / "index.html")) return {};
  auto entries = list_folder(root);
  if (!entries) return std::unexpected(entries.error());
  std::vector<fs::path> folders;
  for (const auto& entry : *entries) {
    std::error_code ec;  // an entry that cannot be read is not counted
    if (entry.is_directory(ec)) folders.push_back(entry.path());
  }
  if (folders.size() != 1 || !is_file(folders.front() / "index.html")) return {};

  const fs::path top = folders.front();
  auto inner = list_folder(top);
  if (!inner) return std::unexpected(inner.error());
  for (const auto& entry : *inner) {
    std::error_code ec;
    fs::rename(entry.path(), root / entry.path().filename(), ec);
    if (ec) return std::unexpected(os_text(ec));
  }
  std::error_code ec;
  fs::remove(top, ec);  // a failure leaves an empty folder that nothing reads
  return {};
}

// Everything of a web component but its record: the unpacked archive, lifted out of a
// single top folder, with index.html at its root.
std::expected<void, std::string> fill_web_folder(const fs::path& folder, std::string_view archive,
                                                 std::uint64_t decoded_limit) {
  if (auto unpacked = unpack_web_archive(archive, folder, decoded_limit); !unpacked)
    return unpacked;
  if (auto lifted = lift_single_top_folder(folder); !lifted) return lifted;
  if (!is_file(folder / "index.html"))
    return std::unexpected("the web update holds no index.html");
  return {};
}

// Runs one staging step so that nothing it throws (out of memory on a hostile archive, a
// library's exception) passes by the clean-up of the staging folder.
template <typename Step>
std::expected<void, std::string> guarded(Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory while staging"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("staging failed: ") + e.what());
  }
}

}  // namespace

std::expected<void, std::string> stage_engine(const fs::path& data_dir,
                                              const manifest::EngineLayer& layer,
                                              std::string_view executable) {
  if (auto safe = check_folder_name(layer.version); !safe) return safe;
  const auto staging = store::staging_dir(data_dir, ComponentLayer::Engine, layer.version);
  if (auto made = fresh_folder(staging); !made) return made;

  auto filled = guarded([&]() -> std::expected<void, std::string> {
    if (auto written = write_engine(staging, executable); !written) return written;
    return store::write_meta(staging, {layer.version, layer.min_shell, store::Status::Staged});
  });
  if (!filled) {
    remove_tree(staging);
    return filled;
  }
  return place(staging, store::component_dir(data_dir, ComponentLayer::Engine, layer.version));
}

std::expected<void, std::string> stage_web(const fs::path& data_dir,
                                           const manifest::WebLayer& layer,
                                           std::string_view archive,
                                           std::uint64_t decoded_limit) {
  if (auto safe = check_folder_name(layer.version); !safe) return safe;
  const auto staging = store::staging_dir(data_dir, ComponentLayer::Web, layer.version);
  if (auto made = fresh_folder(staging); !made) return made;

  auto filled = guarded([&]() -> std::expected<void, std::string> {
    if (auto unpacked = fill_web_folder(staging, archive, decoded_limit); !unpacked) return unpacked;
    return store::write_meta(staging, {layer.version, layer.min_engine, store::Status::Staged});
  });
  if (!filled) {
    remove_tree(staging);
    return filled;
  }
  return place(staging, store::component_dir(data_dir, ComponentLayer::Web, layer.version));
}

}  // namespace vorel::ota::stage
