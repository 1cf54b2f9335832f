#include "mcp_stdio/bridge.h"

#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "config/settings.h"
#include "engine/engine.h"
#include "engine/resources.h"
#include "http/loopback.h"
#include "json/read.h"
#include "mcp_stdio/json_text.h"
#include "platform/signals.h"
#include "platform/utf8.h"

namespace vorel::mcp_stdio {
namespace {

using Json = nlohmann::ordered_json;
using Result = std::expected<http::LoopbackResponse, std::string>;

constexpr std::chrono::seconds kReadTimeout{600};

class Bridge {
 public:
  Bridge(std::filesystem::path data_dir, std::filesystem::path resources_dir)
      : data_dir_(std::move(data_dir)), resources_dir_(std::move(resources_dir)) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge() {
    // Our use ends before the engine in the slot is let go, so that only other users count
    // when the bridge decides whether an engine it started may stop.
    use_.reset();
  }

  // Sends one line to the engine, starting the engine at most once.
  Result forward(const std::string& line) {
    hold_engine();
    bool started_once = false;
    for (;;) {
      auto settings = config::read_settings(data_dir_);
      if (!settings) {
        if (started_once) return std::unexpected("Vorel's engine did not leave a settings.json.");
        if (auto started = start_engine(); !started) return std::unexpected(started.error());
        started_once = true;
        continue;
      }
      auto response = http::loopback_request(request_for(*settings, line));
      if (response) return std::move(*response);
      if (response.error().kind == http::LoopbackError::Kind::Unreachable && !started_once) {
        if (auto started = start_engine(); !started) return std::unexpected(started.error());
        started_once = true;
        continue;
      }
      return std::unexpected("Vorel's engine is not answering: " + response.error().message);
    }
  }

 private:
  // From the first line on the bridge uses the engine, whoever started it, so that the
  // engine stays while this AI app is connected. Without a data folder there is no engine
  // to hold yet: the start below makes the folder, and the slot's Engine holds a use of its
  // own; the next line tries again.
  void hold_engine() {
    if (use_) return;
    if (auto use = engine::EngineUse::take(data_dir_)) use_ = std::move(*use);
  }

  std::expected<void, std::string> start_engine() {
    auto engine = engine::ensure_engine(data_dir_, resources_dir_);
    if (!engine) return std::unexpected("Vorel could not start its engine. " + engine.error());
    // Replacing the slot stops an engine this bridge started before; an adopted one has
    // no process and is left alone.
    slot_ = std::move(*engine);
    return {};
  }

  static http::LoopbackRequest request_for(const config::Settings& settings, const std::string& line) {
    return http::LoopbackRequest{
        .port = settings.port,
        .method = "POST",
        .path = "/mcp",
        .headers = {{"Authorization", "Bearer " + settings.token},
                    {"Content-Type", "application/json"},
                    {"Accept", "application/json, text/event-stream"}},
        .body = line,
        .read_timeout = kReadTimeout,
    };
  }

  std::filesystem::path data_dir_;
  std::filesystem::path resources_dir_;
  std::optional<engine::Engine> slot_;
  std::optional<engine::EngineUse> use_;
};

std::optional<Json> request_id(const std::string& line) {
  auto value = json::read_ordered_json(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto id = value->find("id");
  if (id == value->end()) return std::nullopt;
  return std::move(*id);
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// The line to write for a response: nothing, the answer, or an error text.
std::expected<std::optional<std::string>, std::string> output_for(const http::LoopbackResponse& r) {
  if (r.status == 202) return std::nullopt;
  if (r.status == 200 && r.body.find_first_not_of(" \t\n\f\r") == std::string::npos)
    return std::nullopt;
  if (r.status < 200 || r.status > 299)
    return std::unexpected("Vorel refused the request (HTTP " + std::to_string(r.status) + ").");
  auto compact = compact_json(r.body);
  if (!compact) return std::unexpected("Vorel answered with something that is not JSON: " + compact.error());
  return std::move(*compact);
}

std::string error_reply(const Json& id, const std::string& message) {
  Json reply = {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", message}}}};
  // The message may carry bytes from outside (an answer's body, a path): whatever they are,
  // the reply stays JSON.
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool write_line(std::ostream& out, const std::string& text) {
  out << text << '\n';
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

int run_bridge(std::istream& in, std::ostream& out, const std::filesystem::path& data_dir,
               const std::filesystem::path& resources_dir) {
  Bridge bridge(data_dir, resources_dir);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!platform::is_valid_utf8(line)) break;
    if (is_blank(line)) continue;
    const auto id = request_id(line);
    auto result = bridge.forward(line);
    auto output = result ? output_for(*result)
                         : std::expected<std::optional<std::string>, std::string>(
                               std::unexpect, result.error());
    std::optional<std::string> text;
    if (output) text = std::move(*output);
    else if (id) text = error_reply(*id, output.error());
    if (text && !write_line(out, *text)) break;
  }
  return 0;  // the bridge's engine, if it started one, stops with it unless others use it
}

int run_mcp_stdio() {
  platform::ignore_broken_pipe_signal();
  std::ios::sync_with_stdio(false);
  return run_bridge(std::cin, std::cout, config::data_dir(), engine::resources_dir());
}

}  // namespace vorel::mcp_stdio
