#include "render_shell/browse.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "json/read.h"

namespace vorel::render_shell {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr auto kOpenWait = 10s;
constexpr auto kEvaluateWait = 15s;
// The pause between polls doubles from the first to the longest: a script that yields at
// once is taken within a few milliseconds, and a page that keeps a job waiting is asked
// four times a second. A poll that was held until the page had its document has just
// started the script there: the pause starts again from the first.
constexpr auto kFirstPollPause = 10ms;
constexpr auto kPollPause = 250ms;
constexpr auto kHeldPoll = 100ms;
// A page's value travels back whole; a page that answers more than this is not giving a
// result anyone asked for.
constexpr std::size_t kLongestAnswer = 16 * 1024 * 1024;

constexpr std::string_view kWrapperStart =
    "(() => { const s = window.__vr; if (s && s.done) return JSON.stringify({ ok: s.v }); if (s && "
    "s.running) return ''; if (s && s.at && Date.now() - s.at < 1500) return ''; window.__vr = { "
    "running: true, err: s && s.err }; (async () => { ";
constexpr std::string_view kWrapperEnd =
    "\n })().then((v) => { window.__vr = (v == null || (Array.isArray(v) && v.length === 0)) ? { at: "
    "Date.now(), err: 'nothing yet' } : { done: true, v }; }, (e) => { window.__vr = { at: Date.now(), "
    "err: String((e && e.message) || e) }; }); return ''; })()";
constexpr const char* kSummaryScript =
    "JSON.stringify({ title: document.title, text: (document.body ? document.body.innerText : "
    "'').slice(0, 4000), err: (window.__vr && window.__vr.err) || '' })";
constexpr const char* kNotJson = "the page answered something that is not JSON";

std::atomic<uint64_t> next_page_id{1};

std::vector<std::string> split_domains(std::string_view list) {
  std::vector<std::string> domains;
  while (!list.empty()) {
    const auto end = list.find(',');
    if (auto domain = list.substr(0, end); !domain.empty()) domains.emplace_back(domain);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return domains;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
long escape_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// A page's text cut at a UTF-16 boundary can leave half of a surrogate pair, which the
// browser writes as a lone "\udXXX" escape that no strict JSON reader takes; each such half
// becomes U+FFFD so that the rest of the answer still reads.
std::string mend_lone_surrogates(std::string_view text) {
  std::string mended;
  mended.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      mended += text[i];
      continue;
    }
    const long unit = escape_at(text, i);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      const long next = escape_at(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        mended.append(text.substr(i, 12));
        i += 11;
      } else {
        mended += "\\ufffd";
        i += 5;
      }
    } else if (low) {
      mended += "\\ufffd";
      i += 5;
    } else {
      mended.append(text.substr(i, 2));  // any other escape, kept whole
      i += 1;
    }
  }
  return mended;
}

std::expected<Json, std::string> read_page_json(std::string_view text) {
  return json::read_ordered_json(mend_lone_surrogates(text));
}

// A reply that is a JSON string literal is the string's text; anything else stays as is.
std::string decode_reply(const std::string& reply) {
  if (!reply.starts_with('"')) return reply;
  auto value = read_page_json(reply);
  if (!value || !value->is_string()) return reply;
  return value->get<std::string>();
}

std::expected<std::string, std::string> evaluate_text(PageWorker& pages, uint64_t id, const std::string& script) {
  auto reply = pages.evaluate(id, script, kEvaluateWait);
  if (!reply) return std::unexpected(reply.error());
  if (reply->size() > kLongestAnswer) return std::unexpected(std::string("the page answered too much"));
  return decode_reply(*reply);
}

std::string string_or_empty(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

BrowseResult failed(std::string error) {
  BrowseResult result;
  result.error = std::move(error);
  return result;
}

// Time is up: what the page shows, and why it gave nothing.
BrowseResult summary(PageWorker& pages, uint64_t id, std::optional<std::string> last_error) {
  BrowseResult result;
  std::string err;
  if (auto text = evaluate_text(pages, id, kSummaryScript))
    if (auto object = read_page_json(*text); object && object->is_object()) {
      result.title = string_or_empty(*object, "title");
      result.text = string_or_empty(*object, "text");
      err = string_or_empty(*object, "err");
    }
  if (last_error) result.error = std::move(last_error);
  else if (!err.empty()) result.error = std::move(err);
  return result;
}

// Polls until the page's state holds a value or the time is up.
BrowseResult poll(const BrowseRequest& request, PageWorker& pages, uint64_t id) {
  const std::string script = page_script(request.script);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(request.timeout_ms);
  std::optional<std::string> last_error;
  auto pause = std::chrono::milliseconds(kFirstPollPause);
  while (std::chrono::steady_clock::now() - start < limit) {
    const auto asked = std::chrono::steady_clock::now();
    auto text = evaluate_text(pages, id, script);
    if (std::chrono::steady_clock::now() - asked > kHeldPoll) pause = kFirstPollPause;
    if (!text) {
      last_error = text.error();
    } else if (!text->empty()) {
      auto answer = read_page_json(*text);
      if (answer && answer->is_object() && answer->contains("ok")) {
        BrowseResult result;
        result.ok = true;
        result.value = std::move((*answer)["ok"]);
        result.title = evaluate_text(pages, id, "document.title").value_or("");
        return result;
      }
      last_error = kNotJson;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, kPollPause);
  }
  return summary(pages, id, std::move(last_error));
}

}  // namespace

const std::vector<std::string>& browse_domains() {
  static const std::vector<std::string> domains = split_domains(VOREL_BROWSE_DOMAINS);
  return domains;
}

std::expected<BrowseRequest, std::string> parse_browse_request(std::string_view body) {
  auto value = json::read_json(body, {.refuse_duplicate_keys = true});
  if (!value) return std::unexpected("bad request: " + value.error());
  if (!value->is_object()) return std::unexpected("bad request: the body must be a JSON object");
  for (const char* key : {"url", "script", "timeoutMs"})
    if (!value->contains(key)) return std::unexpected("bad request: missing key \"" + std::string(key) + "\"");
  const auto& url = (*value)["url"];
  const auto& script = (*value)["script"];
  const auto& timeout = (*value)["timeoutMs"];
  if (!url.is_string()) return std::unexpected(std::string("bad request: \"url\" must be a string"));
  if (!script.is_string()) return std::unexpected(std::string("bad request: \"script\" must be a string"));
  if (!timeout.is_number_unsigned())
    return std::unexpected(std::string("bad request: \"timeoutMs\" must be a whole number of milliseconds"));
  return BrowseRequest{url.get<std::string>(), script.get<std::string>(), timeout.get<uint64_t>()};
}

bool is_allowed_url(std::string_view url, const std::vector<std::string>& domains) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return false;
  url.remove_prefix(kScheme.size());
  const std::string_view host_text = url.substr(0, url.find_first_of("/?#"));
  if (host_text.empty() || host_text.find_first_of(":@[\\") != std::string_view::npos) return false;
  std::string host;
  for (char c : host_text) host += lower(c);
  for (const auto& domain : domains) {
    if (host == domain) return true;
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

std::optional<std::string> check_browse_request(const BrowseRequest& request,
                                                const std::vector<std::string>& domains) {
  if (!is_allowed_url(request.url, domains)) {
    std::string text = "url must be an https page of ";
    for (std::size_t i = 0; i < domains.size(); ++i) {
      if (i > 0) text += i + 1 == domains.size() ? " or " : ", ";
      text += domains[i];
    }
    return text;
  }
  if (is_blank(request.script) || request.script.size() > kScriptLimit)
    return "script must be 1.." + std::to_string(kScriptLimit) + " bytes";
  if (request.timeout_ms < kShortestJobMs || request.timeout_ms > kLongestJobMs)
    return "timeoutMs must be " + std::to_string(kShortestJobMs) + ".." + std::to_string(kLongestJobMs);
  return std::nullopt;
}

std::string browse_result_json(const BrowseResult& result) {
  Json answer = Json::object();
  answer["ok"] = result.ok;
  if (result.ok) answer["value"] = result.value;
  else answer["reason"] = "timeout";
  if (result.error) answer["error"] = *result.error;
  answer["title"] = result.title;
  if (!result.text.empty()) answer["text"] = result.text;
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string page_script(std::string_view script) {
  std::string text;
  text.reserve(kWrapperStart.size() + script.size() + kWrapperEnd.size());
  text.append(kWrapperStart).append(script).append(kWrapperEnd);
  return text;
}

BrowseResult run_browse_job(const BrowseRequest& request, PageWorker& pages) {
  const uint64_t id = next_page_id.fetch_add(1);
  // Without an open page there is nothing to close.
  if (auto opened = pages.open(id, request.url, kOpenWait); !opened) return failed(opened.error());
  BrowseResult result = poll(request, pages, id);
  pages.close(id);
  return result;
}

}  // namespace vorel::render_shell
