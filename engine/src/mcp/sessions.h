// MCP sessions: what the engine keeps for a client between its requests, and the messages
// it sends the client unasked.
//
// A client that initializes gets a session id (the Mcp-Session-Id header) and sends it with
// every later request; a client that never sends one is served without a session, as
// before. A session holds the client's log level, the resources it subscribed to, and the
// notifications waiting for it: notifications/resources/updated when a subscribed design
// changes (whoever changed it: a person in the window, another app), resources/list_changed
// when a design is made or deleted, and notifications/message for what the engine did on its
// behalf. They reach the client over its stream (GET /mcp), one at a time per session.
//
// Everything is bounded: at most max_sessions sessions (a new one pushes out the one used
// longest ago that has no stream open), max_streams streams at once (each holds one of the
// server's threads), kMaxSubscriptions subscriptions a session, and kMaxWaiting messages
// waiting for a stream; past that the oldest waiting message is dropped. An update of a
// resource that is already waiting is not queued twice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"
#include "designs/design_events.h"

namespace vorel::engine_program {

inline constexpr std::size_t kMaxMcpSessions = 64;
inline constexpr std::size_t kMaxMcpStreams = 32;
inline constexpr std::size_t kMaxSubscriptions = 256;
inline constexpr std::size_t kMaxWaiting = 128;
inline constexpr std::size_t kMaxUriBytes = 2048;

// The levels of notifications/message, least severe first (RFC 5424's names).
enum class LogLevel { Debug, Info, Notice, Warning, Error, Critical, Alert, Emergency };
std::optional<LogLevel> parse_log_level(std::string_view name);
std::string_view log_level_name(LogLevel level);

// The URI of a design's resource, and the design id in one (nothing for any other URI).
std::string design_uri(std::string_view design_id);
std::optional<std::string> design_id_of_uri(std::string_view uri);

class McpSession;
class McpSessions;

// The open stream of one session; the session may take another once this is gone.
class SessionStream {
 public:
  ~SessionStream();
  SessionStream(const SessionStream&) = delete;
  SessionStream& operator=(const SessionStream&) = delete;

  struct Mail {
    std::deque<std::string> messages;  // compact JSON-RPC notifications, in order
    bool closed = false;               // the session ended: send these, then end the stream
  };
  // What waits, or what comes within `limit`.
  Mail take(std::chrono::milliseconds limit);

 private:
  friend class McpSessions;
  SessionStream(McpSessions& hub, std::shared_ptr<McpSession> session) : hub_(hub), session_(std::move(session)) {}
  McpSessions& hub_;
  std::shared_ptr<McpSession> session_;
};

class McpSessions {
 public:
  explicit McpSessions(std::size_t max_sessions = kMaxMcpSessions, std::size_t max_streams = kMaxMcpStreams)
      : max_sessions_(max_sessions), max_streams_(max_streams) {}

  // A new session's id: 32 random hex digits.
  std::string open();
  // True for a session that is open; counts as a use of it.
  bool touch(const std::string& id);
  // Ends a session and its stream. False when there was none.
  bool close(const std::string& id);
  // Ends every session and opens no more streams: the engine is stopping.
  void close_all();

  // The error text when the session cannot take more subscriptions or the URI is unusable.
  std::expected<void, std::string> subscribe(const std::string& id, const std::string& uri);
  void unsubscribe(const std::string& id, const std::string& uri);
  void set_level(const std::string& id, LogLevel level);
  // notifications/message to the session, when its level lets `level` through.
  void log(const std::string& id, LogLevel level, std::string_view logger, const Json& data);

  // Called by the design store (DesignEvents::watch) for every change of a design.
  void design_changed(const std::string& design_id, DesignChange change);

  enum class AttachError { Unknown, Busy, TooMany, Stopping };
  // The session's stream; Busy when it already has one, TooMany when max_streams are open.
  std::expected<std::unique_ptr<SessionStream>, AttachError> attach(const std::string& id);

 private:
  friend class SessionStream;
  void detach(McpSession& session);
  std::shared_ptr<McpSession> find(const std::string& id);  // under mutex_
  void make_room();

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<McpSession>> sessions_;
  std::size_t streams_ = 0;
  bool stopping_ = false;
  const std::size_t max_sessions_;
  const std::size_t max_streams_;
};

}  // namespace vorel::engine_program
