// vorel-update-server [options] <release-folder>: serves a release folder, as
// `vorel-release publish` lays it out, at the addresses that shells fetch updates from:
//   GET  /api/update/<asset>.json    the signed envelope (404: no release published)
//   GET  /<path>                     any other file of the folder (files/...)
//   GET  /api/update/stream          the push stream (text/event-stream)
//   POST /api/update/notify          the body, one line, goes to every open stream as "data:"
//   POST /api/update/drop            ends every open stream
// (notify and drop: from the machine itself, with Authorization: Bearer <publisher token>).
// For development and tests; a request log goes to standard error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "connections.h"
#include "platform/end_of_input.h"
#include "platform/signals.h"
#include "platform/tcp.h"
#include "platform/utf8.h"
#include "publisher.h"
#include "push.h"
#include "release_files.h"

namespace {

namespace fs = std::filesystem;
using vorel::update_server::BoundedServer;
using vorel::update_server::PushHub;

constexpr std::string_view kUsage =
    "usage: vorel-update-server [--port N] [--bind ADDRESS] [--keep-alive SECONDS] [--max-streams N]\n"
    "                           [--publisher-token-file FILE | --publisher-token TOKEN]\n"
    "                           [--delay-ms N] [--exit-on-eof] <release-folder>\n";

// Connections beyond the open streams that may be answered at once (the manifest, files,
// notices): each has a thread of its own, so that streams never leave them waiting.
constexpr std::size_t kOtherConnections = 192;
// A request's body (a notice), and its head with all its header lines.
constexpr std::size_t kMostBodyBytes = 64 * 1024;
constexpr std::size_t kMostHeadBytes = 16 * 1024;

struct Options {
  fs::path folder;
  std::string bind = "127.0.0.1";
  int port = 0;                        // 0: any free port
  std::chrono::seconds keep_alive{30};  // below the 90 s after which shells drop a silent stream
  std::size_t max_streams = 64;
  std::optional<fs::path> token_file;
  std::optional<std::string> token;
  std::chrono::milliseconds delay{0};   // before every answer, for tests of slow servers
  bool exit_on_eof = false;
};

std::optional<long> number(std::string_view text, long low, long high) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

// The options, or the usage error.
std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  bool have_folder = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The number after the option, within its range.
    auto value = [&](long low, long high) -> std::optional<long> {
      if (i + 1 == argc) return std::nullopt;
      return number(argv[++i], low, high);
    };
    if (arg == "--exit-on-eof") {
      options.exit_on_eof = true;
    } else if (arg == "--bind" && i + 1 < argc) {
      options.bind = argv[++i];
    } else if (arg == "--port") {
      auto n = value(0, 65535);
      if (!n) return std::unexpected("--port takes a number from 0 to 65535");
      options.port = static_cast<int>(*n);
    } else if (arg == "--keep-alive") {
      auto n = value(1, 89);
      if (!n) return std::unexpected("--keep-alive takes seconds from 1 to 89");
      options.keep_alive = std::chrono::seconds(*n);
    } else if (arg == "--max-streams") {
      auto n = value(1, 512);
      if (!n) return std::unexpected("--max-streams takes a number from 1 to 512");
      options.max_streams = static_cast<std::size_t>(*n);
    } else if (arg == "--publisher-token-file" && i + 1 < argc && !options.token_file) {
      options.token_file = fs::path(argv[++i]);
    } else if (arg == "--publisher-token" && i + 1 < argc && !options.token) {
      auto token = vorel::update_server::checked_token(argv[++i]);
      if (!token) return std::unexpected("--publisher-token: " + token.error());
      options.token = std::move(*token);
    } else if (arg == "--delay-ms") {
      auto n = value(0, 600000);
      if (!n) return std::unexpected("--delay-ms takes a number from 0 to 600000");
      options.delay = std::chrono::milliseconds(*n);
    } else if (!arg.starts_with("--") && !have_folder) {
      options.folder = fs::path(std::string(arg));
      have_folder = true;
    } else {
      return std::unexpected("unexpected argument " + std::string(arg));
    }
  }
  if (!have_folder) return std::unexpected("no release folder given");
  if (options.token && options.token_file)
    return std::unexpected("--publisher-token and --publisher-token-file: give one of them");
  return options;
}

// One line at a time on standard error, whatever thread writes it.
void log_line(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cerr << "vorel-update-server: " << line << std::endl;
}

// Only the machine itself may push notices or drop streams, even on a server bound wider,
// and only with the publisher token. An empty token: none was set, and nobody may.
bool may_publish(const std::string& token, const httplib::Request& request, httplib::Response& response) {
  if (!vorel::update_server::is_loopback(request.remote_addr)) {
    response.status = 403;
    response.set_content("only from the machine itself\n", "text/plain");
  } else if (token.empty()) {
    response.status = 403;
    response.set_content("no publisher token is set (--publisher-token-file)\n", "text/plain");
  } else if (!vorel::update_server::bearer_matches(request.get_header_value("Authorization"), token)) {
    response.status = 401;
    response.set_header("WWW-Authenticate", "Bearer");
    response.set_content("Authorization: Bearer <publisher token> is needed\n", "text/plain");
  } else {
    return true;
  }
  return false;
}

void install_routes(httplib::Server& server, PushHub& hub, const fs::path& root, const std::string& token) {
  server.Get("/api/update/stream", [&hub](const httplib::Request&, httplib::Response& response) {
    hub.open_stream(response, BoundedServer::connection_cutter());
  });
  server.Post("/api/update/notify", [&hub, token](const httplib::Request& request, httplib::Response& response) {
    if (!may_publish(token, request, response)) return;
    // A notice is one "data:" line: a line break would make it several notices, or end it.
    if (request.body.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      response.status = 400;
      response.set_content("a notice is one line: no CR, LF or NUL\n", "text/plain");
      return;
    }
    response.set_content("sent to " + std::to_string(hub.notify(request.body)) + " open streams\n",
                         "text/plain");
  });
  server.Post("/api/update/drop", [&hub, token](const httplib::Request& request, httplib::Response& response) {
    if (!may_publish(token, request, response)) return;
    response.set_content("dropped " + std::to_string(hub.drop()) + " open streams\n", "text/plain");
  });
  server.Get("/.*", [root](const httplib::Request& request, httplib::Response& response) {
    auto file = vorel::update_server::release_file(root, request.path);
    if (!file) {
      response.status = file.error() == vorel::update_server::FileRefusal::BadPath ? 400 : 404;
      return;
    }
    if (!vorel::update_server::serve_file(*file, request, response)) response.status = 404;
  });
}

// The address to reach the server at, for the listening line: a server bound to every
// address is reached at loopback, and an IPv6 address goes in brackets.
std::string url_host(const std::string& bind) {
  in_addr v4{};
  if (::inet_pton(AF_INET, bind.c_str(), &v4) == 1) return v4.s_addr == htonl(INADDR_ANY) ? "127.0.0.1" : bind;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, bind.c_str(), &v6) == 1) return IN6_IS_ADDR_UNSPECIFIED(&v6) ? "[::1]" : "[" + bind + "]";
  return bind;
}

std::atomic<bool> listening_ended{false};

// Ends the stream answers first, while the server still runs them: each holds a server
// thread, and the server's stop() would cut them off without their end. Clients that still
// hold the server after a short grace are not waited for.
void stop_serving(httplib::Server& server, PushHub& hub) {
  static std::atomic<bool> stopping{false};
  if (stopping.exchange(true)) return;
  hub.stop(std::chrono::seconds(2));
  // stop() does nothing until the accept loop runs.
  while (!server.is_running() && !listening_ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.stop();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  log_line("clients still connected: exiting without them");
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "vorel-update-server: " << options.error() << '\n' << kUsage;
    return 2;
  }
  std::error_code ec;
  const fs::path root = fs::canonical(options->folder, ec);
  if (ec || !fs::is_directory(root, ec)) {
    std::cerr << "vorel-update-server: " << vorel::platform::path_to_utf8(options->folder)
              << ": not a folder\n";
    return 1;
  }
  std::string token = options->token.value_or("");
  if (options->token_file) {
    auto loaded = vorel::update_server::token_from_file(*options->token_file);
    if (!loaded) {
      std::cerr << "vorel-update-server: " << loaded.error() << '\n';
      return 1;
    }
    token = std::move(loaded->token);
    if (loaded->created)
      log_line("wrote a new publisher token to " + vorel::platform::path_to_utf8(*options->token_file));
  }

  // A client that goes away mid-answer must not end the server. SIGTERM and SIGINT are taken
  // by one thread (every thread started from here on inherits the blocked set).
  vorel::platform::ignore_broken_pipe_signal();
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Threads that outlive main may still touch these: they live until the process ends.
  static auto* const hub = new PushHub(options->keep_alive, options->max_streams, log_line);
  // Every open stream holds a connection's thread: there are more of them than streams, so
  // that the manifest, the files and notices are still answered when every stream is taken.
  // cpp-httplib's own answers to ranges are kept off: serve_file answers the Range header.
  static auto* const server = new BoundedServer(
      {.max_connections = options->max_streams + kOtherConnections, .request_bytes = kMostHeadBytes + kMostBodyBytes},
      [](httplib::Request& request) { request.ranges.clear(); });
  server->set_payload_max_length(kMostBodyBytes);
  // Not SO_REUSEPORT (cpp-httplib's default): a second server must not share a port in use.
  server->set_socket_options([](socket_t sock) { (void)vorel::platform::set_server_options(sock); });
  if (options->delay.count() > 0)
    server->set_pre_routing_handler([delay = options->delay](const httplib::Request&, httplib::Response&) {
      std::this_thread::sleep_for(delay);
      return httplib::Server::HandlerResponse::Unhandled;
    });
  server->set_logger([](const httplib::Request& request, const httplib::Response& response) {
    log_line(request.remote_addr + " " + request.method + " " + request.target + " " +
             std::to_string(response.status));
  });
  install_routes(*server, *hub, root, token);

  const int port = server->bind_and_listen(options->bind, options->port);
  if (port <= 0) {
    std::cerr << "vorel-update-server: cannot listen on " << options->bind << ":" << options->port << '\n';
    return 1;
  }

  std::thread([stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    log_line("stopping on signal " + std::to_string(signal));
    stop_serving(*server, *hub);
  }).detach();
  if (options->exit_on_eof)
    std::thread([] {
      vorel::platform::wait_for_end_of_input();
      log_line("stopping at the end of standard input");
      stop_serving(*server, *hub);
    }).detach();

  // The socket already listens: connections made from here on wait in its backlog.
  std::cout << "vorel-update-server listening on http://" << url_host(options->bind) << ":" << port << std::endl;
  log_line("serving " + vorel::platform::path_to_utf8(root));
  const bool served = server->listen_after_bind();
  listening_ended = true;
  if (!served) {
    log_line("the listener failed");
    return 1;
  }
  return 0;
}
