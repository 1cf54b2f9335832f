/*
 * Keeps one long HTTP request open and turns the lines that arrive into messages for the driver,
 * on a thread that blocks in the transfer. The loop makes one attempt at a time; during it, curl
 * passes raw chunks to a callback, which feeds a line reader living on the attempt's stack. A
 * failed send to the driver is the stop signal: it aborts the transfer and then ends the loop.
 */
#include "ota/driver/push.h"

#include <algorithm>
#include <thread>

#include "config/version.h"
#include "ota/fetch/http_request.h"
#include "ota/mod/log.h"

namespace vorel::ota::driver {
namespace {

using Clock = std::chrono::steady_clock;

// Splits the stream into lines; every "data:" line goes to the driver.
struct LineReader {
  const DriverSender& sender;
  // Holds the unfinished line between chunks. A size of kLongestLine + 1 marks a line as too long
  // until its line end arrives.
  std::string partial;
  bool delivered = false;
  bool driver_gone = false;

  // A line longer than this is no notice of ours: it is dropped, not kept growing.
  static constexpr std::size_t kLongestLine = 64 * 1024;

  // Removes at most one space after the colon, so "data:  x" yields " x". Lines with other
  // prefixes and blank lines are ignored, and several data lines in a row become separate
  // messages.
  void line(std::string_view text) {
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (!text.starts_with("data:")) return;
    text.remove_prefix(5);
    if (text.starts_with(' ')) text.remove_prefix(1);
    if (!sender.send(Push{std::string(text)})) driver_gone = true;
    delivered = true;
  }

  void feed(std::string_view bytes) {
    for (;;) {
      const auto end = bytes.find('\n');
      if (end == std::string_view::npos) break;
      if (partial.size() <= kLongestLine) {
        partial.append(bytes.substr(0, end));
        if (partial.size() <= kLongestLine) line(partial);
      }
      partial.clear();
      bytes.remove_prefix(end + 1);
    }
    // Keeps at most one byte over the limit: with 65,530 bytes held, only 7 more are taken, giving
    // 65,537. Later chunks then add nothing, and the next line end clears the mark.
    if (partial.size() <= kLongestLine) partial.append(bytes.substr(0, kLongestLine + 1 - partial.size()));
  }
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reader = *static_cast<LineReader*>(user);
  reader.feed(std::string_view(data, size * count));
  return reader.driver_gone ? 0 : size * count;  // 0 ends the transfer
}

}  // namespace

std::chrono::milliseconds push_pause(int failures, const PushTimes& times) {
  // The lower bound makes 0 failures pause like 1. At 7 or more the factor stays at 64, so the
  // default 5 seconds would give 320, which the maximum cuts to 300.
  const int shift = std::clamp(failures - 1, 0, 6);
  return std::min(times.first_pause * (1 << shift), times.longest_pause);
}

std::string push_url(std::string_view base, std::string_view asset) {
  return std::string(base) + "/api/update/stream?asset=" + std::string(asset) + "&v=" +
         std::string(config::kShellVersion);
}

PushAttempt read_push_stream(const std::string& url, const DriverSender& sender, long read_limit_seconds) {
  fetch::ensure_curl();
  fetch::CurlHandle handle(curl_easy_init());
  if (!handle) return {url + ": the HTTP client cannot be created", false, false};
  char error_buffer[CURL_ERROR_SIZE] = {};
  fetch::configure_request(handle.get(), url, error_buffer);
  curl_slist* headers = curl_slist_append(nullptr, "Accept: text/event-stream");
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers);
  // A stream that brings nothing for this long is dead.
  curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The transfer is aborted once it has stayed below one byte per second for this many seconds.
  curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME, read_limit_seconds);
  LineReader reader{sender, {}, false, false};
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &reader);
  const CURLcode result = curl_easy_perform(handle.get());
  // curl does not copy the header list, so it can be freed only after the transfer.
  curl_slist_free_all(headers);
  PushAttempt attempt{std::nullopt, reader.delivered, reader.driver_gone};
  // When the driver is gone, the callback itself caused the write error, so it is not reported.
  if (result != CURLE_OK && !reader.driver_gone)
    attempt.error = fetch::request_error(handle.get(), url, result, error_buffer);
  return attempt;
}

void run_push_channel(const std::string& url, const DriverSender& sender, const PushTimes& times) {
  int failures = 0;
  for (;;) {
    const auto started = Clock::now();
    PushAttempt attempt = read_push_stream(url, sender, times.read_limit_seconds);
    if (attempt.driver_gone) return;
    // This comes before the log test, so an error that ends a stream with notices is logged even
    // after earlier failures.
    if (attempt.delivered) failures = 0;
    // One line per run of failures: the first after a good spell.
    if (attempt.error && failures == 0) mod::log_update("push channel: " + *attempt.error);
    // A short attempt counts as a failure even if it ended in order or delivered notices. After 3
    // failures, a 10-second attempt with a notice goes to 0 and then 1, so the pause is 5 seconds
    // again.
    failures = Clock::now() - started > times.good_spell ? 0 : failures + 1;
    std::this_thread::sleep_for(push_pause(failures, times));
    if (!sender.send(Reconnect{})) return;
  }
}

}  // namespace vorel::ota::driver
