/*
 * Turns a worker's calls into RenderJob events and blocks until the event loop answers. Opening
 * and evaluating send one half of a reply channel inside the job and wait on the other; closing
 * posts without waiting. The waiting calls belong off the main thread, because the loop that
 * answers them runs there.
 */
#include "shell/loop/render_link.h"

namespace vorel::shell {
namespace {

// Posts a job that carries a reply channel and waits for the answer.
template <class Answer, class Job>
std::expected<Answer, std::string> ask(const EventSender& sender, Job job,
                                       ReplyReceiver<std::expected<Answer, std::string>> answer,
                                       std::chrono::milliseconds wait) {
  if (!sender.post(event::RenderJob{std::move(job)})) return std::unexpected(std::string(render_shell::kAppClosing));
  auto reply = answer.wait_for(wait);
  // Empty means either that time ran out or that the job was dropped unanswered. A timeout doesn't
  // withdraw the job: it may still run, and its late answer goes unread.
  if (!reply) return std::unexpected(std::string(render_shell::kNoAnswer));
  return std::move(*reply);
}

}  // namespace

std::expected<void, std::string> RenderLink::open(uint64_t page_id, const std::string& address,
                                                  std::chrono::milliseconds wait) {
  auto [reply, answer] = reply_channel<std::expected<void, std::string>>();
  return ask<void>(sender_, render_job::Open{page_id, address, std::move(reply)}, std::move(answer), wait);
}

std::expected<std::string, std::string> RenderLink::evaluate(uint64_t page_id, const std::string& script,
                                                             std::chrono::milliseconds wait) {
  auto [reply, answer] = reply_channel<std::expected<std::string, std::string>>();
  return ask<std::string>(sender_, render_job::Evaluate{page_id, script, std::move(reply)}, std::move(answer), wait);
}

// A refused post is ignored, so the caller never learns whether the page was closed.
void RenderLink::close(uint64_t page_id) { (void)sender_.post(event::RenderJob{render_job::Close{page_id}}); }

std::shared_ptr<render_shell::ServiceHandlers> render_handlers(const EventSender& sender,
                                                               const std::filesystem::path& data_dir) {
  auto handlers = std::make_shared<render_shell::ServiceHandlers>();
  handlers->browse = std::make_shared<RenderLink>(sender);
  // The callback keeps its own copy of the sender, so it can outlive the reference passed in.
  handlers->settings = std::make_shared<render_shell::SettingsHandler>(
      data_dir, [sender] { (void)sender.post(event::LanguageChanged{}); });
  return handlers;
}

}  // namespace vorel::shell
