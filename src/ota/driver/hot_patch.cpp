/*
 * Takes a plan with an engine layer, a web layer or both from download to service, in an order
 * that leaves the running engine untouched until every new component is staged. The staging
 * helpers run first, then the page is asked if a web layer is involved, and only then is the
 * engine stopped and its successor started. The list of admitted layer and version pairs ties the
 * steps together: it selects what to start, and afterwards each pair is marked confirmed or bad.
 * Errors travel up as text, and the entry point resets the swap flag and the page on any outcome
 * but success.
 */
#include "ota/driver/hot_patch.h"

#include <algorithm>
#include <thread>

#include "config/version.h"
#include "engine/engine.h"
#include "engine/resources.h"
#include "engine/watchdog.h"
#include "http/loopback.h"
#include "ota/fetch/download.h"
#include "ota/mod/log.h"
#include "ota/stage/stage.h"
#include "ota/store/active.h"
#include "ota/store/store.h"
#include "ota/swap/state.h"
#include "platform/files.h"

namespace vorel::ota::driver {
namespace {

namespace fs = std::filesystem;
using store::AdmittedList;
using store::ComponentLayer;

constexpr std::string_view kBusy = "the editor is busy: the web update waits for the next check";

// The bytes of the engine that runs now and its version: the base an engine patch applies
// to. Read only when the layer has a patch from that version: an engine is megabytes.
struct RunningEngine {
  std::string version;
  std::string bytes;
};
// An empty result is not an error: it means no patch starts from the active version, or the engine
// file could not be read. The download then goes ahead without a base.
std::optional<RunningEngine> running_engine(const DriverContext& context, const manifest::EngineLayer& layer) {
  const auto active = store::select_active(context.data_dir, {});
  // With no active engine in the store, the one shipped with the shell is running, so the shell's
  // version stands for it.
  const std::string version = active.engine ? active.engine->meta.version : std::string(config::kShellVersion);
  if (std::ranges::none_of(layer.patches, [&](const manifest::Patch& patch) { return patch.from == version; }))
    return std::nullopt;
  auto bytes = platform::read_file(engine::engine_paths(context.resources_dir, active).engine_exe);
  if (!bytes) return std::nullopt;
  return RunningEngine{version, std::move(*bytes)};
}

std::expected<void, std::string> stage_engine_layer(DriverContext& context, const manifest::EngineLayer& layer) {
  // A version that is already installed counts as success without a download, so a retry after a
  // postponed update goes straight on to the swap.
  if (store::component_installed(context.data_dir, ComponentLayer::Engine, layer.version)) return {};
  fetch::DownloadSpec spec{layer.url, layer.sha256, layer.patches, true};
  auto running = running_engine(context, layer);
  std::optional<fetch::InstalledBase> base;
  if (running) base = fetch::InstalledBase{running->version, running->bytes};
  auto payload = fetch::fetch_layer(context.fetcher, spec, base, mod::log_update);
  if (!payload) return std::unexpected(payload.error());
  mod::log_update("engine " + layer.version + " downloaded (" + fetch::delivery_text(payload->delivery) + ")");
  return stage::stage_engine(context.data_dir, layer, payload->bytes);
}

// Follows the same steps as the engine layer, but with an empty patch list and no base, so the
// running version plays no part.
std::expected<void, std::string> stage_web_layer(DriverContext& context, const manifest::WebLayer& layer) {
  if (store::component_installed(context.data_dir, ComponentLayer::Web, layer.version)) return {};
  fetch::DownloadSpec spec{layer.url, layer.sha256, {}, false};
  auto payload = fetch::fetch_layer(context.fetcher, spec, std::nullopt, mod::log_update);
  if (!payload) return std::unexpected(payload.error());
  mod::log_update("web " + layer.version + " downloaded (" + fetch::delivery_text(payload->delivery) + ")");
  return stage::stage_web(context.data_dir, layer, payload->bytes);
}

// The page's answer to web-ready: Idle, Busy, or nothing (no answer in time, or the channel
// closed). Every other message waits in the pending queue for the driver loop.
enum class PageAnswer { Idle, Busy, Silent, Closed };
PageAnswer wait_for_page(DriverContext& context) {
  // The deadline is fixed once, before the loop, so a stream of unrelated messages cannot prolong
  // the wait.
  const auto deadline = Clock::now() + context.times.page_answer;
  for (;;) {
    Received received = context.receiver.receive_until(deadline);
    if (std::holds_alternative<TimedOut>(received)) return PageAnswer::Silent;
    if (std::holds_alternative<Closed>(received)) return PageAnswer::Closed;
    auto& message = std::get<DriverMessage>(received);
    if (auto* ui = std::get_if<mod::UiIn>(&message)) {
      if (*ui == mod::UiIn::Idle) return PageAnswer::Idle;
      if (*ui == mod::UiIn::Busy) return PageAnswer::Busy;
    }
    // Page messages other than Idle and Busy end up here too, in arrival order; dropping them
    // would lose requests made while the driver was waiting.
    context.pending.push_back(std::move(message));
  }
}

// Asks the page until it is idle, silent, or busy for longer than the limit.
bool page_allows_reload(DriverContext& context, const std::string& web_version) {
  const auto start = Clock::now();
  for (;;) {
    send_state(context, mod::ui_out::WebReady{web_version}, false);
    const PageAnswer answer = wait_for_page(context);
    // Silence counts as consent, so a page that cannot answer does not hold the update back for
    // good.
    if (answer == PageAnswer::Idle || answer == PageAnswer::Silent) return true;
    // The limit is tested only after a Busy answer, so the whole wait can exceed it by one pause
    // and one answer time. A closed channel gives up at once, because no answer can come any more.
    if (answer == PageAnswer::Closed || Clock::now() - start > context.times.busy_limit) {
      mod::log_update(std::string(kBusy));
      return false;
    }
    std::this_thread::sleep_for(context.times.busy_pause);
  }
}

// Joins the pairs for the log: two entries give "word:version, word:version", and an empty list
// gives empty text.
std::string admitted_text(const AdmittedList& admitted) {
  std::string text;
  for (const auto& [layer, version] : admitted) {
    if (!text.empty()) text += ", ";
    text += std::string(store::layer_word(layer)) + ":" + version;
  }
  return text;
}

// Starts an engine from `paths` and keeps it only when it answers /health.
std::expected<engine::Engine, std::string> start_healthy(const DriverContext& context,
                                                         const engine::EnginePaths& paths,
                                                         std::string_view silent_text) {
  auto started = engine::restart_engine(context.data_dir, context.resources_dir, paths);
  // Both failures come back as text, one from the start itself and one from the health check, so
  // callers treat them alike.
  if (!started) return std::unexpected(started.error());
  if (!http::engine_healthy(started->port())) return std::unexpected(std::string(silent_text));
  return std::move(*started);  // a dropped Engine stops its process
}

std::string without_line_end(std::string text) {
  // The two-character ending must be tested first, since the second test also matches it and would
  // leave the "\r" behind. Only one line end is removed: "failed\n\n" becomes "failed\n".
  if (text.ends_with("\r\n")) text.resize(text.size() - 2);
  else if (text.ends_with('\n')) text.pop_back();
  return text;
}

// The new engine failed: its components become bad, and the previous engine (or the one
// shipped with the shell) runs again.
std::string refuse_and_roll_back(DriverContext& context, const AdmittedList& admitted, const std::string& error) {
  const std::string reason = without_line_end(error);
  mod::log_update("hot patch refused (" + admitted_text(admitted) + "): " + reason);
  // The marks are written before the store is asked for its active components below, so that the
  // choice is made with the failed versions already recorded as bad. Each failure is recorded
  // twice, as a status in the store and as a "word:version" entry in the swap state.
  for (const auto& [layer, version] : admitted) {
    (void)store::set_status(context.data_dir, layer, version, store::Status::Bad);
    (void)swap::update_state(context.data_dir, [&](swap::State& state) {
      swap::add_bad(state, std::string(store::layer_word(layer)) + ":" + version);
    });
  }
  // The store's own choice comes first and the shipped engine second. When the store has nothing
  // active, both may name the same engine, which is then simply tried twice.
  const engine::EnginePaths candidates[] = {
      engine::engine_paths(context.resources_dir, store::select_active(context.data_dir, {})),
      engine::engine_paths(context.resources_dir, {})};
  std::string last_error;
  for (const auto& paths : candidates) {
    auto previous = start_healthy(context, paths, "the previous engine did not answer /health");
    if (!previous) {
      last_error = previous.error();
      continue;
    }
    // No reload is requested, because the page stays on the web version it already shows. A
    // successful rollback still returns text, so the caller sees a failed patch and not Done.
    if (auto handed = context.shell.engine_swapped(std::move(*previous), false); !handed) return handed.error();
    return "rolled back: " + reason;
  }
  return reason + "; and the previous engine did not start either: " + last_error;
}

// Stops the running engine and starts one from the admitted components.
HotPatchResult swap_engine(DriverContext& context, const ComponentsPlan& plan,
                           const AdmittedList& admitted) {
  auto stopped = context.shell.stop_engine(context.times.stop_answer);
  if (!stopped) return stopped.error();
  // Nothing is marked bad on this path or on a failed stop: the new components were never tried
  // and remain staged.
  if (!*stopped) return std::string("the engine belongs to another Vorel process: left alone");
  // The admitted list is passed so that the selection takes the newly staged components into
  // account; the rollback passes an empty list instead.
  const auto paths = engine::engine_paths(context.resources_dir, store::select_active(context.data_dir, admitted));
  auto fresh = start_healthy(context, paths, "the engine started but did not answer /health");
  if (!fresh) return refuse_and_roll_back(context, admitted, fresh.error());
  // Confirmation waits for the health check and comes before pruning, so the store already knows
  // which versions are in use when old ones are cleared out.
  for (const auto& [layer, version] : admitted)
    (void)store::set_status(context.data_dir, layer, version, store::Status::Confirmed);
  store::prune_components(context.data_dir);
  // The plan holds a layer here (nothing was admitted otherwise): the version offered.
  const std::string shown = offer_version(plan);
  mod::log_update("hot patch " + shown + " is running");
  // The page reloads only if the plan brought a web layer; an engine-only patch leaves it as it
  // is.
  if (auto handed = context.shell.engine_swapped(std::move(*fresh), plan.web.has_value()); !handed)
    return handed.error();
  // Success lowers the flag here, before the page hears of the update; every other outcome leaves
  // that to the caller.
  engine::set_engine_swap_in_progress(false);
  send_state(context, mod::ui_out::Updated{shown}, true);
  return Done{};
}

}  // namespace

HotPatchResult apply_components(DriverContext& context, const manifest::Manifest& /*release: its layers come in the plan*/,
                                const ComponentsPlan& plan) {
  AdmittedList admitted;
  if (plan.engine) {
    // A failure in either layer returns before anything is stopped. If the engine is staged and
    // the web layer then fails, the staged engine stays in the store and the next attempt skips
    // its download.
    if (auto staged = stage_engine_layer(context, *plan.engine); !staged) return staged.error();
    admitted.emplace_back(ComponentLayer::Engine, plan.engine->version);
  }
  if (plan.web) {
    if (auto staged = stage_web_layer(context, *plan.web); !staged) return staged.error();
    admitted.emplace_back(ComponentLayer::Web, plan.web->version);
  }
  if (admitted.empty()) return Done{};
  // Asked before the flag is raised and the page told of an update, so a postponed patch has
  // nothing to undo. An engine-only plan skips the question.
  if (plan.web && !page_allows_reload(context, plan.web->version)) return Postponed{};

  send_state(context, mod::ui_out::Updating{}, true);
  // The flag must be up before the engine is stopped, so that it covers the whole time in which no
  // engine may be running.
  engine::set_engine_swap_in_progress(true);
  HotPatchResult result = swap_engine(context, plan, admitted);
  if (!std::holds_alternative<Done>(result)) {
    engine::set_engine_swap_in_progress(false);
    send_state(context, mod::ui_out::Clear{}, true);
  }
  return result;
}

}  // namespace vorel::ota::driver
