/*
 * One loop takes messages one at a time and turns pushes, reconnects and timeouts into checks. A
 * check fetches the manifest, picks a plan against the installed versions, and either installs it
 * or keeps it as an offer until the page sends Update. A new shell is then staged until Restart,
 * or restarts after a countdown when the release is critical; engine and web layers are applied
 * directly. What is offered, staged and last shown lives in DriverContext without a lock, so these
 * functions must stay on the driver's thread.
 */
#include "ota/driver/driver.h"

#include <nlohmann/json.hpp>

#include "json/read.h"
#include "ota/driver/hot_patch.h"
#include "ota/fetch/download.h"
#include "ota/manifest/version.h"
#include "ota/mod/log.h"
#include "ota/mod/page_text.h"
#include "ota/store/active.h"
#include "ota/swap/state.h"
#include "platform/files.h"

namespace vorel::ota::driver {
namespace {

namespace fs = std::filesystem;
using mod::UiIn;
namespace ui_out = mod::ui_out;

// Sends the last recorded state again, unless it is an "updated" that has grown old.
void replay_last_state(DriverContext& context) {
  if (!context.last_state) return;
  const bool stale_update = std::holds_alternative<ui_out::Updated>(context.last_state->state) &&
                            Clock::now() - context.last_state->at >= context.times.updated_replay;
  if (!stale_update) context.shell.send_state(context.last_state->state);
}

void scheduled_check(DriverContext& context) {
  run_check(context, false);
  // Counted from the end of the check, so a push or reconnect also puts off the next periodic one.
  // A check the user asks for leaves next_check alone.
  context.next_check = Clock::now() + context.times.period;
}

void on_push(DriverContext& context, const std::string& text) {
  const auto now = Clock::now();
  const bool repeat = context.last_push && context.last_push->first == text &&
                      now - context.last_push->second < context.times.push_repeat;
  // Renewed for repeats too: with the 10 s default, the same text at 0, 8 and 16 s brings one
  // check, because each is compared with the one just before it.
  context.last_push = {text, now};
  if (!repeat) scheduled_check(context);
}

void on_ui(DriverContext& context, UiIn decision) {
  switch (decision) {
    case UiIn::Hello:
      replay_last_state(context);
      break;
    case UiIn::Update:
      if (context.offer) {
        // The offer is moved to a local and cleared first: install_update takes references, and
        // the context must no longer count this release as known. Recording Clear keeps a reloaded
        // page from seeing the old offer.
        Offer offer = std::move(*context.offer);
        context.offer.reset();
        send_state(context, ui_out::Clear{}, true);
        install_update(context, offer.release, offer.plan);
      }
      break;
    case UiIn::Restart:
      if (context.staged) {
        swap::StagedApp app = std::move(*context.staged);
        // If the restart fails, nothing stays staged, so a later check can install the release
        // again.
        context.staged.reset();
        restart_into(context, app);
      }
      break;
    case UiIn::Later:
      // With the offer gone, already_known no longer matches it, and the next check may offer the
      // same release again.
      context.offer.reset();
      context.last_state.reset();
      break;
    case UiIn::Idle:
    case UiIn::Busy:
      break;  // they matter only while a web update waits for the page
    case UiIn::Check:
      run_check(context, true);
      break;
  }
}

// A critical shell release restarts by itself after a short countdown; the user may
// restart sooner, and a reloaded page sees the countdown again.
void critical_countdown(DriverContext& context, const swap::StagedApp& app) {
  // Fixed once, so messages that arrive meanwhile cannot lengthen the countdown. Later does not
  // cancel it either.
  const auto deadline = Clock::now() + context.times.countdown;
  for (;;) {
    Received received = context.receiver.receive_until(deadline);
    if (!std::holds_alternative<DriverMessage>(received)) break;
    const auto* ui = std::get_if<UiIn>(&std::get<DriverMessage>(received));
    if (!ui) continue;  // push notices and reconnects are dropped meanwhile
    if (*ui == UiIn::Restart) break;
    if (*ui == UiIn::Hello) replay_last_state(context);
  }
  restart_into(context, app);
}

bool in_bad_list(const swap::State& state, std::string_view layer, const std::string& version) {
  // Entries have the form layer:version, for example "app:1.4.0", so a version that is bad for one
  // layer does not block another.
  const std::string entry = std::string(layer) + ":" + version;
  return std::ranges::find(state.bad, entry) != state.bad.end();
}

enum class Reason { WrongAsset, NotNewer, FailedHereBefore, Incompatible };
std::string_view reason_name(Reason reason) {
  switch (reason) {
    case Reason::WrongAsset: return "WrongAsset";
    case Reason::NotNewer: return "NotNewer";
    case Reason::FailedHereBefore: return "FailedHereBefore";
    case Reason::Incompatible: return "Incompatible";
  }
  return "NotNewer";
}

// What the manifest offers this machine, or why nothing.
std::variant<UpdatePlan, Reason> plan_for(const DriverContext& context, const manifest::Manifest& release) {
  const auto installed = store::installed_versions(context.data_dir);
  const swap::State state = swap::load_state(context.data_dir);
  if (release.asset != context.asset) return Reason::WrongAsset;
  bool failed = false, incompatible = false;
  // A usable newer shell is the whole plan; engine and web layers are left for a later check. If
  // that shell is in the bad list, they are still considered below.
  if (release.app && manifest::is_newer(installed.shell, release.app->version)) {
    if (!in_bad_list(state, "app", release.app->version)) return UpdatePlan(*release.app);
    failed = true;
  }
  ComponentsPlan plan;
  if (release.engine && manifest::is_newer(installed.engine, release.engine->version)) {
    if (in_bad_list(state, "engine", release.engine->version)) failed = true;
    else if (!manifest::at_least(installed.shell, release.engine->min_shell)) incompatible = true;
    else plan.engine = release.engine;
  }
  if (release.web && manifest::is_newer(installed.web, release.web->version)) {
    // Web is judged against the engine that will be in place after the install. With engine 1.0
    // installed and 1.2 planned, a web layer needing 1.2 fits; if 1.2 is in the bad list, the web
    // layer counts as incompatible.
    const std::string engine_version = plan.engine ? plan.engine->version : installed.engine;
    if (in_bad_list(state, "web", release.web->version)) failed = true;
    else if (!manifest::at_least(engine_version, release.web->min_engine)) incompatible = true;
    else plan.web = release.web;
  }
  if (plan.engine || plan.web) return UpdatePlan(plan);
  // Takes precedence over a failure: a web layer that needs an engine which failed here is
  // reported as Incompatible.
  if (incompatible) return Reason::Incompatible;
  if (failed) return Reason::FailedHereBefore;
  return Reason::NotNewer;
}

bool already_known(const DriverContext& context, const manifest::Manifest& release) {
  if (context.offer && context.offer->release.version == release.version) return true;
  return context.staged && context.staged->version == release.version;
}

}  // namespace

std::string offer_version(const UpdatePlan& plan) {
  if (const auto* app = std::get_if<manifest::AppLayer>(&plan)) return app->version;
  const auto& components = std::get<ComponentsPlan>(plan);
  // Reading engine relies on plan_for, which returns a ComponentsPlan only when at least one layer
  // is set.
  return components.web ? components.web->version : components.engine->version;
}

void send_state(DriverContext& context, const mod::UiOut& state, bool record) {
  context.shell.send_state(state);
  if (record) context.last_state = SentState{state, Clock::now()};
}

bool asks_first(const fs::path& data_dir) {
  auto text = platform::read_file(data_dir / "settings.json");
  if (!text) return false;
  auto settings = json::read_json(*text);
  if (!settings || !settings->is_object()) return false;
  auto found = settings->find("autoUpdate");
  // The type test comes first because get<bool> throws on other types; a string "false" therefore
  // does not ask.
  return found != settings->end() && found->is_boolean() && !found->get<bool>();
}

void run_check(DriverContext& context, bool feedback) {
  auto fetched = fetch::fetch_manifest(context.fetcher, context.base, context.asset, context.keys);
  if (!fetched) {
    mod::log_update("check: " + fetched.error());
    // Answers to a user's check are sent without recording, so they do not replace the state a
    // reloaded page gets.
    if (feedback) context.shell.send_state(ui_out::Failed{mod::page_error_text(fetched.error())});
    return;
  }
  if (!*fetched) {
    if (feedback) context.shell.send_state(ui_out::UpToDate{});
    return;
  }
  const Evaluation evaluation = evaluate_manifest(context, **fetched);
  // The evaluation has already installed or offered by now; feedback decides only whether the page
  // is answered. Acted needs no answer here.
  if (!feedback) return;
  if (evaluation == Evaluation::NothingToInstall) context.shell.send_state(ui_out::UpToDate{});
  else if (evaluation == Evaluation::AlreadyKnown && context.last_state) context.shell.send_state(context.last_state->state);
}

Evaluation evaluate_manifest(DriverContext& context, const manifest::Manifest& release) {
  auto planned = plan_for(context, release);
  if (const auto* reason = std::get_if<Reason>(&planned)) {
    // NotNewer is the ordinary result of a periodic check and would otherwise add a log line each
    // time.
    if (*reason != Reason::NotNewer)
      mod::log_update(release.version + " is not installed here: " + std::string(reason_name(*reason)));
    return Evaluation::NothingToInstall;
  }
  const UpdatePlan& plan = std::get<UpdatePlan>(planned);
  // Must precede the install and the offer, or every periodic check would repeat them. It also
  // means that turning autoUpdate on does not install a release already on offer; that still waits
  // for Update.
  if (already_known(context, release)) return Evaluation::AlreadyKnown;
  if (release.critical || !asks_first(context.data_dir)) {
    install_update(context, release, plan);
    return Evaluation::Acted;
  }
  const std::string version = offer_version(plan);
  mod::log_update(version + " is available (updates are set to ask)");
  send_state(context, ui_out::Available{version}, true);
  // Storing the offer after telling the page is fine: the page's Update is read by this same
  // thread, after this returns.
  context.offer = Offer{release, plan};
  return Evaluation::Acted;
}

void install_update(DriverContext& context, const manifest::Manifest& release, const UpdatePlan& plan) {
  if (const auto* app = std::get_if<manifest::AppLayer>(&plan)) {
    swap::InstallContext install{context.fetcher, context.executable,
                                 [&](const mod::UiOut& state, bool record) { send_state(context, state, record); },
                                 context.times.health_limit};
    auto staged = swap::install_app_layer(install, release, *app);
    if (!staged) return;
    // The countdown holds the driver's thread and its shell never enters context.staged; other
    // shells wait there for Restart.
    if (release.critical) {
      critical_countdown(context, *staged);
      return;
    }
    context.staged = std::move(*staged);
    return;
  }
  const auto& components = std::get<ComponentsPlan>(plan);
  context.shell.send_state(ui_out::Downloading{offer_version(plan)});
  HotPatchResult result = apply_components(context, release, components);
  // A string in the result is the failure message; the log gets it whole, the page gets the text
  // made from it.
  if (const auto* message = std::get_if<std::string>(&result)) {
    mod::log_update("install of " + release.version + " failed: " + *message);
    context.shell.send_state(ui_out::Failed{mod::page_error_text(*message)});
  }
}

void restart_into(DriverContext& context, const swap::StagedApp& app) {
  mod::log_update("restarting into " + app.version);
  auto applied = context.shell.apply_staged_app(app, context.times.restart_answer);
  if (applied) return;  // the loop ends the process
  mod::log_update("restart failed: " + applied.error());
  // Recorded, so a reloaded page is not shown the countdown or restart offer that just failed.
  send_state(context, ui_out::Clear{}, true);
}

void handle_message(DriverContext& context, const DriverMessage& message) {
  if (const auto* push = std::get_if<Push>(&message)) on_push(context, push->text);
  else if (std::holds_alternative<Reconnect>(message)) scheduled_check(context);
  else on_ui(context, std::get<UiIn>(message));
}

void run_driver(DriverContext& context) {
  context.next_check = Clock::now() + context.times.first_check;
  for (;;) {
    // Messages set aside earlier go before newer ones in the channel and before a due check. Each
    // is popped before handling, since handling may add to the queue.
    if (!context.pending.empty()) {
      DriverMessage message = std::move(context.pending.front());
      context.pending.pop_front();
      handle_message(context, message);
      continue;
    }
    // A deadline already past still yields a waiting message first, so a due check runs once the
    // channel is empty.
    Received received = context.receiver.receive_until(context.next_check);
    if (std::holds_alternative<Closed>(received)) return;
    if (std::holds_alternative<TimedOut>(received)) scheduled_check(context);
    else handle_message(context, std::get<DriverMessage>(received));
  }
}

}  // namespace vorel::ota::driver
