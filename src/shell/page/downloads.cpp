/*
 * Finds files for the browser context's downloads and clears up after failed ones.
 * install_download_handler listens on the context, and on_download_started connects two handlers
 * to each new download: on_decide_destination reserves a name by creating an empty file, and
 * on_failed removes that file if nothing was written to it. show_folder opens a folder through the
 * caller's opener or the system's handler.
 */
#include "shell/page/downloads.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "platform/downloads_dir.h"
#include "platform/file_uri.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "shell/page/download_name.h"
#include "shell/page/navigation_handlers.h"

namespace vorel::shell {
namespace {

using DataDir = std::filesystem::path;

// TRUE tells WebKit that the decision was made here, even when that decision was to cancel.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const auto& data_dir = *static_cast<DataDir*>(data);
  auto name = download_file_name(suggested ? suggested : "");
  auto path = reserve_download_path(download_folder(data_dir), name, platform::create_new_file);
  if (!path) {
    std::fprintf(stderr, "vorel: download cancelled: %s\n", path.error().c_str());
    // No destination has been set at this point, so when the cancelling is reported as a failure,
    // on_failed finds none and deletes nothing.
    webkit_download_cancel(download);
    return TRUE;
  }
  // The empty file is ours: WebKit may write over it (and only over it).
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path->c_str());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  const char* destination = webkit_download_get_destination(download);
  std::fprintf(stderr, "vorel: the download to %s failed: %s\n", destination ? destination : "(no file yet)",
               error ? error->message : "unknown error");
  // The name was reserved with an empty file: an empty file left there would pass for a
  // finished download. One that holds bytes is left to the user.
  if (!destination) return;
  std::error_code ignored;
  const std::filesystem::path reserved(destination);
  // A failed size query returns the largest possible value, not 0, so a file that cannot be
  // measured is kept.
  if (std::filesystem::is_regular_file(reserved, ignored) && std::filesystem::file_size(reserved, ignored) == 0)
    std::filesystem::remove(reserved, ignored);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  // Each download has its own copy of the folder, freed with its closure, so it does not depend on
  // the context's handler staying connected.
  g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination),
                        new DataDir(*static_cast<DataDir*>(data)),
                        [](gpointer d, GClosure*) { delete static_cast<DataDir*>(d); }, GConnectFlags{});
}

}  // namespace

std::filesystem::path download_folder(const std::filesystem::path& data_dir) {
  return platform::downloads_dir().value_or(data_dir);
}

void show_download_folder(const std::filesystem::path& data_dir, const std::function<void(const std::string&)>& open) {
  show_folder(download_folder(data_dir), open);
}

// Failing to make the folder does not end the call; only a folder without an address does.
void show_folder(const std::filesystem::path& folder, const std::function<void(const std::string&)>& open) {
  (void)platform::create_dirs(folder);
  auto uri = platform::file_uri(folder);
  if (!uri) {
    std::fprintf(stderr, "vorel: cannot show the folder: %s\n", uri.error().c_str());
    return;
  }
  if (open) open(*uri);
  else open_with_default_handler(*uri);
}

// The path is copied to the heap and freed with the closure, so `data_dir` need not outlive this
// call.
void install_download_handler(WebKitWebContext* context, const std::filesystem::path& data_dir) {
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started),
                        new DataDir(data_dir),
                        [](gpointer d, GClosure*) { delete static_cast<DataDir*>(d); }, GConnectFlags{});
}

}  // namespace vorel::shell

