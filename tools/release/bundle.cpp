// bundle <app-folder> <output-folder>: packs a built app folder, the layout that runs from
// anywhere (vorel, libvorel-desktop.so, resources/ with the engine and the web interface),
// twice over:
//   vorel-<version>-<asset>.tar.zst  the release folder that users unpack: one folder, vorel/
//   vorel-<version>-<asset>.zip      the app layer that updates install: the same entries at
//                                    the top level of the archive
// The version is the one the folder's own `vorel --version` prints, so that an archive can
// never claim another build's version. Each archive is written beside its final name and
// renamed into place only when whole.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "commands.h"
#include "ota/fetch/update_base.h"
#include "ota/manifest/version.h"
#include "platform/captured_run.h"
#include "platform/env.h"
#include "platform/utf8.h"

namespace vorel::release {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What makes a folder a built app; each must be a regular file.
constexpr std::array kRequired = {"vorel", "libvorel-desktop.so", "resources/vorel-engine",
                                  "resources/web/index.html"};
// What goes into the archives, in this order; nothing else in the folder does (a build
// folder also holds the publisher's own tools).
constexpr std::array kShipped = {"vorel", "libvorel-desktop.so", "resources"};

std::string text_of(const fs::path& path) { return platform::path_to_utf8(path); }

std::expected<std::string, std::string> folder_version(const fs::path& folder) {
  auto run = platform::run_captured({.program = folder / "vorel", .args = {"--version"}, .env = {}, .cwd = {}}, 10s);
  if (!run) return std::unexpected(text_of(folder / "vorel") + " --version: " + run.error());
  std::string version = run->out;
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  if (run->status.signaled || run->status.code != 0 || !ota::manifest::parse_version(version))
    return std::unexpected(text_of(folder / "vorel") + " --version did not print a version: " +
                           run->status.text());
  return version;
}

// One entry of an archive: where it lies and the name it has inside.
struct Member {
  fs::path source;
  std::string name;
  bool folder;
};

// The shipped entries with everything under them, folders before their content. Only
// plain files and folders are packed: a link or a device would unpack as something else
// (the app's own unzip refuses links).
std::expected<std::vector<Member>, std::string> members_of(const fs::path& folder) {
  std::vector<Member> members;
  for (const char* top : kShipped) {
    const fs::path start = folder / top;
    std::error_code ec;
    auto add = [&](const fs::path& path) -> std::expected<void, std::string> {
      const auto status = fs::symlink_status(path, ec);
      if (ec) return std::unexpected(text_of(path) + ": " + ec.message());
      if (!fs::is_regular_file(status) && !fs::is_directory(status))
        return std::unexpected(text_of(path) + " is neither a file nor a folder");
      // Archive names are UTF-8; a name that is not would change on the way in.
      const std::string name = path.lexically_relative(folder).generic_string();
      if (!platform::is_valid_utf8(name)) return std::unexpected(text_of(path) + ": the name is not UTF-8");
      members.push_back({path, name, fs::is_directory(status)});
      return {};
    };
    if (auto added = add(start); !added) return std::unexpected(added.error());
    if (!members.back().folder) continue;
    std::vector<fs::path> inside;
    for (fs::recursive_directory_iterator it(start, ec), end; !ec && it != end; it.increment(ec))
      inside.push_back(it->path());
    if (ec) return std::unexpected(text_of(start) + ": " + ec.message());
    std::sort(inside.begin(), inside.end());
    for (const auto& path : inside)
      if (auto added = add(path); !added) return std::unexpected(added.error());
  }
  return members;
}

using Archive = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string archive_error(archive* writer, std::string_view what) {
  const char* text = archive_error_string(writer);
  return std::string(what) + ": " + (text ? text : "archive error");
}

// Writes one member: the header with the owner's execute bit as the only mode that is
// kept (0755 or 0644), owned by nobody in particular, then the bytes in pieces.
std::expected<void, std::string> write_member(archive* writer, const Member& member,
                                              const std::string& name) {
  std::error_code ec;
  const auto status = fs::status(member.source, ec);
  const bool executable = member.folder || (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
  const auto size = member.folder ? 0 : fs::file_size(member.source, ec);
  if (ec) return std::unexpected(text_of(member.source) + ": " + ec.message());
  const auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(member.source, ec));
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname_utf8(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), member.folder ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(entry.get(), executable ? 0755 : 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  archive_entry_set_mtime(entry.get(), std::chrono::system_clock::to_time_t(modified), 0);
  if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) return std::unexpected(archive_error(writer, name));
  if (member.folder) return {};
  std::ifstream input(member.source, std::ios::binary);
  if (!input) return std::unexpected(text_of(member.source) + ": cannot be read");
  std::vector<char> buffer(1 << 20);
  while (input) {
    input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(input.gcount());
    if (got > 0 && archive_write_data(writer, buffer.data(), got) != static_cast<la_ssize_t>(got))
      return std::unexpected(archive_error(writer, name));
  }
  if (input.bad()) return std::unexpected(text_of(member.source) + ": read error");
  return {};
}

enum class Kind { TarZst, Zip };

std::expected<void, std::string> write_archive(const fs::path& file, Kind kind,
                                               const std::vector<Member>& members) {
  Archive writer(archive_write_new(), archive_write_free);
  const bool set_up = kind == Kind::TarZst
                          ? archive_write_set_format_pax_restricted(writer.get()) == ARCHIVE_OK &&
                                archive_write_add_filter_zstd(writer.get()) == ARCHIVE_OK &&
                                archive_write_set_filter_option(writer.get(), "zstd", "compression-level", "12") == ARCHIVE_OK
                          : archive_write_set_format_zip(writer.get()) == ARCHIVE_OK;
  if (!set_up) return std::unexpected(archive_error(writer.get(), text_of(file)));
  fs::path temp = file;
  temp += ".tmp-" + std::to_string(platform::process_id());
  if (archive_write_open_filename(writer.get(), temp.c_str()) != ARCHIVE_OK)
    return std::unexpected(archive_error(writer.get(), text_of(temp)));
  auto written = [&]() -> std::expected<void, std::string> {
    for (const auto& member : members) {
      const std::string name = kind == Kind::TarZst ? "vorel/" + member.name : member.name;
      if (auto done = write_member(writer.get(), member, name); !done) return done;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
      return std::unexpected(archive_error(writer.get(), text_of(temp)));
    return {};
  }();
  std::error_code ec;
  if (written) fs::rename(temp, file, ec);
  if (!written || ec) {
    fs::remove(temp, ec);
    return written ? std::unexpected(text_of(file) + ": " + ec.message()) : written;
  }
  return {};
}

}  // namespace

int bundle(Args args) {
  if (args.size() != 2) return 2;
  const fs::path folder = args[0];
  const fs::path output = args[1];
  for (const char* required : kRequired) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / required, ec))
      return fail(text_of(folder) + " is not a built app folder: " + text_of(folder / required) + " is missing");
  }
  auto version = folder_version(folder);
  if (!version) return fail(version.error());
  auto members = members_of(folder);
  if (!members) return fail(members.error());
  std::error_code ec;
  fs::create_directories(output, ec);
  if (ec) return fail(text_of(output) + ": " + ec.message());

  const std::string stem = "vorel-" + *version + "-" + std::string(ota::fetch::asset_name());
  for (const auto& [suffix, kind] : {std::pair{".tar.zst", Kind::TarZst}, std::pair{".zip", Kind::Zip}}) {
    const fs::path file = output / (stem + suffix);
    if (auto done = write_archive(file, kind, *members); !done) return fail(done.error());
    std::cout << text_of(file) << '\n';
  }
  return 0;
}

}  // namespace vorel::release
