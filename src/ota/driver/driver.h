// The update driver: the "ota" thread that checks for releases (20 s after start, then
// hourly, on every push notice and reconnect, and when the user asks), decides from the
// signed manifest what to install, asks the user first when autoUpdate is false, installs
// (the shell through the swap, the engine and web interface through the hot patch), and
// tells the page every state. Everything here runs on the driver's thread.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "ota/driver/channel.h"
#include "ota/driver/shell_link.h"
#include "ota/fetch/fetcher.h"
#include "ota/manifest/manifest.h"
#include "ota/manifest/pinned_keys.h"
#include "ota/swap/install.h"

namespace vorel::ota::driver {

using Clock = std::chrono::steady_clock;

// The engine and web layers a hot patch installs; at least one is present.
struct ComponentsPlan {
  std::optional<manifest::EngineLayer> engine;
  std::optional<manifest::WebLayer> web;
};
// The shell's own layer, or the components.
using UpdatePlan = std::variant<manifest::AppLayer, ComponentsPlan>;

// The version the page is offered: the shell's, else the web interface's, else the engine's.
std::string offer_version(const UpdatePlan& plan);

// Every wait of the driver, shortened by tests.
struct DriverTimes {
  std::chrono::milliseconds first_check = std::chrono::seconds(20);
  std::chrono::milliseconds period = std::chrono::seconds(3600);
  std::chrono::milliseconds push_repeat = std::chrono::seconds(10);
  std::chrono::milliseconds updated_replay = std::chrono::seconds(30);
  std::chrono::milliseconds restart_answer = std::chrono::seconds(60);
  std::chrono::milliseconds countdown = std::chrono::seconds(60);
  std::chrono::milliseconds page_answer = std::chrono::seconds(5);
  std::chrono::milliseconds busy_pause = std::chrono::seconds(10);
  std::chrono::milliseconds busy_limit = std::chrono::seconds(600);
  std::chrono::milliseconds stop_answer = std::chrono::seconds(15);
  std::chrono::milliseconds health_limit = std::chrono::seconds(20);
};

struct Offer {
  manifest::Manifest release;
  UpdatePlan plan;
};

struct SentState {
  mod::UiOut state;
  Clock::time_point at;
};

// Owned by the driver's thread for its whole life.
struct DriverContext {
  std::filesystem::path data_dir;
  std::filesystem::path resources_dir;
  std::filesystem::path executable;  // the running shell
  std::string base;                  // the update base address
  std::string asset;
  manifest::PinnedKeys keys;
  const fetch::Fetcher& fetcher;
  DriverReceiver receiver;
  ShellLink& shell;
  DriverTimes times{};
  std::deque<DriverMessage> pending{};  // set aside during a page handshake
  std::optional<SentState> last_state{};
  std::optional<Offer> offer{};
  std::optional<swap::StagedApp> staged{};
  std::optional<std::pair<std::string, Clock::time_point>> last_push{};
  Clock::time_point next_check{};
};

// The driver loop; returns when every sender of its channel is gone.
void run_driver(DriverContext& context);

// One message, as the loop handles it.
void handle_message(DriverContext& context, const DriverMessage& message);

// Fetches and judges the manifest; `feedback` (the user asked) answers on the page.
void run_check(DriverContext& context, bool feedback);

enum class Evaluation { NothingToInstall, AlreadyKnown, Acted };
Evaluation evaluate_manifest(DriverContext& context, const manifest::Manifest& release);

// Installs the plan now.
void install_update(DriverContext& context, const manifest::Manifest& release, const UpdatePlan& plan);

// Sends a state to the page; `record` makes it the state a reloaded page is sent again.
void send_state(DriverContext& context, const mod::UiOut& state, bool record);

// Asks the loop to swap the staged shell in; on failure logs it and clears the page.
void restart_into(DriverContext& context, const swap::StagedApp& app);

// Whether the settings ask before installing: only a readable settings.json holding
// "autoUpdate": false does.
bool asks_first(const std::filesystem::path& data_dir);

}  // namespace vorel::ota::driver
