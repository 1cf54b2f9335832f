#include "render_shell/hidden_pages.h"

#include <map>
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/files.h"
#include "platform/utf8.h"
#include "render_shell/browse_test_hooks.h"

namespace vorel::render_shell {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 900;
constexpr const char* kPageGone = "the page is gone";

using Done = std::function<void(std::expected<std::string, std::string>)>;

// A script asked for before the job's address has a document would run in the browser's
// initial empty page and could yield a value for the wrong document. So it waits for the
// document, at most kDocumentWait; then it is answered "" (still loading) and the job asks
// again later.
constexpr guint kDocumentWaitMs = 1000;

struct Waiting {
  std::string script;
  Done done;
};

struct Page {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GCancellable* pending = nullptr;  // cancelled when the page closes under a running script
  bool has_document = false;
  std::map<unsigned, Waiting> waiting;
  unsigned next_waiting = 0;
};

void run_script(Page& page, const std::string& script, Done done);

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& page = *static_cast<Page*>(data);
  if (page.has_document || (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED)) return;
  page.has_document = true;
  auto waiting = std::move(page.waiting);
  page.waiting.clear();
  for (auto& [key, script] : waiting) run_script(page, script.script, std::move(script.done));
}

// Tells a script that waited long enough that the page is still loading.
struct WaitOver {
  std::weak_ptr<Page> page;
  unsigned key;
};

gboolean on_wait_over(gpointer data) {
  const auto& over = *static_cast<WaitOver*>(data);
  if (auto page = over.page.lock()) {
    if (auto found = page->waiting.find(over.key); found != page->waiting.end()) {
      auto done = std::move(found->second.done);
      page->waiting.erase(found);
      done(std::string());
    }
  }
  return G_SOURCE_REMOVE;
}

bool may_navigate(const char* address) {
  const std::string_view text = address ? address : "";
  return text.starts_with("https://") || text == "about:blank";
}

// Top-level navigations go to https pages only; WebKitGTK does not tell a frame's
// navigation from the top document's, so frames are held to the same rule. New windows and
// downloads are never allowed.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (may_navigate(address)) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // A response that the page cannot show would become a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// window.open and friends: no new window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

std::expected<WebKitWebContext*, std::string> new_browse_context(const std::filesystem::path& dir) {
  if (auto made = platform::create_dirs(dir); !made)
    return std::unexpected("Cannot create " + platform::path_to_utf8(dir) + ": " + made.error());
  const std::string folder = platform::path_to_utf8(dir);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", folder.c_str(), "base-cache-directory", folder.c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               platform::path_to_utf8(dir / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  apply_browse_test_hooks(context, data);
  g_object_unref(data);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  return context;
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string message = gone ? kPageGone : error ? error->message : "the script failed";
    g_clear_error(&error);
    (*done)(std::unexpected(platform::utf8_lossy(message)));
    return;
  }
  gchar* json = jsc_value_to_json(value, 0);
  std::string text = json ? json : "";  // undefined has no JSON
  g_free(json);
  g_object_unref(value);
  (*done)(std::move(text));
}

void run_script(Page& page, const std::string& script, Done done) {
  webkit_web_view_evaluate_javascript(page.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, page.pending, on_evaluated, new Done(std::move(done)));
}

void destroy(Page& page) {
  // The view may outlive the page for a moment (a script still running holds it): it must
  // not call back into a page that is gone.
  g_signal_handlers_disconnect_by_data(page.view, &page);
  for (auto& [key, script] : page.waiting) script.done(std::unexpected(std::string(kPageGone)));
  page.waiting.clear();
  g_cancellable_cancel(page.pending);
  g_object_unref(page.pending);
  gtk_widget_destroy(page.window);  // and the browser inside it
}

}  // namespace

struct HiddenPages::State {
  std::filesystem::path browse_dir;
  WebKitWebContext* context = nullptr;
  std::map<uint64_t, std::shared_ptr<Page>> pages;
};

HiddenPages::HiddenPages(std::filesystem::path browse_dir) : state_(std::make_unique<State>()) {
  state_->browse_dir = std::move(browse_dir);
}

HiddenPages::~HiddenPages() {
  for (auto& [id, page] : state_->pages) destroy(*page);
  if (state_->context) g_object_unref(state_->context);
}

std::expected<void, std::string> HiddenPages::open(uint64_t page_id, const std::string& address) {
  if (state_->pages.contains(page_id)) return std::unexpected("page " + std::to_string(page_id) + " is already open");
  if (!state_->context) {
    auto context = new_browse_context(state_->browse_dir);
    if (!context) return std::unexpected(context.error());
    state_->context = *context;
  }
  auto page = std::make_shared<Page>();
  page->window = gtk_offscreen_window_new();
  gtk_window_set_title(GTK_WINDOW(page->window), "Vorel");
  gtk_window_set_default_size(GTK_WINDOW(page->window), kWidth, kHeight);
  page->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(state_->context));
  gtk_widget_set_size_request(GTK_WIDGET(page->view), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(page->window), GTK_WIDGET(page->view));
  g_signal_connect(page->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(page->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(page->view, "load-changed", G_CALLBACK(on_load_changed), page.get());
  page->pending = g_cancellable_new();
  // Offscreen: the page gets a visible, full-size viewport while nothing shows on screen.
  gtk_widget_show_all(page->window);
  webkit_web_view_load_uri(page->view, address.c_str());
  state_->pages.emplace(page_id, std::move(page));
  return {};
}

void HiddenPages::evaluate(uint64_t page_id, const std::string& script, Done done) {
  const auto found = state_->pages.find(page_id);
  if (found == state_->pages.end()) return done(std::unexpected(std::string(kPageGone)));
  auto& page = found->second;
  if (page->has_document) return run_script(*page, script, std::move(done));
  const unsigned key = page->next_waiting++;
  page->waiting.emplace(key, Waiting{script, std::move(done)});
  g_timeout_add_full(G_PRIORITY_DEFAULT, kDocumentWaitMs, on_wait_over, new WaitOver{page, key},
                     [](gpointer data) { delete static_cast<WaitOver*>(data); });
}

void HiddenPages::close(uint64_t page_id) {
  const auto found = state_->pages.find(page_id);
  if (found == state_->pages.end()) return;
  destroy(*found->second);
  state_->pages.erase(found);
}

}  // namespace vorel::render_shell
