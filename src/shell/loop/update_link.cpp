/*
 * Carries requests from the calling thread to the event loop as events. The two that need an
 * answer block until the loop replies or the limit ends, so they must not be called on the loop's
 * own thread. A refused post and a wait without a result give different errors.
 */
#include "shell/loop/update_link.h"

#include "shell/page/shell_to_page.h"

namespace vorel::shell {
namespace {

using ota::driver::kLoopGone;
using ota::driver::kNoAnswer;

}  // namespace

void UpdateLink::send_state(const ota::mod::UiOut& state) { (void)post_update_state(sender_, state); }

std::expected<bool, std::string> UpdateLink::stop_engine(std::chrono::milliseconds limit) {
  auto [reply, answer] = reply_channel<bool>();
  if (!sender_.post(event::StopEngine{std::move(reply)})) return std::unexpected(std::string(kLoopGone));
  // Giving up here does not withdraw the posted event: the loop may still stop the engine
  // afterwards.
  auto stopped = answer.wait_for(limit);
  if (!stopped) return std::unexpected(std::string(kNoAnswer));
  return *stopped;
}

std::expected<void, std::string> UpdateLink::engine_swapped(engine::Engine engine, bool reload) {
  if (!sender_.post(event::EngineSwapped{std::move(engine), reload})) return std::unexpected(std::string(kLoopGone));
  return {};
}

std::expected<void, std::string> UpdateLink::apply_staged_app(const ota::swap::StagedApp& app,
                                                              std::chrono::milliseconds limit) {
  auto [reply, answer] = reply_channel<std::expected<void, std::string>>();
  if (!sender_.post(event::ApplyStagedApp{app, std::move(reply)})) return std::unexpected(std::string(kLoopGone));
  auto applied = answer.wait_for(limit);
  if (!applied) return std::unexpected(std::string(kNoAnswer));
  // The wait's result wraps the swap's own, so a failed swap passes its error text through
  // unchanged.
  return *applied;
}

}  // namespace vorel::shell
