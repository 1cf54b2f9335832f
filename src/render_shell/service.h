// The render service: a loopback HTTP/1.1 server that only this shell's engine can use (it
// needs the token that the engine receives in its environment). It runs browse jobs in
// hidden pages and hears about settings changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/tcp.h"
#include "render_shell/page_worker.h"
#include "render_shell/protocol.h"

namespace vorel::render_shell {

// Reloads the shell language from settings.json when the engine says a setting changed,
// and reports a change of language (the desktop shell relabels its menus).
class SettingsHandler {
 public:
  SettingsHandler(std::filesystem::path data_dir, std::function<void()> language_changed)
      : data_dir_(std::move(data_dir)), language_changed_(std::move(language_changed)) {}
  void settings_changed();

 private:
  std::mutex mutex_;
  std::filesystem::path data_dir_;
  std::function<void()> language_changed_;
};

// Shared by the listener and every connection; safe to use from any thread. Pages are
// never rendered to images here, so /render is not served.
struct ServiceHandlers {
  std::shared_ptr<PageWorker> browse;         // absent: /browse is not served
  std::shared_ptr<SettingsHandler> settings;  // absent: /settings-changed is not served
  std::atomic<unsigned> browse_jobs_in_flight{0};

  ServedOperations served() const { return {false, browse != nullptr, settings != nullptr}; }
};

// A bound listener that does not serve yet.
class RenderListener {
 public:
  static std::expected<RenderListener, std::string> bind(std::shared_ptr<ServiceHandlers> handlers);

  uint16_t port() const { return listener_.port(); }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:<port>"
  std::string base_address() const;

  // Serves on a thread of its own for the life of the process. The error names a thread
  // that could not start.
  std::expected<void, std::string> serve() &&;

 private:
  RenderListener(platform::TcpListener listener, std::string token, std::shared_ptr<ServiceHandlers> handlers)
      : listener_(std::move(listener)), token_(std::move(token)), handlers_(std::move(handlers)) {}

  platform::TcpListener listener_;
  std::string token_;
  std::shared_ptr<ServiceHandlers> handlers_;
};

// Binds, hands the engine the service's address, token and operations through the engine
// environment list, and serves. Failures go to standard error and leave the shell
// without the service; the return says whether it runs.
bool start_render_service(std::shared_ptr<ServiceHandlers> handlers);

// Reads one request from the connection, answers it and closes the connection.
void serve_connection(platform::TcpStream stream, const std::string& token, ServiceHandlers& handlers);

// The answer: status line, headers and body. A failed send ends the connection silently.
void send_response(platform::TcpStream& stream, int status, std::string_view content_type, std::string_view body);

// An error answer: {"error": message} as application/json.
void send_error(platform::TcpStream& stream, int status, std::string_view message);

}  // namespace vorel::render_shell
