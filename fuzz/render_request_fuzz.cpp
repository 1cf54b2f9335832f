// Arbitrary bytes as a request to the render service: its head is checked as the service
// checks it, and an accepted body is read as a browse or settings request. Every refusal
// and every answer must be JSON text, whatever bytes it quotes; an allowed address must
// really be an https page of an allowed site.
#include <string>

#include "fuzz_support.h"
#include "json/read.h"
#include "render_shell/browse.h"
#include "render_shell/protocol.h"

namespace rs = vorel::render_shell;

namespace {

const std::string kToken(64, 'a');

void check_json_text(const std::string& text, const char* what) {
  if (!vorel::json::check_json(text)) vorel::fuzz::fail(what);
}

void read_body(rs::Operation operation, std::string_view body) {
  if (operation == rs::Operation::Settings) {
    auto key = rs::parse_settings_changed(body);
    if (key && (key->empty() || key->size() > 64)) vorel::fuzz::fail("a key outside 1..64 bytes was taken");
    if (!key) check_json_text(rs::error_body(key.error()), "a settings refusal is not JSON");
    return;
  }
  auto request = rs::parse_browse_request(body);
  if (!request) return check_json_text(rs::error_body(request.error()), "a browse refusal is not JSON");
  const auto refusal = rs::check_browse_request(*request, rs::browse_domains());
  if (!refusal && !request->url.starts_with("https://")) vorel::fuzz::fail("a url that is not https was allowed");
  rs::BrowseResult result;
  result.error = request->script;  // any bytes, as a browser's error text may be
  result.title = request->url;
  check_json_text(rs::browse_result_json(result), "a browse answer is not JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = vorel::fuzz::as_text(data, size);
  const auto end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  auto head = rs::check_request_head(text.substr(0, end), kToken, {false, true, true});
  if (!head) {
    check_json_text(rs::error_body(head.error().message), "a refusal is not JSON");
    return 0;
  }
  if (head->body_size == 0 || head->body_size > rs::kBodyLimit) vorel::fuzz::fail("a body size outside the limits");
  read_body(head->operation, text.substr(end + 4).substr(0, head->body_size));
  return 0;
}
