/*
 * Keeps a table of client sessions and queues JSON-RPC notifications in each until its stream
 * collects them. Requests look a session up by id and change its level or subscriptions; log and
 * design_changed append to its queue, and SessionStream::take waits on the session's condition
 * variable and empties it. The table and the stream count are under mutex_, a session's own state
 * under its own mutex. Where both are held, mutex_ is taken first, and taking them the other way
 * round could deadlock.
 */
#include "mcp/sessions.h"

#include <algorithm>
#include <array>

#include "designs/designs.h"
#include "platform/hex.h"
#include "platform/utf8.h"

namespace vorel::engine_program {

namespace {

// The order must be that of LogLevel, because names and levels are converted by index: "warning"
// is at 3, as is LogLevel::Warning.
constexpr std::array<std::string_view, 8> kLevelNames = {"debug", "info",     "notice", "warning",
                                                         "error", "critical", "alert",  "emergency"};
constexpr std::string_view kDesignUriPrefix = "vorel://design/";

// Until a client asks for more, it hears of what went wrong only.
constexpr LogLevel kDefaultLevel = LogLevel::Warning;

std::string notification(std::string_view method, Json params) {
  return json_text({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

}  // namespace

std::optional<LogLevel> parse_log_level(std::string_view name) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i)
    if (kLevelNames[i] == name) return static_cast<LogLevel>(i);
  return std::nullopt;
}

std::string_view log_level_name(LogLevel level) { return kLevelNames[static_cast<std::size_t>(level)]; }

std::string design_uri(std::string_view design_id) { return std::string(kDesignUriPrefix) + std::string(design_id); }

// The prefix alone is not enough: what follows it must also pass is_valid_design_id, so a URI with
// nothing usable after the prefix gives nothing.
std::optional<std::string> design_id_of_uri(std::string_view uri) {
  if (!uri.starts_with(kDesignUriPrefix)) return std::nullopt;
  auto id = uri.substr(kDesignUriPrefix.size());
  if (!is_valid_design_id(id)) return std::nullopt;
  return std::string(id);
}

// One client's session. Its own lock guards everything but `id`.
class McpSession {
 public:
  explicit McpSession(std::string session_id) : id(std::move(session_id)) {}

  struct Waiting {
    // Messages with an empty key are never compared, so each log message is queued even when its
    // text repeats.
    std::string key;  // what the message is about when it must wait only once, else empty
    std::string message;
  };

  const std::string id;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Waiting> waiting;
  std::set<std::string> subscriptions;
  LogLevel level = kDefaultLevel;
  // Set by attach and cleared by detach. While it is true, make_room passes the session over and
  // attach refuses a second stream.
  bool streaming = false;
  bool closed = false;
  std::chrono::steady_clock::time_point last_used = std::chrono::steady_clock::now();

  // Takes the session's mutex itself, and std::mutex is not recursive, so a caller must have
  // released it. A message for a closed session is dropped without a report.
  void put(std::string message, std::string key = {}) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      if (!key.empty() && std::any_of(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.key == key; }))
        return;
      // Runs after the duplicate check, so a repeated message never pushes another one out. With
      // kMaxWaiting at 128, the 129th message drops the first.
      if (waiting.size() >= kMaxWaiting) waiting.pop_front();
      waiting.push_back({std::move(key), std::move(message)});
    }
    wake.notify_all();
  }

  // Leaves the queue as it is, so messages queued before the end still go out with the take that
  // reports closed.
  void end() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    wake.notify_all();
  }
};

SessionStream::~SessionStream() { hub_.detach(*session_); }

SessionStream::Mail SessionStream::take(std::chrono::milliseconds limit) {
  McpSession& session = *session_;
  std::unique_lock lock(session.mutex);
  // The predicate also covers messages queued before the wait began. At the limit the mail is
  // simply empty, and once the session is closed this returns at once.
  session.wake.wait_for(lock, limit, [&] { return !session.waiting.empty() || session.closed; });
  Mail mail;
  mail.closed = session.closed;
  for (auto& waiting : session.waiting) mail.messages.push_back(std::move(waiting.message));
  session.waiting.clear();
  return mail;
}

// Runs from the stream's destructor, also after the session has left the table: the stream's
// shared_ptr keeps it alive. The McpSessions object itself is held by reference and must outlive
// its streams.
void McpSessions::detach(McpSession& session) {
  std::lock_guard lock(mutex_);
  --streams_;
  std::lock_guard session_lock(session.mutex);
  session.streaming = false;
}

std::string McpSessions::open() {
  auto session = std::make_shared<McpSession>(platform::random_hex(16));
  std::lock_guard lock(mutex_);
  // Makes room before the insertion, so the new session cannot be the one that is pushed out.
  make_room();
  sessions_[session->id] = session;
  return session->id;
}

// Expects mutex_ to be held. Each round ends the session without a stream that has the earliest
// last_used, until one place is free.
void McpSessions::make_room() {
  while (sessions_.size() >= max_sessions_) {
    auto oldest = sessions_.end();
    for (auto at = sessions_.begin(); at != sessions_.end(); ++at) {
      std::lock_guard lock(at->second->mutex);
      if (at->second->streaming) continue;
      if (oldest == sessions_.end() || at->second->last_used < oldest->second->last_used) oldest = at;
    }
    if (oldest == sessions_.end()) return;  // cannot happen while max_streams < max_sessions
    // The lock taken in the scan is gone by now; end() locks the same mutex again.
    oldest->second->end();
    sessions_.erase(oldest);
  }
}

std::shared_ptr<McpSession> McpSessions::find(const std::string& id) {
  auto at = sessions_.find(id);
  return at == sessions_.end() ? nullptr : at->second;
}

bool McpSessions::touch(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto session = find(id);
  if (!session) return false;
  std::lock_guard session_lock(session->mutex);
  session->last_used = std::chrono::steady_clock::now();
  return true;
}

bool McpSessions::close(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto session = find(id);
  if (!session) return false;
  session->end();
  sessions_.erase(id);
  return true;
}

void McpSessions::close_all() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (auto& [id, session] : sessions_) session->end();
  sessions_.clear();
}

std::expected<void, std::string> McpSessions::subscribe(const std::string& id, const std::string& uri) {
  if (uri.empty() || uri.size() > kMaxUriBytes || !platform::is_valid_utf8(uri))
    return std::unexpected("uri must be a text of 1 to " + std::to_string(kMaxUriBytes) + " bytes");
  std::lock_guard lock(mutex_);
  auto session = find(id);
  if (!session) return std::unexpected("the session has ended");
  std::lock_guard session_lock(session->mutex);
  // A URI already followed passes even at the limit, since inserting it again adds nothing.
  if (session->subscriptions.size() >= kMaxSubscriptions && !session->subscriptions.contains(uri))
    return std::unexpected("a session follows at most " + std::to_string(kMaxSubscriptions) +
                           " resources; unsubscribe from one first");
  session->subscriptions.insert(uri);
  return {};
}

void McpSessions::unsubscribe(const std::string& id, const std::string& uri) {
  std::lock_guard lock(mutex_);
  if (auto session = find(id)) {
    std::lock_guard session_lock(session->mutex);
    session->subscriptions.erase(uri);
  }
}

void McpSessions::set_level(const std::string& id, LogLevel level) {
  std::lock_guard lock(mutex_);
  if (auto session = find(id)) {
    std::lock_guard session_lock(session->mutex);
    session->level = level;
  }
}

void McpSessions::log(const std::string& id, LogLevel level, std::string_view logger, const Json& data) {
  std::shared_ptr<McpSession> session;
  {
    std::lock_guard lock(mutex_);
    session = find(id);
  }
  if (!session) return;
  {
    std::lock_guard session_lock(session->mutex);
    // Lower values are less severe: at the default Warning (3), Info (1) is dropped and Error (4)
    // goes on. The lock ends with this block because put takes it again.
    if (level < session->level) return;
  }
  session->put(notification("notifications/message",
                            {{"level", log_level_name(level)}, {"logger", logger}, {"data", data}}));
}

void McpSessions::design_changed(const std::string& design_id, DesignChange change) {
  const std::string uri = design_uri(design_id);
  const std::string updated = notification("notifications/resources/updated", {{"uri", uri}});
  const std::string list_changed = notification("notifications/resources/list_changed", Json::object());
  std::lock_guard lock(mutex_);
  for (auto& [id, session] : sessions_) {
    bool subscribed;
    {
      std::lock_guard session_lock(session->mutex);
      subscribed = session->subscriptions.contains(uri);
    }
    // The key holds the URI, so one update per design waits until take empties the queue, however
    // often the design changes in between.
    if (subscribed) session->put(updated, "updated " + uri);
    // Goes to sessions without any subscription too, but not for a plain change of content.
    if (change != DesignChange::Changed) session->put(list_changed, "list_changed");
  }
}

std::expected<std::unique_ptr<SessionStream>, McpSessions::AttachError> McpSessions::attach(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (stopping_) return std::unexpected(AttachError::Stopping);
  auto session = find(id);
  if (!session) return std::unexpected(AttachError::Unknown);
  if (streams_ >= max_streams_) return std::unexpected(AttachError::TooMany);
  std::lock_guard session_lock(session->mutex);
  if (session->streaming) return std::unexpected(AttachError::Busy);
  // Set under the same lock as the check above, so two simultaneous requests cannot both get the
  // stream.
  session->streaming = true;
  session->last_used = std::chrono::steady_clock::now();
  ++streams_;
  return std::unique_ptr<SessionStream>(new SessionStream(*this, session));
}

}  // namespace vorel::engine_program
