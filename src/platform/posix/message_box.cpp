/*
 * Writes each message as a line to stderr, flushed at once, then passes the original text to a
 * presenter if one has been set.
 */
#include "platform/message_box.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace vorel::platform {
namespace {
std::atomic<MessagePresenter> presenter{nullptr};
}

void message_box(std::string_view text, bool error) {
  std::string line(text);
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  if (auto show = presenter.load()) show(text, error);
}

void set_message_presenter(MessagePresenter p) { presenter.store(p); }

}  // namespace vorel::platform
