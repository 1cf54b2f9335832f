#include "mcp_stdio/bridge.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "config/settings.h"
#include "engine/engine.h"
#include "engine/resources.h"
#include "http/loopback.h"
#include "json/read.h"
#include "mcp_stdio/event_stream.h"
#include "mcp_stdio/json_text.h"
#include "platform/signals.h"
#include "platform/utf8.h"

namespace vorel::mcp_stdio {
namespace {

using Json = nlohmann::ordered_json;
using Result = std::expected<http::LoopbackResponse, std::string>;

constexpr std::chrono::seconds kReadTimeout{600};
// What making a session again may wait for each of its quick requests, so that a hung engine
// cannot keep the bridge from ending.
constexpr std::chrono::seconds kRenewTimeout{10};
// The engine writes to a quiet stream every 15 s: after this much silence it is gone.
constexpr std::chrono::seconds kStreamSilence{60};
constexpr std::size_t kMaxEventBytes = 8 * 1024 * 1024;
constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::string_view kLevelKey = "\x01level";  // no URI is this, so it never meets one

// What the bridge needs to know of a line: its id, and its method when it asks something.
struct LineFacts {
  std::optional<Json> id;
  std::string method;
  std::string uri;  // of a subscription
};

LineFacts facts_of(const std::string& line) {
  LineFacts facts;
  auto value = json::read_ordered_json(line);
  if (!value || !value->is_object()) return facts;
  if (auto id = value->find("id"); id != value->end()) facts.id = *id;
  if (auto method = value->find("method"); method != value->end() && method->is_string()) facts.method = *method;
  auto params = value->find("params");
  if (params != value->end() && params->is_object()) {
    if (auto uri = params->find("uri"); uri != params->end() && uri->is_string()) facts.uri = *uri;
  }
  return facts;
}

bool answered_without_error(const http::LoopbackResponse& r) {
  if (r.status != 200) return false;
  auto value = json::read_ordered_json(r.body);
  return value && value->is_object() && value->contains("result");
}

// Lines out, whole, from the loop and the stream's thread alike.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  bool write(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    out_ << text << '\n';
    out_.flush();
    failed_ = !out_;
    return !failed_;
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
  bool failed_ = false;
};

class Bridge {
 public:
  Bridge(std::filesystem::path data_dir, std::filesystem::path resources_dir, LineWriter& writer)
      : data_dir_(std::move(data_dir)), resources_dir_(std::move(resources_dir)), writer_(writer) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge() {
    stop_stream();
    // Our use ends before the engine in the slot is let go, so that only other users count
    // when the bridge decides whether an engine it started may stop.
    use_.reset();
  }

  // Sends one line to the engine, starting the engine at most once. When the engine has
  // forgotten the app's session (it was restarted), the session is made again as the app
  // made it, and the line is sent once more.
  Result forward(const std::string& line, const LineFacts& facts) {
    std::lock_guard exchange(exchange_mutex_);
    hold_engine();
    const bool with_session = !session().empty() && facts.method != "initialize";
    auto result = send(line, {.with_session = with_session});
    if (result && result->status == 404 && with_session && renew_session(true))
      result = send(line, {.with_session = true});
    if (result) remember(line, facts, *result);
    return result;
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

  struct Sending {
    bool with_session = false;
    std::string session = {};  // the bridge's own when empty
    std::chrono::seconds timeout = kReadTimeout;
    bool may_start = true;  // an engine, when none answers
  };

  Result send(const std::string& line, Sending how) {
    if (how.with_session && how.session.empty()) how.session = session();
    if (!how.with_session) how.session.clear();
    bool started_once = !how.may_start;
    for (;;) {
      auto settings = config::read_settings(data_dir_);
      if (!settings) {
        if (started_once) return std::unexpected("Vorel's engine did not leave a settings.json.");
        if (auto started = start_engine(); !started) return std::unexpected(started.error());
        started_once = true;
        continue;
      }
      auto response = http::loopback_request(request_for(*settings, line, how.session, how.timeout));
      if (response) return std::move(*response);
      if (response.error().kind == http::LoopbackError::Kind::Unreachable && !started_once) {
        if (auto started = start_engine(); !started) return std::unexpected(started.error());
        started_once = true;
        continue;
      }
      return std::unexpected("Vorel's engine is not answering: " + response.error().message);
    }
  }

  std::expected<void, std::string> start_engine() {
    auto engine = engine::ensure_engine(data_dir_, resources_dir_);
    if (!engine) return std::unexpected("Vorel could not start its engine. " + engine.error());
    // Replacing the slot stops an engine this bridge started before; an adopted one has
    // no process and is left alone.
    slot_ = std::move(*engine);
    return {};
  }

  static http::LoopbackRequest request_for(const config::Settings& settings, const std::string& line,
                                           const std::string& session, std::chrono::seconds timeout) {
    http::LoopbackRequest request{
        .port = settings.port,
        .method = "POST",
        .path = "/mcp",
        .headers = {{"Authorization", "Bearer " + settings.token},
                    {"Content-Type", "application/json"},
                    {"Accept", "application/json, text/event-stream"}},
        .body = line,
        .read_timeout = timeout,
    };
    if (!session.empty()) request.headers.emplace_back(kSessionHeader, session);
    return request;
  }

  // What it takes to make the session again: the app's initialize, its subscriptions and
  // its log level. A stream is opened once the app has asked for something that sends it
  // messages, so a bridge that only calls tools holds no thread of the engine.
  void remember(const std::string& line, const LineFacts& facts, const http::LoopbackResponse& response) {
    static constexpr std::array<std::string_view, 4> kKept = {"initialize", "resources/subscribe",
                                                              "resources/unsubscribe", "logging/setLevel"};
    // Only these answers are read again, so that a tool's large answer costs no second parse.
    if (std::find(kKept.begin(), kKept.end(), facts.method) == kKept.end()) return;
    if (!answered_without_error(response)) return;
    std::lock_guard lock(state_mutex_);
    if (facts.method == "initialize") {
      initialize_line_ = line;
      session_ = header_value(response, kSessionHeader).value_or("");
      replay_.clear();
    } else if (facts.method == "resources/subscribe") {
      replay_[facts.uri] = line;
    } else if (facts.method == "resources/unsubscribe") {
      replay_.erase(facts.uri);
    } else if (facts.method == "logging/setLevel") {
      replay_[std::string(kLevelKey)] = line;
    } else {
      return;
    }
    if (!session_.empty() && !replay_.empty()) start_stream();
    wake_.notify_all();
  }

  std::string session() {
    std::lock_guard lock(state_mutex_);
    return session_;
  }

  // Sends the app's initialize again, and its subscriptions and level; their answers are
  // the bridge's, not the app's. Called with the exchange lock held; only for a line of the
  // app may it start an engine.
  bool renew_session(bool may_start) {
    std::string initialize;
    std::map<std::string, std::string> replay;
    {
      std::lock_guard lock(state_mutex_);
      session_.clear();
      initialize = initialize_line_;
      replay = replay_;
    }
    if (initialize.empty()) return false;
    auto answer = send(initialize, {.timeout = kRenewTimeout, .may_start = may_start});
    if (!answer || !answered_without_error(*answer)) return false;
    auto renewed = header_value(*answer, kSessionHeader);
    if (!renewed || renewed->empty()) return false;
    const Sending within = {.with_session = true, .session = *renewed, .timeout = kRenewTimeout, .may_start = false};
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", within);
    for (const auto& [key, line] : replay) {
      if (stopping()) return false;
      send(line, within);
    }
    {
      // Only now, with its subscriptions in place, may the stream open on the new session.
      std::lock_guard lock(state_mutex_);
      session_ = *renewed;
    }
    wake_.notify_all();
    return true;
  }

  void start_stream() {
    if (stream_thread_.joinable()) return;
    stream_thread_ = std::thread([this] { carry_stream(); });
  }

  void stop_stream() {
    {
      std::lock_guard lock(state_mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (stream_thread_.joinable()) stream_thread_.join();
  }

  bool stopping() {
    std::lock_guard lock(state_mutex_);
    return stopping_;
  }

  // Waits up to `pause`, or until the session is not `id` any more; false when the bridge is
  // stopping.
  bool pause_for(std::chrono::milliseconds pause, const std::string& id) {
    std::unique_lock lock(state_mutex_);
    wake_.wait_for(lock, pause, [&] { return stopping_ || session_ != id; });
    return !stopping_;
  }

  // The thread that carries the session's stream to the app, one line per message, for as
  // long as the bridge runs: it opens the stream again when it ends, and makes the session
  // again when the engine has forgotten it.
  void carry_stream() {
    auto pause = std::chrono::milliseconds(250);
    while (!stopping()) {
      const std::string id = session();
      auto settings = config::read_settings(data_dir_);
      if (id.empty() || !settings) {
        if (!pause_for(pause, id)) return;
        continue;
      }
      EventStreamReader reader(kMaxEventBytes);
      bool writing = true;
      auto on_body = [&](std::string_view bytes) {
        auto events = reader.feed(bytes);
        if (!events) return false;
        for (const auto& data : *events) {
          auto line = compact_json(data);
          if (line && !writer_.write(*line)) writing = false;
        }
        return writing;
      };
      http::LoopbackRequest request{
          .port = settings->port,
          .method = "GET",
          .path = "/mcp",
          .headers = {{"Authorization", "Bearer " + settings->token},
                      {"Accept", "text/event-stream"},
                      {std::string(kSessionHeader), id}},
          .body = {},
          .read_timeout = kStreamSilence,
      };
      auto answer = http::loopback_stream(request, on_body, [this] { return !stopping(); });
      if (!writing) return;  // the app has gone
      if (answer && answer->status == 404) {
        std::lock_guard exchange(exchange_mutex_);
        if (session() == id) renew_session(false);
        pause = std::chrono::milliseconds(250);
        continue;
      }
      // An engine that ended the stream in order is asked again at once; one that is away,
      // busy or broken a little later each time.
      pause = answer && answer->status == 200 ? std::chrono::milliseconds(250)
                                              : std::min(pause * 2, std::chrono::milliseconds(5000));
      if (!pause_for(pause, id)) return;
    }
  }

  std::filesystem::path data_dir_;
  std::filesystem::path resources_dir_;
  LineWriter& writer_;
  std::optional<engine::Engine> slot_;
  std::optional<engine::EngineUse> use_;

  std::mutex exchange_mutex_;  // one exchange with the engine at a time
  std::mutex state_mutex_;     // what follows
  std::condition_variable wake_;
  std::string session_;
  std::string initialize_line_;
  std::map<std::string, std::string> replay_;
  bool stopping_ = false;
  std::thread stream_thread_;
};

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

}  // namespace

int run_bridge(std::istream& in, std::ostream& out, const std::filesystem::path& data_dir,
               const std::filesystem::path& resources_dir) {
  LineWriter writer(out);
  Bridge bridge(data_dir, resources_dir, writer);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!platform::is_valid_utf8(line)) break;
    if (is_blank(line)) continue;
    const auto facts = facts_of(line);
    auto result = bridge.forward(line, facts);
    auto output = result ? output_for(*result)
                         : std::expected<std::optional<std::string>, std::string>(
                               std::unexpect, result.error());
    std::optional<std::string> text;
    if (output) text = std::move(*output);
    else if (facts.id) text = error_reply(*facts.id, output.error());
    if (text && !writer.write(*text)) break;
  }
  return 0;  // the bridge's engine, if it started one, stops with it unless others use it
}

int run_mcp_stdio() {
  platform::ignore_broken_pipe_signal();
  std::ios::sync_with_stdio(false);
  return run_bridge(std::cin, std::cout, config::data_dir(), engine::resources_dir());
}

}  // namespace vorel::mcp_stdio
