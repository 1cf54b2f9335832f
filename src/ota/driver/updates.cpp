/*
 * Starts the two background threads of the updater and joins them by one channel: the push thread
 * and the caller hold senders, and the driver thread owns the only receiver. Both threads are
 * detached, so nothing waits for them.
 */
#include "ota/driver/updates.h"

#include <thread>

#include "config/version.h"
#include "ota/driver/driver.h"
#include "ota/driver/push.h"
#include "ota/fetch/update_base.h"
#include "ota/manifest/pinned_keys.h"
#include "ota/mod/log.h"
#include "platform/thread.h"

namespace vorel::ota::driver {

std::optional<DriverSender> start_updates(UpdateSetup setup) {
  const std::string base = fetch::update_base();
  mod::log_update("updates: " + std::string(config::kShellVersion) + " on " + std::string(fetch::asset_name()) +
                  ", following " + base);
  auto keys = manifest::parse_pinned_keys(manifest::builtin_pinned_keys_text());
  // Unreadable keys leave updates off: no thread has started yet, and the caller gets no sender.
  if (!keys) {
    mod::log_update("the built-in release keys do not read: " + keys.error());
    return std::nullopt;
  }
  auto [sender, receiver] = driver_channel();
  std::thread([url = push_url(base, fetch::asset_name()), push_sender = sender] {
    platform::name_current_thread("ota-push");
    run_push_channel(url, push_sender);
  }).detach();
  // The thread owns the setup, keys and receiver by move; the shell is dereferenced there, so it
  // must not be null.
  std::thread([setup = std::move(setup), base, keys = std::move(*keys), receiver = std::move(receiver)]() mutable {
    platform::name_current_thread("ota");
    static const fetch::HttpsFetcher fetcher;
    DriverContext context{setup.data_dir, setup.resources_dir, setup.executable, base, std::string(fetch::asset_name()),
                          std::move(keys), fetcher, std::move(receiver), *setup.shell};
    run_driver(context);
  }).detach();
  return sender;
}

}  // namespace vorel::ota::driver
