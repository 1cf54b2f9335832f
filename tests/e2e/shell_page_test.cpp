// The shell's window, browser, page messages, menus and events inside this test process,
// on a virtual display, with the real engine serving the real web interface. The test
// drives the main context itself, so it can look at the page (through scripts) and at the
// widgets between events.
#include "desktop_fixture.h"
#include "image_makers.h"

#include <gtk/gtk.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/language.h"
#include "config/settings_file.h"
#include "engine/engine.h"
#include "engine/watchdog.h"
#include "http/loopback.h"
#include "platform/crash_report.h"
#include "platform/files.h"
#include "shell/loop/event_handlers.h"
#include "shell/links/deep_link.h"
#include "shell/page/browser.h"
#include "shell/page/browser_menu.h"
#include "shell/page/web_process_guard.h"
#include "shell/page/shell_to_page.h"
#include "shell/window/folder_picker.h"
#include "shell/window/message_dialog.h"
#include "shell/loop/shell_window.h"
#include "shell/window/toolkit.h"

namespace vorel::e2e {
namespace {

using namespace shell;

// Runs the main context until `done` or the limit.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  // Handles the waiting events without blocking, then looks at `done`, then sleeps for 10 ms. The
  // test thread is the loop's own thread, so a plain sleep would stop the shell as well. With a
  // condition that stays false this serves to run the loop for a set time.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    g_usleep(10000);
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

// GTK hands over the list but not the windows in it, so just the list is freed. The pointers hold
// no reference and go stale once a window is destroyed.
std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WINDOW(l->data));
  g_list_free(list);
  return out;
}

// Searches depth first, the root included, and returns the first match or null. The list of
// children is the caller's to free; the widgets stay with their container.
template <class Test>
GtkWidget* find_widget(GtkWidget* root, Test matches) {
  if (matches(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = find_widget(GTK_WIDGET(l->data), matches);
  g_list_free(children);
  return found;
}

// g_object_get returns a copy of the text, which has to be freed here.
std::string message_text(GtkWindow* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Display, folders and engine are made once for the suite, while the loop, the state and the
// window are new for each test. Files and settings that a test changes are therefore seen by the
// following ones unless it puts them back.
class ShellPage : public ::testing::Test {
 protected:
  static inline VirtualDisplay* display = nullptr;
  static inline test::TempDir* root = nullptr;
  // Stays null when the suite's set-up stopped early, which SetUp checks before anything else.
  static inline engine::Engine* suite_engine = nullptr;

  static std::filesystem::path home() { return root->path() / "home"; }
  static std::filesystem::path data() { return root->path() / "data"; }
  static std::filesystem::path resources() { return root->path() / "resources"; }
  // 200,003 bytes with a marker at the end, so that a copy cut short differs in size and content.
  static std::string report_bytes() { return std::string(200000, 'r') + "end"; }

  // The environment has to be complete before the toolkit starts, because GTK picks its display
  // then, and before the engine starts, because a child process inherits it.
  static void SetUpTestSuite() {
    display = new VirtualDisplay;
    root = new test::TempDir;
    std::filesystem::create_directories(home() / "Downloads");
    std::filesystem::create_directories(home() / ".cache");
    setenv("DISPLAY", display->name().c_str(), 1);
    // With this set GTK could choose a running Wayland session over the virtual X display.
    unsetenv("WAYLAND_DISPLAY");
    // Keeps the settings of GTK in memory, so the test neither reads nor changes those of the
    // user's desktop.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("HOME", home().c_str(), 1);
    for (auto [name, sub] : {std::pair{"XDG_DATA_HOME", ".local/share"}, {"XDG_CONFIG_HOME", ".config"},
                             {"XDG_CACHE_HOME", ".cache"}})
      setenv(name, (home() / sub).c_str(), 1);
    // The shipped engine, with a web folder that also holds a file the browser cannot show.
    std::filesystem::create_directories(resources());
    // The engine can be a link, but the web folder is a real copy because the test adds files to
    // it.
    std::filesystem::create_symlink(test::resources_dir() / "vorel-engine", resources() / "vorel-engine");
    std::filesystem::copy(test::resources_dir() / "web", resources() / "web", std::filesystem::copy_options::recursive);
    test::write_text(resources() / "web" / "report.bin", report_bytes());
    // One frame points to another site and one to the engine, for the test that compares what
    // becomes of them.
    test::write_text(resources() / "web" / "frames.html",
                     "<!doctype html><title>Frames</title>"
                     "<iframe id='outside' src='https://example.com/framed'></iframe>"
                     "<iframe id='own' src='/framed.html'></iframe>");
    // The app's pages are never framed (their policy says so); other files of the engine may be.
    test::write_text(resources() / "web" / "framed.html", "<!doctype html><title>Framed</title><p>own");

    install_message_dialog();  // also makes this thread the toolkit's
    auto ready = init_toolkit();
    ASSERT_TRUE(ready) << ready.error();
    // If this fails, the assertion returns with suite_engine still null, and the tests then fail
    // in SetUp.
    auto engine = engine::ensure_engine(data(), resources());
    ASSERT_TRUE(engine) << engine.error();
    suite_engine = new engine::Engine(std::move(*engine));
  }

  static void TearDownTestSuite() {
    // The engine object goes before the folder that holds its data, and the display goes last.
    delete suite_engine;
    delete root;
    delete display;
  }

  // Builds the shell around the suite's engine: first the state with its loop and engine, then the
  // window, the page inside it and the menus. The handler is set before the loop is first run, so
  // events posted by the page are not missed.
  void SetUp() override {
    ASSERT_NE(suite_engine, nullptr);
    loop = std::make_unique<EventLoop>();
    state.loop = loop.get();
    state.sender = loop->sender();
    state.data_dir = data();
    state.resources_dir = resources();
    // Built from a port and a token, the engine is adopted, not owned. The shell under test thus
    // leaves the suite's engine running for the next test.
    state.engine.emplace(suite_engine->port(), suite_engine->token());  // adopted
    state.port = std::make_shared<EnginePortCell>(suite_engine->port());
    // What the page decides goes in through the inbox; the test holds the other end and takes the
    // messages out in heard().
    auto [inbox, receiver] = ota::driver::driver_channel();
    decisions = std::make_unique<ota::driver::DriverReceiver>(std::move(receiver));
    ASSERT_TRUE(create_shell_window(state));
    // The last argument records the addresses meant for the outside browser, so tests can check
    // them without starting one.
    auto view = create_editor_view(
        state, {root_url(), inbox, [this](const std::string& address) { opened_outside.push_back(address); }});
    ASSERT_TRUE(view) << view.error();
    attach_menu_bar(state);
    install_menu_forwarding(state);
    loop->set_handler([this](ShellEvent event) { handle_shell_event(state, std::move(event)); });
    gtk_widget_show_all(state.window.window);
    // The page says hello once it has rendered: from then on it listens.
    ASSERT_TRUE(pump_until([&] { return heard(UiIn::Hello); })) << "the page never said hello";
  }

  // Takes down the main window first, then whatever dialogs and popups a test left open, so that
  // the next test does not find them among its top-level windows.
  void TearDown() override {
    if (state.window.window) gtk_widget_destroy(state.window.window);
    // Destroying one window may take others with it: look again after each.
    for (;;) {
      // The list is fetched again on each round, as an older one could hold windows already
      // destroyed. Windows of the popup type, which GTK uses for menus, are passed over.
      auto windows = toplevels();
      auto ours = std::find_if(windows.begin(), windows.end(), [](GtkWindow* w) {
        return gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL;
      });
      if (ours == windows.end()) break;
      gtk_widget_destroy(GTK_WIDGET(*ours));
    }
    // Lets the loop finish what the destroyed windows have left to do before the state goes away.
    pump_until([] { return false; }, 200ms);
  }

  std::string root_url() const { return "http://127.0.0.1:" + std::to_string(suite_engine->port()) + "/"; }
  std::string uri() const {
    const char* uri = webkit_web_view_get_uri(state.browser);
    return uri ? uri : "";
  }

  // Empties the channel without waiting and remembers the decisions, so one that came earlier
  // still counts. A test that needs a new one must call received.clear() first. Messages of other
  // kinds are dropped.
  bool heard(UiIn decision) {
    for (;;) {
      auto next = decisions->receive_until(std::chrono::steady_clock::now());
      auto* message = std::get_if<ota::driver::DriverMessage>(&next);
      if (!message) break;
      if (auto* one = std::get_if<UiIn>(message)) received.push_back(*one);
    }
    return std::find(received.begin(), received.end(), decision) != received.end();
  }

  // Turns the asynchronous evaluation into a plain call by running the loop until the callback has
  // come. The result is JSON text, so a script ending in 'asked' gives "asked" with its quotes.
  ScriptResult eval(const std::string& script) {
    std::optional<ScriptResult> result;
    evaluate_script(state.browser, script, [&](ScriptResult r) { result = std::move(r); });
    EXPECT_TRUE(pump_until([&] { return result.has_value(); })) << script;
    return result.value_or(std::unexpected("no result"));
  }

  // Runs the script again until its JSON text equals `expected`. A string must be given with its
  // quotes, and the output of JSON.stringify, being a string itself, is quoted and escaped once
  // more. An error's text is compared too, so a script that fails at first is simply tried again.
  bool eval_until(const std::string& script, const std::string& expected) {
    std::string last;
    bool ok = pump_until([&] {
      auto value = eval(script);
      last = value ? *value : value.error();
      return last == expected;
    });
    EXPECT_TRUE(ok) << script << " gave " << last;
    return ok;
  }

  GtkWidget* menu_item(const std::string& id) {
    for (const auto& [widget, item_id] : state.menus.items)
      if (item_id == id) return widget;
    return nullptr;
  }

  // Hidden dialogs do not count, so null means that no box is on the screen.
  GtkWindow* find_message_box() {
    for (GtkWindow* window : toplevels())
      if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) return window;
    return nullptr;
  }

  // Declared before the state, which keeps a pointer to it, so that it is destroyed after the
  // state.
  std::unique_ptr<EventLoop> loop;
  ShellState state;
  std::unique_ptr<ota::driver::DriverReceiver> decisions;
  // The decisions heard so far in this test; heard() adds to it and searches it.
  std::vector<UiIn> received;
  std::vector<std::string> opened_outside;
};

TEST_F(ShellPage, TheFolderPickerAnswersThePageOneDialogAtATime) {
  // The listener keeps each message from the shell in order of arrival. This click is request 1,
  // which stays open until the dialog is answered.
  ASSERT_TRUE(eval("window.__seen = []; window.addEventListener('vorel-shell', e => window.__seen.push(e.detail));"
                   "document.getElementById('choose-folder').click(); 'asked'"));
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] {
    for (GtkWindow* window : toplevels())
      if (GTK_IS_FILE_CHOOSER_DIALOG(window)) dialog = GTK_WIDGET(window);
    return dialog != nullptr;
  }));
  EXPECT_TRUE(folder_picker_open());
  // The prompt travels from the page to the dialog, so its label is looked for in the widgets.
  EXPECT_NE(find_widget(dialog, [](GtkWidget* w) {
              return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) ==
                                            "Choose a folder with images for your designs";
            }),
            nullptr)
      << "the page's prompt is shown";

  // A second request while the dialog is open is answered at once, with no path.
  ASSERT_TRUE(eval("document.getElementById('choose-folder').click(); 'again'"));
  // Request 2 is answered while request 1 is still open, so its answer comes first in the list.
  eval_until("JSON.stringify(window.__seen)", R"("[{\"t\":\"folder\",\"id\":2,\"path\":null}]")");

  // The chooser changes folder asynchronously, so its folder is polled. It is null until there is
  // one, and the returned text must be freed.
  auto is_at = [&](GtkWidget* chooser, const std::filesystem::path& folder) {
    return pump_until([&] {
      gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
      bool there = current && folder == current;
      g_free(current);
      return there;
    });
  };
  EXPECT_TRUE(is_at(dialog, home())) << "a first chooser opens on the home folder";
  const auto picked = root->path() / "Pictures";
  std::filesystem::create_directories(picked);
  // The folder is set with a slash at the end, while the answer below is expected without it.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), (picked.string() + "/").c_str());
  is_at(dialog, picked);
  // Sends the response that pressing the accept button would. The next check does not run the loop
  // first, so the picker must count as closed as soon as this returns.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_FALSE(folder_picker_open());

  const std::string answer = folder_answer_json(1, picked.string());
  // The answer to request 1 is at index 1, behind the early answer to request 2. Dumping the text
  // as a JSON string gives it the quotes and escapes that eval returns.
  eval_until("JSON.stringify(window.__seen[1])", nlohmann::json(answer).dump());
  eval_until("document.getElementById('chosen-folder').textContent",
             nlohmann::json("Chosen folder: " + picked.string()).dump());
  eval_until("typeof window.__vorelShellLast", R"("undefined")");  // folder answers are not kept

  // The next chooser opens where the last one ended.
  ASSERT_TRUE(eval("document.getElementById('choose-folder').click(); 'third'"));
  GtkWidget* next = nullptr;
  ASSERT_TRUE(pump_until([&] {
    // Asks for a visible dialog, so a chooser that has been answered but still exists is not
    // mistaken for the new one.
    for (GtkWindow* window : toplevels())
      if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) next = GTK_WIDGET(window);
    return next != nullptr;
  }));
  EXPECT_TRUE(is_at(next, picked));
  gtk_dialog_response(GTK_DIALOG(next), GTK_RESPONSE_ACCEPT);
  // The third request has id 3 and is the third message, at index 2.
  eval_until("JSON.stringify(window.__seen[2])", nlohmann::json(folder_answer_json(3, picked.string())).dump());
  EXPECT_FALSE(folder_picker_open());
}

TEST_F(ShellPage, UpdateStatesReachThePageAndItsButtonsAnswer) {
  // Takes the path of a real update: posted to the loop, passed on to the page and shown there as
  // a banner, whose button comes back as a decision.
  ASSERT_TRUE(post_update_state(state.sender, ui_out::Available{"0.1.6"}));
  eval_until("document.querySelector('#update-banner .message').textContent", R"("Vorel 0.1.6 is available.")");
  // Update states are kept on the page as the latest one, unlike the folder answers in the test
  // above.
  eval_until("window.__vorelShellLast.version", R"("0.1.6")");
  ASSERT_TRUE(eval("document.querySelector('#update-banner button').click(); 1"));
  EXPECT_TRUE(pump_until([&] { return heard(UiIn::Update); }));

  // The shell asks before it reloads for a new web version: an idle page says so. A page
  // with a request still under way (its first loads are slow on a busy machine) rightly
  // says busy instead, so the question waits until it has none.
  ASSERT_TRUE(eval_until("state.busy", "0"));
  ASSERT_TRUE(post_update_state(state.sender, ui_out::WebReady{"7"}));
  EXPECT_TRUE(pump_until([&] { return heard(UiIn::Idle); }));
}

TEST_F(ShellPage, TheWindowAndItsMenusFollowTheShellLanguage) {
  GtkWindow* window = GTK_WINDOW(state.window.window);
  EXPECT_STREQ(gtk_window_get_title(window), "Vorel");
  GdkPixbuf* icon = gtk_window_get_icon(window);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  GtkWidget* browser = GTK_WIDGET(state.browser);
  // The size is known after GTK has laid out the window, so it is waited for. The height is
  // settled in the same layout and needs no wait.
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(browser) == 1280; }));
  EXPECT_EQ(gtk_widget_get_allocated_height(browser), 800);
  int min_width = 0, min_height = 0;
  gtk_widget_get_size_request(browser, &min_width, &min_height);
  // The browser's least size, 640 by 480, is also the smallest a popup may have in a later test.
  EXPECT_EQ(min_width, 640);
  EXPECT_EQ(min_height, 480);

  // Reads the labels from the widgets each time, so it shows what the menu bar says now and not
  // what it was built with.
  auto top_labels = [&] {
    std::vector<std::string> labels;
    GList* items = gtk_container_get_children(GTK_CONTAINER(state.menus.bar));
    for (GList* l = items; l; l = l->next) labels.push_back(menu_label(GTK_WIDGET(l->data)));
    g_list_free(items);
    return labels;
  };
  EXPECT_EQ(top_labels(), (std::vector<std::string>{"Vorel", "File", "Edit", "Help"}));
  std::vector<std::string> ids;
  for (const auto& item : state.menus.items) ids.push_back(item.second);
  // Holds the ids in menu order. The edit commands have none, which is why tests reach them
  // through their place in the relabel list.
  EXPECT_EQ(ids, (std::vector<std::string>{"about", "connect:claude_desktop", "connect:chatgpt", "connect:cursor",
                                           "connect:claude_code", "connect:codex", "connect:opencode", "quit",
                                           "join-live", "settings", "welcome"}));
  EXPECT_EQ(menu_label(menu_item("quit")), "Quit Vorel");
  // Tests pick Undo and Select All by the positions 6 and 11 in this list, so a new menu entry
  // before them shifts those numbers as well.
  EXPECT_EQ(state.menus.relabel.size(), 15u);

  // The engine changed the language to Vietnamese.
  auto settings = *config::read_settings_json(data());
  settings["lang"] = "vi";
  // Puts the new settings in place by way of a second file in the same folder, so a reader does
  // not meet a half-written one.
  ASSERT_TRUE(platform::replace_file(config::settings_path(data()), data() / "settings.tmp", settings.dump()));
  ASSERT_TRUE(config::load_language(data()));
  // The event carries no language. It asks the window to write its labels again, so the language
  // must have been loaded before it is posted.
  ASSERT_TRUE(state.sender.post(event::LanguageChanged{}));
  EXPECT_TRUE(pump_until([&] { return top_labels()[1] == "Tệp"; }));
  EXPECT_EQ(top_labels(), (std::vector<std::string>{"Vorel", "Tệp", "Chỉnh sửa", "Trợ giúp"}));
  EXPECT_EQ(menu_label(menu_item("quit")), "Thoát Vorel");
  // An app's name is the same in both languages.
  EXPECT_EQ(menu_label(menu_item("connect:cursor")), "Cursor");
  EXPECT_EQ(menu_label(state.menus.relabel[6].widget), "Hoàn tác");  // Undo

  // The data folder and the loaded language outlive this test. Without going back to the default,
  // the next window would start with Vietnamese menus.
  settings.erase("lang");
  ASSERT_TRUE(platform::replace_file(config::settings_path(data()), data() / "settings.tmp", settings.dump()));
  ASSERT_TRUE(config::load_language(data()));
  ASSERT_TRUE(state.sender.post(event::LanguageChanged{}));
  EXPECT_TRUE(pump_until([&] { return top_labels()[1] == "File"; }));
}

TEST_F(ShellPage, EditMenuItemsAreOfferedToThePageBeforeTheBrowserRunsThem) {
  // The position is checked by its label first, so a changed menu fails here and not in a puzzling
  // way below.
  GtkWidget* select_all = state.menus.relabel[11].widget;
  ASSERT_EQ(menu_label(select_all), "Select All");
  // Sets up text to select, an empty selection and a listener that notes each command. The
  // listener cancels the event just while window.__take is true, which is how a page takes a
  // command over.
  ASSERT_TRUE(eval("document.body.insertAdjacentHTML('beforeend', '<p id=pick>pick me</p>');"
                   "window.getSelection().removeAllRanges(); window.__edits = [];"
                   "document.addEventListener('vorel-edit-command', e => {"
                   "  window.__edits.push(e.detail); if (window.__take) e.preventDefault(); }); 1"));
  // A page that takes the command: the browser does nothing more.
  ASSERT_TRUE(eval("window.__take = true"));
  gtk_menu_item_activate(GTK_MENU_ITEM(state.menus.relabel[6].widget));  // Undo
  gtk_menu_item_activate(GTK_MENU_ITEM(select_all));
  eval_until("JSON.stringify(window.__edits)", R"("[\"undo\",\"selectAll\"]")");
  // Gives the browser time to run its own command, should it do so by mistake. An immediate check
  // would pass too early.
  pump_until([] { return false; }, 300ms);
  // The fallback "?" keeps a failed evaluation from looking like an empty selection.
  EXPECT_EQ(eval("window.getSelection().toString()").value_or("?"), R"("")");
  // A page that leaves it: the browser's own command runs.
  ASSERT_TRUE(eval("window.__take = false"));
  gtk_menu_item_activate(GTK_MENU_ITEM(select_all));
  // Select All marks the whole page, so the added text is looked for inside the selection.
  eval_until("window.getSelection().toString().includes('pick me')", "true");
}

TEST_F(ShellPage, MenuCommandsOpenPagesAndBoxesWithoutBlockingTheLoop) {
  // Waits for the address of the main page; callers print the address that was reached instead.
  auto at = [&](const std::string& path) { return pump_until([&] { return uri() == root_url() + path; }); };
  gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("welcome")));
  EXPECT_TRUE(at("org/local/welcome")) << uri();
  // Sends Ctrl and comma through the window's accelerators, so the shortcut is tested along with
  // the command. It returns false when no menu entry has that shortcut.
  ASSERT_TRUE(gtk_accel_groups_activate(G_OBJECT(state.window.window), GDK_KEY_comma, GDK_CONTROL_MASK));
  EXPECT_TRUE(at("org/local/settings")) << uri();
  gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("join-live")));
  EXPECT_TRUE(at("org/local/library?join=1")) << uri();

  // The About box is shown by the loop for its own thread; the loop goes on meanwhile.
  gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("about")));
  GtkWindow* box = nullptr;
  // The assignment inside the condition keeps the box that was found for the checks below.
  ASSERT_TRUE(pump_until([&] { return (box = find_message_box()) != nullptr; }));
  EXPECT_STREQ(gtk_window_get_title(box), "Vorel");
  const std::string about = message_text(box);
  // The text holds the app's version, so this line changes with each new one.
  EXPECT_EQ(about, "Vorel 0.1.5\n\nYour designs are kept in:\n" + data().string() +
                       "\n\nAI apps connect through Vorel > Connect an AI app.");
  // A box that ran a blocking loop of its own would keep this command from reaching the page.
  gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("welcome")));
  EXPECT_TRUE(at("org/local/welcome")) << "the loop was blocked by the box";
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_TRUE(pump_until([&] { return find_message_box() == nullptr; }));

  // Connecting an AI app edits its configuration and reports the outcome in a box.
  std::filesystem::create_directories(home() / ".cursor");
  // The folder made above is what lets Cursor be found. Codex has none in this home, which gives
  // the other outcome further down.
  gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("connect:cursor")));
  ASSERT_TRUE(pump_until([&] { return (box = find_message_box()) != nullptr; }));
  // Searching backwards from position 0 can match at the start alone, so this checks the beginning
  // of the text. The rest of the message is printed on failure.
  EXPECT_EQ(message_text(box).rfind("Cursor is connected to Vorel.\n\n", 0), 0u) << message_text(box);
  auto cursor_config = nlohmann::json::parse(test::read_text(home() / ".cursor" / "mcp.json"), nullptr, false);
  EXPECT_TRUE(cursor_config.contains("mcpServers") && cursor_config["mcpServers"].contains("vorel"))
      << cursor_config.dump();
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // The box has to be gone before the next command, or find_message_box would return this one
  // again.
  EXPECT_TRUE(pump_until([&] { return find_message_box() == nullptr; }));
  gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("connect:codex")));
  ASSERT_TRUE(pump_until([&] { return (box = find_message_box()) != nullptr; }));
  EXPECT_EQ(message_text(box), "Codex was not found on this computer.");
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
}

// The page reaches the engine's API with its session, on both of the engine's names, and its
// scripts can neither read the session nor use it for /mcp.
TEST_F(ShellPage, ThePagesSessionOpensTheApiButItsScriptsCannotReadIt) {
  // Neither request names a token, so the browser's session is all they have. It opens the API
  // with 200, while /mcp refuses it with 401.
  ASSERT_TRUE(eval("window.__api = {}; for (const [name, address, options] of ["
                   " ['own', '/api/settings', {}],"
                   " ['mcp', '/mcp', {method: 'POST', body: '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}'}]])"
                   " fetch(address, options).then(r => { window.__api[name] = r.status; }); 1"));
  eval_until("JSON.stringify(window.__api)", R"("{\"own\":200,\"mcp\":401}")");
  eval_until("document.cookie.includes('vorel_session')", "false");
  // Cookies belong to a host name, so localhost needs a session of its own although it is the same
  // engine.
  navigate(state.browser, "http://localhost:" + std::to_string(suite_engine->port()) + "/org/local/library");
  // The script tag shows that the app's page was served and not an error page in its place.
  eval_until("location.host + ' ' + document.querySelectorAll('script[src=\"/app.js\"]').length",
             "\"localhost:" + std::to_string(suite_engine->port()) + " 1\"");
}

TEST_F(ShellPage, OtherSitesOpenOutsideAndTheEnginesOwnPagesStayInside) {
  // The same machine on another port is already another site: the address goes outside and the
  // window keeps its page.
  ASSERT_TRUE(eval("location.href = 'http://127.0.0.1:8/elsewhere'; 1"));
  ASSERT_TRUE(pump_until([&] { return opened_outside.size() == 1; }));
  EXPECT_EQ(opened_outside[0], "http://127.0.0.1:8/elsewhere");
  ASSERT_TRUE(eval("window.open('https://example.com/x'); 1"));
  ASSERT_TRUE(pump_until([&] { return opened_outside.size() == 2; }));
  // A new window for another site goes the same way and opens no window here.
  EXPECT_EQ(opened_outside[1], "https://example.com/x");
  EXPECT_EQ(uri(), root_url());

  // A new window on the engine's own address opens as a window of its own.
  ASSERT_TRUE(eval("window.open('/org/local/welcome'); 1"));
  WebKitWebView* popup = nullptr;
  // A popup is any other visible top-level window with a web view in it. Its view may exist before
  // it has an address, so both are waited for.
  ASSERT_TRUE(pump_until([&] {
    for (GtkWindow* window : toplevels()) {
      if (GTK_WIDGET(window) == state.window.window || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
      if (auto* view = find_widget(GTK_WIDGET(window), [](GtkWidget* w) { return WEBKIT_IS_WEB_VIEW(w); }))
        popup = WEBKIT_WEB_VIEW(view);
    }
    return popup && webkit_web_view_get_uri(popup) &&
           std::string(webkit_web_view_get_uri(popup)) == root_url() + "org/local/welcome";
  }));
  EXPECT_EQ(uri(), root_url());
}

TEST_F(ShellPage, FramesOfOtherSitesStayEmptyAndOnlyTheUserSendsThePageOutside) {
  navigate(state.browser, root_url() + "frames.html");
  // Once the engine's own frame has loaded, an empty outside frame is a decision of the shell and
  // not just a page that is still loading.
  eval_until("document.getElementById('own').contentWindow.location.pathname", R"("/framed.html")");
  // Reading this address works because an empty frame belongs to the page's own origin. For a
  // frame that had really loaded the other site the browser would refuse, and eval would give an
  // error.
  eval_until("document.getElementById('outside').contentWindow.location.href", R"("about:blank")");
  // Page messages: the window's own page only.
  eval_until("typeof window.ipc + ' ' + typeof document.getElementById('own').contentWindow.ipc",
             R"("object undefined")");
  // A page that sends itself elsewhere without a click goes nowhere.
  ASSERT_TRUE(eval("setTimeout(() => { location.href = 'https://example.com/late'; }, 1500); 1"));
  // Runs the loop for twice as long as the page's timer of 1.5 seconds, so the attempt has been
  // made before the checks.
  pump_until([] { return false; }, 3s);
  // The message is built on failure only, when the list has an entry, so front() is not called on
  // an empty list.
  EXPECT_TRUE(opened_outside.empty()) << opened_outside.front();
  EXPECT_EQ(uri(), root_url() + "frames.html");
}

TEST_F(ShellPage, NewWindowsOpenAtTheWindowsSizeOrTheOneAskedForButNeverSmallerThanTheLeast) {
  // Opens a popup with the given features and returns its size, or 0 by 0 if none appears in time.
  auto popup_size = [&](const std::string& features) {
    auto is_popup = [&](GtkWindow* window) {
      return GTK_WIDGET(window) != state.window.window &&
             find_widget(GTK_WIDGET(window), [](GtkWidget* w) { return WEBKIT_IS_WEB_VIEW(w); });
    };
    // Closes the popups of earlier calls first; otherwise their size could be taken for that of
    // the new one.
    for (GtkWindow* window : toplevels())
      if (is_popup(window)) gtk_widget_destroy(GTK_WIDGET(window));
    EXPECT_TRUE(eval("window.open('/org/local/welcome', '_blank', '" + features + "'); 1"));
    std::pair<int, int> size{0, 0};
    pump_until([&] {
      for (GtkWindow* window : toplevels())
        if (is_popup(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
          gtk_window_get_size(window, &size.first, &size.second);
      return size.first > 0;
    });
    return size;
  };
  // The expected default is read from the window rather than written down, as it includes the menu
  // bar.
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(state.window.window), &width, &height);
  EXPECT_EQ(popup_size(""), std::pair(width, height));
  EXPECT_EQ(popup_size("width=900,height=700"), std::pair(900, 700));
  // A request for 120 by 90 is raised to the least size in both directions.
  EXPECT_EQ(popup_size("width=120,height=90"), std::pair(640, 480));
}

TEST_F(ShellPage, APagesOwnDownloadOfADataAddressIsSavedButDataIsNeverShown) {
  const auto downloads = home() / "Downloads";
  // Remembers what was in the folder, since the suite shares it and earlier tests may have left
  // files there.
  std::set<std::filesystem::path> before;
  for (const auto& entry : std::filesystem::directory_iterator(downloads)) before.insert(entry.path());
  // "PNG!" as the picture's bytes, base64.
  ASSERT_TRUE(eval("(() => { const a = document.createElement('a'); a.href = 'data:image/png;base64,UE5HIQ==';"
                   " a.download = 'export.png'; document.body.append(a); a.click(); return 1; })()"));
  // Waits for the content and not just the name, because the file may exist before its bytes are
  // written.
  EXPECT_TRUE(pump_until([&] { return test::read_text(downloads / "export.png") == "PNG!"; }))
      << "no export.png in " << downloads;
  ASSERT_TRUE(eval("location.href = 'data:text/html,<title>spoof</title>'; 1"));
  // Nothing is supposed to happen here, so the loop gets a second in which a wrong navigation or
  // download would show.
  pump_until([] { return false; }, 1s);
  EXPECT_EQ(uri(), root_url());
  EXPECT_TRUE(opened_outside.empty());
  for (const auto& entry : std::filesystem::directory_iterator(downloads))
    EXPECT_TRUE(before.contains(entry.path()) || entry.path().filename() == "export.png")
        << entry.path() << ": the data: page was saved";
  // Clears the folder for the later test that accepts no file names there but its own.
  std::filesystem::remove(downloads / "export.png");
}

TEST_F(ShellPage, ADownloadThatFailsLeavesNoFileBehind) {
  const auto downloads = home() / "Downloads";
  ASSERT_TRUE(eval("(() => { const a = document.createElement('a'); a.href = '/api/designs/nothing-here';"
                   " a.download = 'missing.png'; document.body.append(a); a.click(); return 1; })()"));
  // The name is reserved as the download starts and given back when the server says 404.
  EXPECT_TRUE(pump_until([&] {
    // Waits for the engine's log to show the refused request. Without this step the check for a
    // missing file would pass before the download had even started.
    auto log = test::read_text(data() / "engine-access.log");
    return log.find(" GET /api/designs/nothing-here 404") != std::string::npos;
  }));
  // The loop has to run a little longer, because the failure reaches the shell after the engine
  // has logged it.
  EXPECT_TRUE(pump_until([&] { return !std::filesystem::exists(downloads / "missing.png"); }, 10s));
}

TEST_F(ShellPage, DownloadsOfOneNameAtOnceGetNamesOfTheirOwn) {
  const auto downloads = home() / "Downloads";
  // An older file already has the plain name, so the two downloads must become (2) and (3) and
  // leave this one as it is.
  test::write_text(downloads / "report.bin", "old");
  // WebKit folds two clicks of one task into one download: the second starts once the
  // first has its name (the names are reserved as files, so the second must skip it).
  const std::string download = "(() => { const a = document.createElement('a'); a.href = '/report.bin';"
                               " a.download = ''; document.body.append(a); a.click(); return 1; })()";
  ASSERT_TRUE(eval(download));
  // The reserved file is enough to go on; the first download may still be under way when the
  // second click comes.
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(downloads / "report (2).bin"); }));
  ASSERT_TRUE(eval(download));
  // A missing file gives an error code and a size that cannot match, so the poll goes on instead
  // of throwing.
  auto complete = [&](const std::string& name) {
    std::error_code ec;
    return std::filesystem::file_size(downloads / name, ec) == report_bytes().size();
  };
  EXPECT_TRUE(pump_until([&] { return complete("report (2).bin") && complete("report (3).bin"); }));
  // Compared inside EXPECT_TRUE, so a mismatch does not print 200,003 characters twice.
  EXPECT_TRUE(test::read_text(downloads / "report (2).bin") == report_bytes());
  EXPECT_TRUE(test::read_text(downloads / "report (3).bin") == report_bytes());
  EXPECT_EQ(test::read_text(downloads / "report.bin"), "old");
  // Also catches leftovers, such as a temporary or a reserved file that was not cleared away.
  for (const auto& entry : std::filesystem::directory_iterator(downloads))
    EXPECT_TRUE(entry.path().filename() == "report.bin" || entry.path().filename() == "report (2).bin" ||
                entry.path().filename() == "report (3).bin")
        << entry.path();
}

TEST_F(ShellPage, WorkersEventsMoveTheEngineAndThePage) {
  // Asked from another thread, answered by the loop: an adopted engine is not stopped.
  std::optional<bool> stopped;
  // The answer is given by the loop, which runs on the test's thread. The wait blocks, so it needs
  // a thread of its own while the test keeps the loop going.
  std::thread asker([&] {
    auto [reply, answer] = reply_channel<bool>();
    state.sender.post(event::StopEngine{std::move(reply)});
    stopped = answer.wait();
  });
  pump_until([&] { return stopped.has_value(); });
  asker.join();
  // An optional without a value is not equal to false, so a missing answer fails here too.
  EXPECT_EQ(stopped, false);
  EXPECT_TRUE(http::engine_healthy(suite_engine->port()));

  // The watchdog's new engine: the page moves to its root; the adopted one keeps running.
  test::TempDir other_data;
  auto other = engine::ensure_engine(other_data.path(), resources());
  ASSERT_TRUE(other) << other.error();
  // The port is read now because the engine is moved into the event below.
  const uint16_t other_port = other->port();
  const std::string other_root = "http://127.0.0.1:" + std::to_string(other_port) + "/";
  ASSERT_TRUE(state.sender.post(event::EngineReplaced{std::move(*other)}));
  // Both have to follow: the page's address, and the shared port cell through which other parts of
  // the shell find the engine.
  EXPECT_TRUE(pump_until([&] { return uri() == other_root && state.port->load() == other_port; }));
  // It holds another token: the page's session follows it, so its page and API answer.
  EXPECT_TRUE(pump_until([&] {
    // The new engine's own log is proof that it accepted the page and its API call, which the old
    // engine's token would not have achieved.
    const auto log = test::read_text(other_data / "engine-access.log");
    return log.find(" GET / 200") != std::string::npos && log.find(" GET /api/settings 200") != std::string::npos;
  })) << test::read_text(other_data / "engine-access.log");
  EXPECT_TRUE(http::engine_healthy(suite_engine->port()));

  // That one is owned: StopEngine stops it.
  auto [reply, answer] = reply_channel<bool>();
  ASSERT_TRUE(state.sender.post(event::StopEngine{std::move(reply)}));
  std::optional<bool> owned_stopped;
  // Asks for the answer without waiting and runs the loop in between. A blocking wait on this
  // thread would stop the loop that has to answer.
  pump_until([&] { return (owned_stopped = answer.wait_for(0ms)).has_value(); });
  EXPECT_EQ(owned_stopped, true);
  EXPECT_FALSE(http::engine_healthy(other_port));

  // A swap back to the first engine: a new port, so the page is opened at its root (and
  // loaded there, which a hello of the page left behind would not show).
  auto root_loads = [&] {
    // Counts how often the root page was served, according to the engine's log. Going on from one
    // character past each match finds the next one.
    auto log = test::read_text(data() / "engine-access.log");
    std::size_t count = 0;
    for (auto at = log.find(" GET / 200"); at != std::string::npos; at = log.find(" GET / 200", at + 1)) ++count;
    return count;
  };
  auto before = root_loads();
  // Called for its side effect: it moves the waiting messages into the list, which is then
  // cleared, so a later Hello must come from a page loaded after the swap.
  heard(UiIn::Hello);
  received.clear();
  ASSERT_TRUE(state.sender.post(event::EngineSwapped{engine::Engine(suite_engine->port(), suite_engine->token()), false}));
  EXPECT_TRUE(pump_until([&] { return uri() == root_url() && root_loads() > before && heard(UiIn::Hello); }));
  // The same port with the reload flag: the page is loaded again.
  before = root_loads();
  // The address stays the same in this round, so the reload shows just in the log count and in a
  // new Hello.
  received.clear();
  ASSERT_TRUE(state.sender.post(event::EngineSwapped{engine::Engine(suite_engine->port(), suite_engine->token()), true}));
  EXPECT_TRUE(pump_until([&] { return root_loads() > before && heard(UiIn::Hello); }));
  EXPECT_EQ(uri(), root_url());

  // A swap that cannot be made is answered with its failure, and this version runs on.
  auto [staged, staged_answer] = reply_channel<std::expected<void, std::string>>();
  // The second and third values are folders to swap. Moving the first one aside fails, so the test
  // covers the path on which nothing has been replaced yet.
  ASSERT_TRUE(state.sender.post(event::ApplyStagedApp{{"0.1.6", "/opt/vorel", "/opt/vorel-new"}, std::move(staged)}));
  std::optional<std::expected<void, std::string>> applied;
  pump_until([&] { return (applied = staged_answer.wait_for(0ms)).has_value(); });
  // Two checks in one: an answer came, and it is a failure. Reading the error below needs both.
  ASSERT_TRUE(applied && !*applied);
  EXPECT_TRUE(applied->error().starts_with("move current aside: ")) << applied->error();
  // A failed swap must clear its mark and must not make the loop quit, or the running version
  // would be left half stopped.
  EXPECT_FALSE(engine::engine_swap_in_progress());
  EXPECT_FALSE(loop->quitting());

  // Hidden pages: opened, scripted, closed; a page that is closed is gone for its scripts.
  auto [opened, open_answer] = reply_channel<std::expected<void, std::string>>();
  // The page is known by the number the caller picks, 7 here; the later jobs use the same number
  // to reach it.
  ASSERT_TRUE(state.sender.post(event::RenderJob{render_job::Open{7, "about:blank", std::move(opened)}}));
  std::optional<std::expected<void, std::string>> open_result;
  pump_until([&] { return (open_result = open_answer.wait_for(0ms)).has_value(); });
  ASSERT_TRUE(open_result && *open_result);
  // The result's JSON text, or the error's text with a "!" before it.
  auto evaluate = [&](uint64_t id) {
    // A reply channel is used up by its answer, so each evaluation makes a new one.
    auto [script_reply, script_answer] = reply_channel<std::expected<std::string, std::string>>();
    state.sender.post(event::RenderJob{render_job::Evaluate{id, "[1 + 1, 'two']", std::move(script_reply)}});
    std::optional<std::expected<std::string, std::string>> result;
    pump_until([&] { return (result = script_answer.wait_for(0ms)).has_value(); });
    if (!result) return std::string("(no answer)");
    return *result ? **result : "!" + result->error();
  };
  // "" is the answer while the page has no document yet (a new web process is slow to
  // start on a busy machine): a job asks again, and so does this test.
  std::string first;
  // Each try runs the loop itself while it waits, and the last answer is kept for the check below.
  pump_until([&] { return !(first = evaluate(7)).empty(); }, 30s);
  EXPECT_EQ(first, "[2,\"two\"]");
  ASSERT_TRUE(state.sender.post(event::RenderJob{render_job::Close{7}}));
  // Close has no reply to wait for. The test counts on events being handled in the order they were
  // posted, so the page is gone before this script's turn.
  EXPECT_EQ(evaluate(7), "!the page is gone");
  // A number that was not opened gets the same answer as a closed one.
  EXPECT_EQ(evaluate(8), "!the page is gone");
}

// ---- The editor in the window ------------------------------------------------------------

class EditorWindow : public ShellPage {
 protected:
  // An engine API call as the page makes it; the answer's JSON (null when it has none).
  nlohmann::json api(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Goes straight to the engine over HTTP, past the window, so that what it returns is the
    // stored state and not what the page shows.
    http::LoopbackRequest request;
    request.port = suite_engine->port();
    request.method = method;
    request.path = path;
    request.headers = std::move(headers);
    // The engine's token is added unless the caller brought an Authorization header, so that a
    // request does not carry two.
    if (std::none_of(request.headers.begin(), request.headers.end(), [](const auto& h) { return h.first == "Authorization"; }))
      request.headers.emplace_back("Authorization", "Bearer " + suite_engine->token());
    request.read_timeout = 10s;
    if (!body.is_null()) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body.dump();
    }
    auto answer = http::loopback_request(request);
    EXPECT_TRUE(answer) << method << " " << path;
    // A request without an answer returns JSON null after the failed check, so the pollers can go
    // on.
    if (!answer) return nullptr;
    EXPECT_LT(answer->status, 300) << method << " " << path << ": " << answer->body;
    return nlohmann::json::parse(answer->body, nullptr, false);
  }

  // A tool call as an AI app makes it, over the MCP endpoint.
  nlohmann::json tool(const std::string& name, const nlohmann::json& arguments) {
    auto answer = api("POST", "/mcp",
                      {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                       {"params", {{"name", name}, {"arguments", arguments}}}},
                      {{"Authorization", "Bearer " + suite_engine->token()}, {"Accept", "application/json, text/event-stream"}});
    // A result without the isError field counts as an error, so an answer of an unexpected shape
    // does not pass for success.
    EXPECT_FALSE(answer["result"].value("isError", true)) << answer;
    return answer["result"];
  }

  // Returns an empty object when the design or the element is not there. Callers read it with
  // value("x", 0.0) and so get 0 while they wait, not an exception.
  nlohmann::json element(const std::string& design, const std::string& id) {
    auto stored = api("GET", "/api/designs/" + design);
    if (stored.is_object() && stored["elements"].is_array())
      for (const auto& one : stored["elements"])
        if (one["id"] == id) return one;
    return nlohmann::json::object();
  }

  // A design of 800 x 600 with a red box, open in the window's editor.
  std::string open_design_with_a_box(const std::string& address_after_root = "?design=") {
    // The design and its box are made through the API first, so the editor finds them in place
    // when it opens.
    const std::string id = api("POST", "/api/designs", {{"name", "Poster"}, {"width", 800}, {"height", 600}})["id"];
    api("POST", "/api/designs/" + id + "/changes",
        {{"client", "test"},
         {"ops", {{{"op", "add"}, {"element", {{"id", "box"}, {"type", "rect"}, {"x", 100}, {"y", 100},
                                                {"width", 200}, {"height", 150}, {"fill", "#ff0000"}}}}}}});
    navigate(state.browser, root_url() + address_after_root + id);
    // String() turns a missing editor into the text "undefined", so the poll goes on until the
    // editor is there and reports "live".
    eval_until("String(window.vorelEditor && window.vorelEditor.live)", R"("live")");
    eval_until("document.querySelectorAll('[data-element-id=\"box\"]').length", "1");
    return id;
  }

  // Where a point of the page is on the screen.
  std::pair<int, int> on_screen(double page_x, double page_y) {
    // GTK knows the position of windows on the screen, so the window's origin is the starting
    // point. A widget without a window of its own draws in its parent's, and its place in there
    // must be added. One unit of the page is taken as one pixel.
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(state.browser));
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(window, &origin_x, &origin_y);
    GtkAllocation at;
    gtk_widget_get_allocation(GTK_WIDGET(state.browser), &at);
    if (!gtk_widget_get_has_window(GTK_WIDGET(state.browser))) origin_x += at.x, origin_y += at.y;
    return {origin_x + static_cast<int>(page_x), origin_y + static_cast<int>(page_y)};
  }

  // Where the centre of the element "box" is on the screen.
  std::optional<std::pair<int, int>> box_centre_on_screen() {
    auto centre = eval("(() => { const r = document.querySelector('[data-element-id=\"box\"]').getBoundingClientRect();"
                       " return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    if (!centre) return std::nullopt;
    auto xy = nlohmann::json::parse(*centre);
    return on_screen(xy[0], xy[1]);
  }

  // A press on the box's centre and a drag of 80 x 50 pixels in five steps, released there.
  bool drag_from_box() {
    auto centre = box_centre_on_screen();
    if (!centre) return false;
    auto [x, y] = *centre;
    auto to = [](int a, int b) { return std::vector<std::string>{"mousemove", std::to_string(a), std::to_string(b)}; };
    bool done = pointer(to(x, y)) && pointer({"mousedown", "1"});
    for (int step = 1; step <= 5 && done; ++step) done = pointer(to(x + step * 16, y + step * 10));
    return pointer({"mouseup", "1"}) && done;
  }

  // Runs one step of the mouse with xdotool and then the loop for 150 ms. That lets the page see
  // the steps as separate events, as a drag needs.
  bool pointer(const std::vector<std::string>& steps) {
    std::vector<std::string> argv{tool_path("xdotool")};
    argv.insert(argv.end(), steps.begin(), steps.end());
    bool done = x_tool(display->name(), argv).status == 0;
    pump_until([] { return false; }, 150ms);
    return done;
  }
};

// The browser's web processes that this test process started (WebKit names them so).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state_letter = 0;
    pid_t parent = 0;
    rest >> state_letter >> parent;
    if (parent == getpid() && line.substr(open + 1, close - open - 1) == "WebKitWebProces") found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(EditorWindow, AKilledWebProcessComesBackWithItsPageAndThreeInAMinuteStopWithABox) {
  const std::string id = open_design_with_a_box();
  const std::string address = uri();
  const std::string restarted = "window.__vorelPageRestarted ? window.__vorelPageRestarted.reason : ''";
  for (int crash = 1; crash <= 2; ++crash) {
    auto processes = web_processes();
    ASSERT_FALSE(processes.empty());
    const auto killed_at = std::chrono::steady_clock::now();
    for (pid_t pid : processes) kill(pid, SIGKILL);
    // The same design again, drawn, and the page knows why.
    ASSERT_TRUE(pump_until([&] {
      auto reason = eval(restarted);
      auto boxes = eval("document.querySelectorAll('[data-element-id=\"box\"]').length");
      return reason && *reason == R"("crashed")" && boxes && *boxes == "1";
    }, 30s)) << "crash " << crash;
    const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at);
    std::printf("crash %d: the page was back and drawn %lld ms after its web process was killed\n", crash,
                static_cast<long long>(back.count()));
    EXPECT_EQ(uri(), address);
    EXPECT_EQ(find_message_box(), nullptr);
    eval_until("document.getElementById('update-banner').textContent.includes('The editor was restarted')", "true");
  }
  // The third within a minute: no more reloading, a box says why. It is shown as the running
  // shell shows it, from within the toolkit's main loop.
  for (pid_t pid : web_processes()) kill(pid, SIGKILL);
  struct Watch {
    std::function<bool()> shown;
    int ticks = 0;
  } watch{[this] { return find_message_box() != nullptr; }};
  g_timeout_add(50, +[](gpointer data) -> gboolean {
    auto& w = *static_cast<Watch*>(data);
    if (w.shown() || ++w.ticks > 600) {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }, &watch);
  gtk_main();
  ASSERT_NE(find_message_box(), nullptr);
  gchar* text = nullptr;
  g_object_get(find_message_box(), "text", &text, nullptr);
  EXPECT_NE(std::string(text ? text : "").find("stopped three times within a minute"), std::string::npos) << text;
  g_free(text);
  gtk_widget_destroy(GTK_WIDGET(find_message_box()));
  pump_until([] { return false; }, 1s);
  EXPECT_TRUE(web_processes().empty()) << "a fourth page was started";
}

// A shell that crashed before this start: its report waits in the crashes folder.
class AfterACrash : public EditorWindow {
 protected:
  void SetUp() override {
    const auto folder = data() / "crashes";
    std::filesystem::create_directories(folder);
    test::write_text(folder / platform::crash_report_name("vorel", 1767500000, 4242), "program: vorel\nsignal: SIGSEGV (11)\n");
    EditorWindow::SetUp();
  }
  void TearDown() override {
    EditorWindow::TearDown();
    std::filesystem::remove_all(data() / "crashes");
  }
};

TEST_F(AfterACrash, ThePageHearsOfTheReportOnceAndItsButtonShowsTheFolder) {
  const std::string banner = "document.getElementById('update-banner')";
  eval_until(banner + ".textContent.includes('Vorel stopped unexpectedly last time. A report was saved (1 new).')", "true");
  opened_outside.clear();
  ASSERT_TRUE(eval("[..." + banner + ".querySelectorAll('button')].find((b) => b.textContent === 'Show reports').click(); 1"));
  ASSERT_TRUE(pump_until([&] { return !opened_outside.empty(); }, 10s));
  EXPECT_EQ(opened_outside.front(), "file://" + (data() / "crashes").string());
  // Heard once: a reload says hello again and hears nothing more.
  ASSERT_TRUE(eval("location.reload(); 1"));
  pump_until([] { return false; }, 2s);
  eval_until("document.readyState", R"("complete")");
  pump_until([] { return false; }, 1s);
  EXPECT_EQ(eval(banner + ".textContent.includes('stopped unexpectedly')").value_or(""), "false");
}

TEST_F(EditorWindow, AHungPageGetsABarOfTheWindowsOwnWhoseReloadBringsItBack) {
  open_design_with_a_box();
  GtkWidget* bar = find_widget(state.window.window, [](GtkWidget* w) { return GTK_IS_INFO_BAR(w); });
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  run_script(state.browser, "setTimeout(() => { for (;;) {} }, 0)");
  const auto hung_at = std::chrono::steady_clock::now();
  // WebKit notices a hung page when it asks it something and waits in vain, as when the
  // person reloads it (the pointer of xdotool does not reach a hung page's process here).
  pump_until([] { return false; }, 1s);  // the loop has begun
  webkit_web_view_reload(state.browser);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(bar); }, 40s)) << "no bar for a hung page";
  EXPECT_GE(std::chrono::steady_clock::now() - hung_at, std::chrono::seconds(kUnresponsiveSeconds));
  GtkWidget* label = find_widget(bar, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_get_visible(w); });
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "The editor is not responding.");
  gtk_info_bar_response(GTK_INFO_BAR(bar), 1);  // the Reload button
  ASSERT_TRUE(pump_until([&] {
    auto reason = eval("window.__vorelPageRestarted ? window.__vorelPageRestarted.reason : ''");
    return reason && *reason == R"("reload")";
  }, 30s));
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  eval_until("document.querySelectorAll('[data-element-id=\"box\"]').length", "1");
}

// A right-click on a text field with a misspelt word: the browser's menu holds editing items
// and spelling guesses, and nothing that navigates; elsewhere on the page it does not show.
TEST_F(EditorWindow, TheBrowsersOwnMenuOffersOnlyEditingAndSpellingGuesses) {
  struct Seen {
    bool shown = false;
    std::vector<WebKitContextMenuAction> actions;
  } seen;
  auto on_menu = +[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) -> gboolean {
    auto& into = *static_cast<Seen*>(data);
    into.shown = true;
    for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next)
      into.actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(at->data)));
    return TRUE;  // no menu left open
  };
  const gulong handler = g_signal_connect(state.browser, "context-menu", G_CALLBACK(on_menu), &seen);
  auto windows = visible_windows(display->name(), "Vorel");
  ASSERT_FALSE(windows.empty());
  ASSERT_EQ(x_tool(display->name(), {tool_path("xdotool"), "windowfocus", "--sync", windows.front()}).status, 0);

  // A spot of the library page that is no text field and has no menu of the page's own.
  ASSERT_TRUE(eval("(() => { const p = document.createElement('p'); p.id = 'plain'; p.textContent = 'Plain words';"
                   " p.style = 'position:fixed;left:20px;top:60px;z-index:99;background:#fff;padding:8px';"
                   " document.body.append(p); return 1; })()"));
  auto plain = nlohmann::json::parse(eval("(() => { const r = document.getElementById('plain').getBoundingClientRect();"
                                          " return [r.x + 10, r.y + r.height / 2]; })()").value_or("[0,0]"));
  auto [px, py] = on_screen(plain[0], plain[1]);
  ASSERT_TRUE(pointer({"mousemove", std::to_string(px), std::to_string(py)}));
  ASSERT_TRUE(pointer({"click", "3"}));
  pump_until([] { return false; }, 1s);
  EXPECT_FALSE(seen.shown) << "a menu of " << seen.actions.size() << " items came up on plain text";

  ASSERT_TRUE(eval("(() => { const i = document.createElement('input'); i.id = 'speller'; i.spellcheck = true;"
                   " i.style = 'position:fixed;left:20px;top:120px;z-index:99;width:300px;font-size:20px';"
                   " document.body.append(i); i.focus(); return 1; })()"));
  ASSERT_TRUE(pointer({"type", "helo wrold"}));
  auto field = nlohmann::json::parse(eval("(() => { const r = document.getElementById('speller').getBoundingClientRect();"
                                          " return [r.x + 12, r.y + r.height / 2]; })()").value_or("[0,0]"));
  auto [fx, fy] = on_screen(field[0], field[1]);
  // The checker marks a word once the caret has left it.
  pump_until([] { return false; }, 500ms);
  ASSERT_TRUE(pointer({"mousemove", std::to_string(fx), std::to_string(fy)}));
  ASSERT_TRUE(pointer({"click", "3"}));
  ASSERT_TRUE(pump_until([&] { return seen.shown; }, 10s));
  std::set<WebKitContextMenuAction> actions(seen.actions.begin(), seen.actions.end());
  EXPECT_TRUE(actions.contains(WEBKIT_CONTEXT_MENU_ACTION_PASTE));
  EXPECT_TRUE(actions.contains(WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS)) << "no spelling guesses for \"helo\"";

  // The shell language turned Vietnamese: spelling follows at once, with its own dictionary.
  auto settings = *config::read_settings_json(data());
  settings["lang"] = "vi";
  ASSERT_TRUE(platform::replace_file(config::settings_path(data()), data() / "settings.tmp", settings.dump()));
  ASSERT_TRUE(config::load_language(data()));
  ASSERT_TRUE(state.sender.post(event::LanguageChanged{}));
  WebKitWebContext* context = webkit_web_view_get_context(state.browser);
  EXPECT_TRUE(pump_until([&] {
    const gchar* const* languages = webkit_web_context_get_spell_checking_languages(context);
    return languages && languages[0] && std::string(languages[0]) == "vi_VN";
  }, 10s));
  seen = Seen{};
  ASSERT_TRUE(eval("(() => { const i = document.getElementById('speller'); i.value = ''; i.focus(); return 1; })()"));
  ASSERT_TRUE(pointer({"type", "chaof bajn"}));
  pump_until([] { return false; }, 500ms);
  ASSERT_TRUE(pointer({"mousemove", std::to_string(fx), std::to_string(fy)}));
  ASSERT_TRUE(pointer({"click", "3"}));
  ASSERT_TRUE(pump_until([&] { return seen.shown; }, 10s));
  EXPECT_TRUE(std::count(seen.actions.begin(), seen.actions.end(), WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) > 0)
      << "no Vietnamese spelling guesses for \"chaof\"";
  settings.erase("lang");
  ASSERT_TRUE(platform::replace_file(config::settings_path(data()), data() / "settings.tmp", settings.dump()));
  ASSERT_TRUE(config::load_language(data()));
  ASSERT_TRUE(state.sender.post(event::LanguageChanged{}));
  pump_until([] { return false; }, 300ms);
  g_signal_handler_disconnect(state.browser, handler);
  for (auto action : seen.actions) {
    EXPECT_TRUE(action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION || keeps_menu_action(action, false)) << "action " << action;
    EXPECT_NE(action, WEBKIT_CONTEXT_MENU_ACTION_RELOAD);
    EXPECT_NE(action, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK);
    EXPECT_NE(action, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);
  }
}

TEST_F(EditorWindow, DeveloperToolsComeOnlyWithTheirSwitch) {
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(state.browser)));
  setenv("VOREL_DEVTOOLS", "1", 1);
  ShellState other;
  other.data_dir = data().parent_path() / "devtools-data";  // two browsers may not share a data folder
  other.port = state.port;
  other.sender = state.sender;
  ASSERT_TRUE(create_shell_window(other));
  auto made = create_editor_view(other, {root_url(), std::nullopt, [](const std::string&) {}});
  unsetenv("VOREL_DEVTOOLS");
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(other.browser)));
  EXPECT_TRUE(keeps_menu_action(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, true));
  EXPECT_FALSE(keeps_menu_action(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, false));
  // The page session's cookies are stored before the first load starts, and a browser
  // lives as long as its window: let it get that far before the window goes.
  EXPECT_TRUE(pump_until([&] { return webkit_web_view_get_uri(other.browser) != nullptr; }, 20s));
  gtk_widget_destroy(other.window.window);
}

TEST_F(EditorWindow, ABoxDraggedOnTheCanvasIsStoredUndoneFromTheEditMenuAndExportedToDownloads) {
  const std::string id = open_design_with_a_box();
  ASSERT_TRUE(drag_from_box());

  // The drop is saved: the box moved right and down in the stored design.
  double moved_x = 0, moved_y = 0;
  EXPECT_TRUE(pump_until([&] {
    auto box = element(id, "box");
    moved_x = box.value("x", 0.0), moved_y = box.value("y", 0.0);
    return moved_x > 130 && moved_y > 120;
  }, 20s)) << "the box is at " << moved_x << ", " << moved_y;

  // Undo from the Edit menu puts it back, in the store too.
  gtk_menu_item_activate(GTK_MENU_ITEM(state.menus.relabel[6].widget));
  EXPECT_TRUE(pump_until([&] {
    auto box = element(id, "box");
    return box.value("x", 0.0) == 100 && box.value("y", 0.0) == 100;
  }, 20s)) << element(id, "box");

  // Export: a PNG of the design's size in the downloads folder.
  const auto png = home() / "Downloads" / "Poster.png";
  std::filesystem::remove(png);
  ASSERT_TRUE(eval("document.getElementById('export-png').click(); 1"));
  std::string bytes;
  EXPECT_TRUE(pump_until([&] { return (bytes = test::read_text(png)).size() > 24; }, 30s)) << [&] {
    std::string listing = "no " + png.string() + "; the folder has:";
    for (const auto& entry : std::filesystem::directory_iterator(png.parent_path())) listing += " " + entry.path().filename().string();
    return listing;
  }();
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  auto be32 = [&](std::size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
  };
  EXPECT_EQ(be32(16), 800u);
  EXPECT_EQ(be32(20), 600u);

  // Export… asks in the page: a PDF of the design lands beside it, and the page names the file.
  const auto pdf = home() / "Downloads" / "Poster.pdf";
  std::filesystem::remove(pdf);
  ASSERT_TRUE(eval("document.getElementById('export-more').click(); 1"));
  auto chosen = eval("(() => { const f = document.getElementById('export-format'); f.value = 'pdf';"
                     " f.dispatchEvent(new Event('change')); document.getElementById('export-confirm').click();"
                     " return document.getElementById('export-dialog') !== null; })()");
  EXPECT_EQ(chosen.value_or(chosen.error()), "false") << "the dialog closes";
  EXPECT_TRUE(pump_until([&] { return test::read_text(pdf).starts_with("%PDF-"); }, 30s)) << pdf;
  std::string message;
  EXPECT_TRUE(pump_until([&] {
    auto text = eval("document.getElementById('editor-message').textContent");
    message = text.value_or("");
    return message.find("Exported \\\"Poster.pdf\\\"") != std::string::npos;
  }, 10s)) << message;
}

// A text made larger in the properties panel fits its box to the text as the page draws it,
// and lining it up with the box is one change that one undo takes back.
TEST_F(EditorWindow, ALargerFontRefitsTheTextBoxAndAligningIsOneUndo) {
  const std::string id = open_design_with_a_box();
  api("POST", "/api/designs/" + id + "/changes",
      {{"client", "test"},
       {"ops", {{{"op", "add"}, {"element", {{"id", "words"}, {"type", "text"}, {"x", 150}, {"y", 300}, {"width", 120},
                                             {"height", 58}, {"text", "Hello"}, {"font", {{"size", 48}}}}}}}}});
  eval_until("document.querySelectorAll('[data-element-id=\"words\"]').length", "1");
  ASSERT_TRUE(eval("window.vorelEditor.select(['words']); 1"));
  eval_until("String(Boolean(document.getElementById('prop-font-size')))", R"("true")");
  ASSERT_TRUE(eval("const size = document.getElementById('prop-font-size'); size.value = '120';"
                   " size.dispatchEvent(new Event('change')); 1"));
  nlohmann::json words;
  EXPECT_TRUE(pump_until([&] {
    words = element(id, "words");
    return words["font"].value("size", 0) == 120;
  }, 20s)) << words;
  EXPECT_EQ(words["height"], 144);  // 120 x 1.2
  EXPECT_EQ(words["x"], 150);       // left-aligned: the left side stays
  // The box is as wide as the text drawn in it (not the 120 it had).
  auto drawn = eval("document.querySelector('[data-element-id=\"words\"] text').getBBox().width");
  ASSERT_TRUE(drawn);
  EXPECT_GT(words.value("width", 0.0), 200);
  EXPECT_NEAR(words.value("width", 0.0), std::stod(*drawn), 2) << *drawn;

  ASSERT_TRUE(eval("window.vorelEditor.select(['box', 'words']); 1"));
  eval_until("document.getElementById('arrange').hidden", "false");
  ASSERT_TRUE(eval("document.getElementById('arrange-left').click(); 1"));
  EXPECT_TRUE(pump_until([&] { return element(id, "words").value("x", 0.0) == 100; }, 20s)) << element(id, "words");
  gtk_menu_item_activate(GTK_MENU_ITEM(state.menus.relabel[6].widget));  // Undo
  EXPECT_TRUE(pump_until([&] { return element(id, "words").value("x", 0.0) == 150; }, 20s)) << element(id, "words");
  EXPECT_EQ(element(id, "words")["font"]["size"], 120);  // the font change is a step of its own
}

// Space held over a focused toolbar button pans the canvas as it does over the canvas: the
// button is not pressed (here Delete, with the box selected) and the drag moves nothing. Share
// copies the join link; the Editor tab reopens the design as it was left; deleting it in the
// library asks in the page's own dialog.
TEST_F(EditorWindow, SpaceOverAFocusedButtonPansTheViewIsKeptAndDeletingAsksInThePage) {
  const std::string id = open_design_with_a_box();
  auto windows = visible_windows(display->name(), "Vorel");
  ASSERT_FALSE(windows.empty());
  ASSERT_EQ(x_tool(display->name(), {tool_path("xdotool"), "windowfocus", "--sync", windows.front()}).status, 0);
  auto focused = eval("window.vorelEditor.select(['box']); document.getElementById('edit-delete').focus();"
                      " document.activeElement.id");
  ASSERT_EQ(focused.value_or(focused.error()), R"("edit-delete")");
  const std::string world = "document.getElementById('canvas-world').getAttribute('transform')";
  const auto before = eval(world);
  ASSERT_TRUE(before);
  auto centre = box_centre_on_screen();
  ASSERT_TRUE(centre);
  auto [x, y] = *centre;
  auto to = [](int a, int b) { return std::vector<std::string>{"mousemove", std::to_string(a), std::to_string(b)}; };
  ASSERT_TRUE(pointer(to(x, y)));
  ASSERT_TRUE(pointer({"keydown", "space"}));
  ASSERT_TRUE(pointer({"mousedown", "1"}));
  for (int step = 1; step <= 5; ++step) ASSERT_TRUE(pointer(to(x + step * 16, y + step * 10)));
  ASSERT_TRUE(pointer({"mouseup", "1"}));
  ASSERT_TRUE(pointer({"keyup", "space"}));
  pump_until([] { return false; }, 500ms);  // a save, had the drag moved the box

  // The view moved by the drag, at the same zoom; the box stayed, unmoved and not deleted.
  const auto after = eval(world);
  ASSERT_TRUE(after);
  EXPECT_NE(*after, *before);
  auto scale = [](const std::string& matrix) { return matrix.substr(0, matrix.find(' ', 8)); };
  EXPECT_EQ(scale(*after), scale(*before)) << *before << " then " << *after;
  EXPECT_EQ(eval("document.querySelectorAll('[data-element-id=\"box\"]').length").value_or(""), "1");
  auto box = element(id, "box");
  EXPECT_EQ(box.value("x", -1.0), 100);
  EXPECT_EQ(box.value("y", -1.0), 100);

  // Share puts the design's join link on the clipboard and says so.
  ASSERT_TRUE(eval("document.getElementById('share-design').click(); 1"));
  const std::string link = "vorel://join/" + id;
  eval_until("document.getElementById('editor-message').textContent", "\"Link copied: " + link + "\"");
  gchar* copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  EXPECT_EQ(copied ? std::string(copied) : std::string(), link);
  g_free(copied);

  // The Editor tab comes back to this design, scrolled as it was left.
  navigate(state.browser, root_url());
  eval_until("document.getElementById('editor') && document.getElementById('editor').dataset.designId", "\"" + id + "\"");
  eval_until(world, *after);

  // Delete in the library: the page's dialog, with the focus inside. Escape keeps the design,
  // Enter deletes it, and the Editor tab no longer opens it.
  navigate(state.browser, root_url() + "org/local/library");
  const std::string row = "document.querySelector('[data-design-id=\"" + id + "\"] button.danger')";
  eval_until(row + " !== null", "true");
  const std::string dialog =
      "(() => { const d = document.querySelector('#dialog [role=alertdialog]');"
      " return d ? [d.contains(document.activeElement), d.textContent.includes('Poster')] : null; })()";
  ASSERT_TRUE(eval(row + ".click(); 1"));
  eval_until(dialog, "[true,true]");
  ASSERT_TRUE(pointer({"key", "Escape"}));
  eval_until("document.getElementById('dialog') === null", "true");
  EXPECT_TRUE(api("GET", "/api/designs/" + id).is_object());
  ASSERT_TRUE(eval(row + ".click(); 1"));
  eval_until(dialog, "[true,true]");
  ASSERT_TRUE(pointer({"key", "Return"}));
  eval_until("document.querySelector('[data-design-id=\"" + id + "\"]') === null", "true");
  navigate(state.browser, root_url());
  eval_until("document.getElementById('canvas') !== null && document.getElementById('editor') === null", "true");
}

// The library shows a design by its name, size and time of change with a small picture that
// the engine draws (a plain box when it cannot), never by its id. Delete moves it to the
// trash, from where it comes back, or goes for good after the page's own dialog.
TEST_F(EditorWindow, TheLibraryShowsNamesAndPicturesAndItsTrashGivesDesignsBack) {
  const std::string id = api("POST", "/api/designs", {{"name", "Garden party"}, {"width", 640}, {"height", 480}})["id"];
  navigate(state.browser, root_url() + "org/local/library");
  const std::string row = "document.querySelector('[data-design-id=\"" + id + "\"]')";
  eval_until(row + " !== null", "true");
  eval_until("(() => { const r = " + row + ", img = r.querySelector('img.thumb');"
             " return [r.querySelector('.name').textContent, r.querySelector('.size').textContent,"
             " r.querySelector('.changed').textContent.startsWith('Changed '), r.textContent.includes('" + id + "'),"
             " img.loading, img.complete && img.naturalWidth]; })()",
             R"(["Garden party","640 × 480",true,false,"lazy",192])");
  // A picture that cannot be had leaves a plain box in its place.
  ASSERT_TRUE(eval(row + ".querySelector('img.thumb').src = '/api/designs/0000/render.png?width=192'; 1"));
  eval_until("[" + row + ".querySelectorAll('img').length, " + row + ".querySelectorAll('.thumb.empty').length]", "[0,1]");

  const std::string dialog_says = "(() => { const d = document.querySelector('#dialog [role=alertdialog]');"
                                  " return d ? d.textContent.includes('Garden party') : null; })()";
  auto confirm_in_dialog = [&](const std::string& button) {
    ASSERT_TRUE(eval(button + ".click(); 1"));
    eval_until(dialog_says, "true");
    ASSERT_TRUE(pointer({"key", "Return"}));
    eval_until("document.getElementById('dialog') === null", "true");
  };
  auto in_trash = [&] {
    const nlohmann::json trash = api("GET", "/api/trash")["trash"];
    for (const auto& entry : trash)
      if (entry["id"] == id) return true;
    return false;
  };
  confirm_in_dialog(row + ".querySelector('button.danger')");
  eval_until(row + " === null", "true");
  EXPECT_TRUE(in_trash());

  // The trash: Restore brings it back; deleted again, Delete forever removes it.
  const std::string trashed = "document.querySelector('[data-trash-id=\"" + id + "\"]')";
  ASSERT_TRUE(eval("document.getElementById('tab-trash').click(); 1"));
  eval_until(trashed + " && " + trashed + ".querySelector('.name').textContent", R"("Garden party")");
  ASSERT_TRUE(eval(trashed + ".querySelector('button.restore').click(); 1"));
  eval_until(trashed + " === null", "true");
  EXPECT_EQ(api("GET", "/api/designs/" + id)["name"], "Garden party");
  EXPECT_FALSE(in_trash());
  api("DELETE", "/api/designs/" + id);
  ASSERT_TRUE(eval("document.getElementById('tab-trash').click(); 1"));
  eval_until(trashed + " !== null", "true");
  confirm_in_dialog(trashed + ".querySelector('button.danger')");
  eval_until(trashed + " === null", "true");
  EXPECT_FALSE(in_trash());
}

// Follows a join link as the desktop would hand it over, then edits the same design from outside
// through the tools while the window has it open.
TEST_F(EditorWindow, AJoinLinkOpensTheDesignLiveAndAnAiAppsChangesAppearInIt) {
  const std::string id = api("POST", "/api/designs", {{"name", "Summer fair"}, {"width", 1080}, {"height", 1350}})["id"];
  auto target = page_url(suite_engine->port(), "vorel://join/" + id);
  ASSERT_TRUE(target) << id;
  navigate(state.browser, *target);
  eval_until("String(window.vorelEditor && window.vorelEditor.live)", R"("live")");

  // An AI app builds a poster with the tools; each change reaches the open view.
  tool("set_background", {{"design_id", id}, {"color", "#fdf0d5"}});
  tool("add_element", {{"design_id", id},
                       {"element", {{"id", "sun"}, {"type", "ellipse"}, {"x", 640}, {"y", 120}, {"width", 300},
                                    {"height", 300}, {"fill", "#f4a259"}}}});
  tool("add_element", {{"design_id", id},
                       {"element", {{"id", "band"}, {"type", "rect"}, {"x", 0}, {"y", 900}, {"width", 1080},
                                    {"height", 450}, {"fill", "#5b8e7d"}}}});
  tool("add_element", {{"design_id", id},
                       {"element", {{"id", "title"}, {"type", "text"}, {"x", 80}, {"y", 520}, {"width", 920},
                                    {"height", 260}, {"fill", "#1d3557"}, {"text", "Summer\nfair"},
                                    {"font", {{"family", "DejaVu Sans"}, {"size", 110}, {"weight", 700}}}}}});
  // Three tools have added one element each. The page is not loaded again, so they can have come
  // in over the live connection alone.
  eval_until("document.querySelectorAll('[data-element-id]').length", "3");
  tool("update_element", {{"design_id", id}, {"element_id", "sun"}, {"set", {{"fill", "#bc4b51"}}}});
  // The new fill is looked for in the drawn ellipse, which shows that a change to an existing
  // element is drawn too, not just additions.
  eval_until("document.querySelector('[data-element-id=\"sun\"] ellipse').getAttribute('fill')", R"("#bc4b51")");
  eval_until("document.getElementById('canvas-background').getAttribute('fill')", R"("#fdf0d5")");
  pump_until([] { return false; }, 2s);  // the window paints what the page drew
  // The picture is kept for a person to look at. It is not compared with anything, so its look
  // cannot fail the test.
  std::cerr << "finished design: " << keep_screenshot(display->name(), "poster") << "\n";
}

// A right-click on the box opens the editor's own menu, never the browser's; the keys move
// through it and Delete deletes the box. An export's message then offers to show the
// downloads folder, which the shell opens by its file:// address.
TEST_F(EditorWindow, TheCanvasHasItsOwnMenuAndAnExportShowsItsFolder) {
  const std::string id = open_design_with_a_box();
  bool browser_menu = false;
  auto on_menu = +[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer shown) -> gboolean {
    *static_cast<bool*>(shown) = true;
    return TRUE;  // a test that sees it fail should not be left with a menu open
  };
  const gulong handler = g_signal_connect(state.browser, "context-menu", G_CALLBACK(on_menu), &browser_menu);
  auto windows = visible_windows(display->name(), "Vorel");
  ASSERT_FALSE(windows.empty());
  ASSERT_EQ(x_tool(display->name(), {tool_path("xdotool"), "windowfocus", "--sync", windows.front()}).status, 0);
  auto centre = box_centre_on_screen();
  ASSERT_TRUE(centre);
  ASSERT_TRUE(pointer({"mousemove", std::to_string(centre->first), std::to_string(centre->second)}));
  ASSERT_TRUE(pointer({"click", "3"}));

  const std::string menu = "document.getElementById('editor-context-menu')";
  eval_until(menu + " !== null", "true");
  EXPECT_FALSE(browser_menu);
  EXPECT_EQ(eval("JSON.stringify(window.vorelEditor.selection)").value_or(""), R"("[\"box\"]")");
  EXPECT_EQ(eval("[..." + menu + ".querySelectorAll('button[disabled]')].map((b) => b.dataset.command).join()").value_or(""),
            R"("group,ungroup,forward,backward,front,back")") << "the only element cannot change places nor make a group";
  // The first item has the focus: Cut, Copy, Paste, Duplicate, then Delete.
  for (int step = 0; step < 4; ++step) ASSERT_TRUE(pointer({"key", "Down"}));
  EXPECT_EQ(eval("document.activeElement.dataset.command").value_or(""), R"("delete")");
  ASSERT_TRUE(pointer({"key", "Return"}));
  eval_until(menu + " === null && document.querySelectorAll('[data-element-id=\"box\"]').length", "0");
  EXPECT_TRUE(pump_until([&] { return element(id, "box").empty(); }, 20s)) << element(id, "box");

  // Escape closes the menu opened from the keyboard, and nothing else happens.
  ASSERT_TRUE(eval("document.getElementById('canvas-viewport').focus(); 1"));
  ASSERT_TRUE(pointer({"key", "shift+F10"}));
  eval_until(menu + " !== null", "true");
  ASSERT_TRUE(pointer({"key", "Escape"}));
  eval_until(menu + " === null && document.activeElement.id", R"("canvas-viewport")");
  // On the empty page only Paste applies, and a click elsewhere closes the menu.
  ASSERT_TRUE(pointer({"click", "3"}));
  eval_until("[...(" + menu + " || document).querySelectorAll('button:not([disabled])')].map((b) => b.dataset.command).join()",
             R"("paste")");
  // (Left of the menu, which opens rightwards from the pointer.)
  ASSERT_TRUE(pointer({"mousemove", std::to_string(centre->first - 40), std::to_string(centre->second + 40)}));
  ASSERT_TRUE(pointer({"click", "1"}));
  eval_until(menu + " === null", "true");
  EXPECT_FALSE(browser_menu);
  g_signal_handler_disconnect(state.browser, handler);

  opened_outside.clear();
  ASSERT_TRUE(eval("document.getElementById('export-png').click(); 1"));
  eval_until("document.getElementById('show-downloads') !== null", "true");
  ASSERT_TRUE(eval("document.getElementById('show-downloads').click(); 1"));
  EXPECT_TRUE(pump_until([&] { return !opened_outside.empty(); }, 5s));
  EXPECT_EQ(opened_outside, std::vector<std::string>{"file://" + (home() / "Downloads").string()});
}

// The layers panel locks, hides, renames and reorders with the pointer and the keyboard; the
// canvas then neither picks nor moves the locked box, and draws the hidden one nowhere.
TEST_F(EditorWindow, TheLayersPanelLocksHidesRenamesAndReordersAndTheCanvasHonoursIt) {
  const std::string id = open_design_with_a_box();
  auto windows = visible_windows(display->name(), "Vorel");
  ASSERT_FALSE(windows.empty());
  ASSERT_EQ(x_tool(display->name(), {tool_path("xdotool"), "windowfocus", "--sync", windows.front()}).status, 0);
  const std::string row = "document.querySelector('[data-layer-id=\"box\"]')";
  eval_until(row + " !== null", "true");
  ASSERT_TRUE(eval(row + ".querySelector('[data-layer-do=\"locked\"]').click(); 1"));
  EXPECT_TRUE(pump_until([&] { return element(id, "box").value("locked", false); }, 20s)) << element(id, "box");

  // A press and a drag on the locked box: nothing picked, nothing moved.
  ASSERT_TRUE(drag_from_box());
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(eval("JSON.stringify(window.vorelEditor.selection)").value_or(""), R"("[]")");
  EXPECT_EQ(element(id, "box").value("x", -1.0), 100);

  // Hidden: stored so, and not drawn.
  ASSERT_TRUE(eval(row + ".querySelector('[data-layer-do=\"hidden\"]').click(); 1"));
  EXPECT_TRUE(pump_until([&] { return element(id, "box").value("hidden", false); }, 20s));
  eval_until("document.querySelector('[data-element-id=\"box\"]').getAttribute('display')", R"("none")");

  // A double-click renames through the page's dialog; the row shows the name.
  ASSERT_TRUE(eval(row + ".querySelector('.name').dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); 1"));
  eval_until("document.getElementById('dialog-input') !== null && document.activeElement.id", R"("dialog-input")");
  ASSERT_TRUE(eval("document.getElementById('dialog-input').value = 'Red box'; 1"));
  ASSERT_TRUE(pointer({"key", "Return"}));
  EXPECT_TRUE(pump_until([&] { return element(id, "box").value("name", "") == "Red box"; }, 20s)) << element(id, "box");
  eval_until(row + ".querySelector('.name').textContent", R"("Red box")");

  // From the keyboard: Alt+Up on the focused row lifts it over the dot, one step to undo.
  api("POST", "/api/designs/" + id + "/changes",
      {{"client", "test"}, {"ops", {{{"op", "add"}, {"element", {{"id", "dot"}, {"type", "ellipse"}}}}}}});
  eval_until("document.querySelectorAll('[data-layer-id]').length", "2");
  ASSERT_TRUE(eval(row + ".focus(); document.activeElement.dataset.layerId").value_or("") == R"("box")");
  ASSERT_TRUE(pointer({"key", "alt+Up"}));
  auto order = [&] {
    std::string ids;
    const auto stored = api("GET", "/api/designs/" + id);
    for (const auto& one : stored["elements"]) ids += one.value("id", std::string()) + " ";
    return ids;
  };
  EXPECT_TRUE(pump_until([&] { return order() == "dot box "; }, 20s)) << order();
  EXPECT_EQ(eval("document.activeElement.dataset.layerId").value_or(""), R"("box")");
  gtk_menu_item_activate(GTK_MENU_ITEM(state.menus.relabel[6].widget));
  EXPECT_TRUE(pump_until([&] { return order() == "box dot "; }, 20s)) << order();
  EXPECT_EQ(element(id, "box").value("name", ""), "Red box");
}

// ---- Images copied into the media store -------------------------------------------------

using test::solid_png;

// The colour (0xRRGGBB) at `x`, `y` of a PNG; nothing when it cannot be decoded or is smaller.
std::optional<uint32_t> pixel_of(std::string_view png, int x, int y) { return test::png_pixel(png, x, y); }

// The engine's picture of a design (GET render.png), empty when it gives none.
std::string design_render(const engine::Engine& engine, const std::string& id) {
  http::LoopbackRequest request;
  request.port = engine.port();
  request.method = "GET";
  request.path = "/api/designs/" + id + "/render.png";
  request.headers = {{"Authorization", "Bearer " + engine.token()}};
  request.read_timeout = 30s;
  auto answer = http::loopback_request(request);
  return answer && answer->status == 200 ? answer->body : std::string();
}

// The page's own way in for a drop: a real DragEvent with a DataTransfer of real Files
// (or an asset's path), dispatched on the canvas at a point of the design. Says whether
// the dragover and the drop were taken.
const std::string kDropper = R"js(
  window.bytesOf = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  window.dropOn = (fill, wx, wy) => {
    const viewport = document.getElementById('canvas-viewport');
    const svg = document.getElementById('design-canvas').getBoundingClientRect();
    const m = document.getElementById('canvas-world').transform.baseVal.consolidate().matrix;
    const data = new DataTransfer();
    fill(data);
    const at = { bubbles: true, cancelable: true, dataTransfer: data, clientX: svg.left + m.e + wx * m.a, clientY: svg.top + m.f + wy * m.d };
    const over = new DragEvent('dragover', at);
    viewport.dispatchEvent(over);
    const drop = new DragEvent('drop', at);
    viewport.dispatchEvent(drop);
    return [over.defaultPrevented, drop.defaultPrevented];
  };
  1)js";

// The images of a stored design, in order.
std::vector<nlohmann::json> images_of(const nlohmann::json& design) {
  std::vector<nlohmann::json> out;
  if (design.is_object() && design["elements"].is_array())
    for (const auto& one : design["elements"])
      if (one.value("type", "") == "image") out.push_back(one);
  return out;
}

// Image files dropped from the desktop are each sent to the media store and placed where they
// fell; a drop with files that are not images places the good ones and names the others.
TEST_F(EditorWindow, ImageFilesDroppedOnTheCanvasArePlacedAsCopiesAndOthersAreRefusedByName) {
  const std::string id = open_design_with_a_box();
  const std::string blue = solid_png(64, 32, 0x2040e0), red = solid_png(40, 40, 0xe02020);
  ASSERT_TRUE(eval(kDropper));
  auto taken = eval("dropOn((d) => d.items.add(new File([bytesOf('" + test::base64(blue) +
                    "')], 'blue tile.png', { type: 'image/png' })), 500, 400)");
  EXPECT_EQ(taken.value_or(taken.error()), "[true,true]");

  std::vector<nlohmann::json> images;
  EXPECT_TRUE(pump_until([&] { return (images = images_of(api("GET", "/api/designs/" + id))).size() == 1; }, 20s));
  ASSERT_EQ(images.size(), 1u);
  const std::string src = images[0].value("src", "");
  ASSERT_TRUE(src.starts_with("media:") && src.ends_with(".png")) << src;
  const std::string name = src.substr(6);
  // At its own size, centred where it fell.
  EXPECT_EQ(images[0]["width"], 64);
  EXPECT_EQ(images[0]["height"], 32);
  EXPECT_NEAR(images[0].value("x", 0.0), 500 - 32, 2);  // a DragEvent holds whole pixels
  EXPECT_NEAR(images[0].value("y", 0.0), 400 - 16, 2);
  // The copy is in the data folder, byte for byte, and the canvas reads it from the engine.
  EXPECT_EQ(test::read_text(data() / "media" / name), blue);
  const std::string element_id = images[0]["id"];
  eval_until("document.querySelector('[data-element-id=\"" + element_id + "\"] image').getAttribute('href')",
             "\"/api/media/" + name + "\"");
  eval_until("document.getElementById('editor-message').textContent", R"("Placed \"blue tile.png\".")");

  // A text file, bytes that only call themselves a PNG, and a real one: the last is placed.
  taken = eval("dropOn((d) => { d.items.add(new File(['just words'], 'notes.txt', { type: 'text/plain' }));"
               " d.items.add(new File(['not a picture at all'], 'fake.png', { type: 'image/png' }));"
               " d.items.add(new File([bytesOf('" + test::base64(red) + "')], 'red.png', { type: 'image/png' })); }, 200, 450)");
  EXPECT_EQ(taken.value_or(taken.error()), "[true,true]");
  std::string message;
  EXPECT_TRUE(pump_until([&] {
    auto text = eval("[document.getElementById('editor-message').textContent,"
                     " document.getElementById('editor-message').classList.contains('error')]");
    message = text.value_or("");
    return message.find("fake.png") != std::string::npos;
  }, 20s)) << message;
  EXPECT_NE(message.find("\\\"notes.txt\\\" is not an image"), std::string::npos) << message;
  EXPECT_NE(message.find("\\\"fake.png\\\" is not an image"), std::string::npos) << message;
  EXPECT_EQ(message.find("red.png"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(",true]")) << message;
  EXPECT_TRUE(pump_until([&] { return (images = images_of(api("GET", "/api/designs/" + id))).size() == 2; }, 20s));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[1]["width"], 40);
  EXPECT_NEAR(images[1].value("x", 0.0), 200 - 20, 2);
  EXPECT_EQ(test::read_text(data() / "media" / images[1].value("src", "media:").substr(6)), red);
  // Only the two pictures reached the store.
  std::set<std::string> stored;
  for (const auto& entry : std::filesystem::directory_iterator(data() / "media"))
    if (entry.path().extension() == ".png") stored.insert(entry.path().filename().string());
  EXPECT_TRUE(stored.contains(name));
  for (const auto& file : stored) EXPECT_NE(test::read_text(data() / "media" / file), "not a picture at all");
}

// An asset placed from the panel (a click, or a drag onto the canvas) is a copy: with the
// assets folder moved away, the design draws as it did, where an asset: image goes grey.
TEST_F(EditorWindow, AnAssetPlacedFromThePanelIsACopyThatStaysWhenTheFolderMoves) {
  const auto folder = root->path() / "assets of mine";
  std::filesystem::create_directories(folder);
  test::write_text(folder / "sky.png", solid_png(120, 80, 0x10b040));
  api("PUT", "/api/settings", {{"assetsFolder", folder.string()}});
  const std::string id = open_design_with_a_box();
  const std::string tile = "document.querySelector('[data-asset-path=\"sky.png\"]')";
  eval_until(tile + " !== null", "true");
  ASSERT_TRUE(eval(tile + ".click(); 1"));
  eval_until("document.getElementById('assets-status').textContent", R"("Placed \"sky.png\".")");
  ASSERT_TRUE(eval(kDropper));
  auto taken = eval("dropOn((d) => d.setData('application/x-vorel-asset', 'sky.png'), 650, 480)");
  EXPECT_EQ(taken.value_or(taken.error()), "[true,true]");
  std::vector<nlohmann::json> images;
  EXPECT_TRUE(pump_until([&] { return (images = images_of(api("GET", "/api/designs/" + id))).size() == 2; }, 20s));
  ASSERT_EQ(images.size(), 2u);
  // One copy for both: the store names a file by its bytes.
  EXPECT_TRUE(images[0].value("src", "").starts_with("media:")) << images[0];
  EXPECT_EQ(images[0]["src"], images[1]["src"]);
  EXPECT_EQ(images[0]["width"], 120);
  EXPECT_NEAR(images[0].value("x", 0.0), 400 - 60, 2);   // the click: in the middle
  EXPECT_NEAR(images[1].value("x", 0.0), 650 - 60, 2);   // the drag: where it fell
  // The same picture as an older design holds it, for comparison.
  api("POST", "/api/designs/" + id + "/changes",
      {{"client", "test"},
       {"ops", {{{"op", "add"}, {"element", {{"id", "old"}, {"type", "image"}, {"x", 20}, {"y", 400}, {"width", 120},
                                              {"height", 80}, {"src", "asset:sky.png"}}}}}}});

  const std::string before = design_render(*suite_engine, id);
  EXPECT_EQ(pixel_of(before, 400, 300), 0x10b040u);
  EXPECT_EQ(pixel_of(before, 650, 480), 0x10b040u);
  EXPECT_EQ(pixel_of(before, 80, 440), 0x10b040u);

  const auto moved = root->path() / "assets moved";
  std::filesystem::rename(folder, moved);
  ASSERT_TRUE(eval("window.before = true; 1"));
  navigate(state.browser, root_url() + "?design=" + id);
  eval_until("String(!window.before && window.vorelEditor && window.vorelEditor.live)", R"("live")");
  const std::string after = design_render(*suite_engine, id);
  EXPECT_EQ(pixel_of(after, 400, 300), 0x10b040u);
  EXPECT_EQ(pixel_of(after, 650, 480), 0x10b040u);
  EXPECT_NE(pixel_of(after, 80, 440), 0x10b040u) << "the asset: image is gone with its folder";
  // The page draws the copy from the engine still.
  const std::string drawn = "document.querySelector('[data-element-id=\"" + images[0]["id"].get<std::string>() + "\"] image')";
  eval_until(drawn + " !== null && " + drawn + ".getAttribute('href').startsWith('/api/media/')", "true");
  ASSERT_TRUE(eval("window.probe = new Image(); window.probe.src = " + drawn + ".getAttribute('href'); 1"));
  eval_until("window.probe.complete && window.probe.naturalWidth", "120");
  std::filesystem::rename(moved, folder);
}

// A guide dragged out of the top ruler with the pointer is stored with the design and drawn;
// a box moved near it snaps onto it; undo takes the move back, then the guide.
TEST_F(EditorWindow, AGuideDraggedOutOfTheTopRulerIsStoredSnapsABoxMovedNearItAndUndoRemovesIt) {
  const std::string id = open_design_with_a_box();
  // The box (design y 100 to 250) tells the zoom and where the design's y runs on the page.
  auto layout = eval("(() => { const b = document.querySelector('[data-element-id=\"box\"]').getBoundingClientRect();"
                     " const r = document.querySelector('[data-ruler=\"top\"]').getBoundingClientRect();"
                     " return [b.x + b.width / 2, b.y, b.height / 150, r.y + r.height / 2]; })()");
  ASSERT_TRUE(layout) << layout.error();
  const auto at = nlohmann::json::parse(*layout);
  const double box_x = at[0], box_top = at[1], zoom = at[2], ruler_y = at[3];
  ASSERT_GT(zoom, 0.1);
  // The rulers lie exactly over the canvas: their 0 is the design's edge (no style of the
  // page's own widens or shifts them).
  EXPECT_EQ(eval("(() => { const r = document.querySelector('[data-ruler=\"top\"]').getBoundingClientRect();"
                 " const c = document.getElementById('design-canvas').getBoundingClientRect();"
                 " return [r.x - c.x, r.width - c.width]; })()").value_or(""), "[0,0]");
  // Out of the ruler down to design y 180: far from the page's edges and centre it snaps to.
  const auto [from_x, from_y] = on_screen(box_x + 300 * zoom, ruler_y);
  const int to_y = on_screen(0, box_top + 80 * zoom).second;
  auto to = [](int a, int b) { return std::vector<std::string>{"mousemove", std::to_string(a), std::to_string(b)}; };
  ASSERT_TRUE(pointer(to(from_x, from_y)) && pointer({"mousedown", "1"}));
  for (int step = 1; step <= 5; ++step) ASSERT_TRUE(pointer(to(from_x, from_y + (to_y - from_y) * step / 5)));
  ASSERT_TRUE(pointer({"mouseup", "1"}));

  auto stored_guides = [&] { return api("GET", "/api/designs/" + id).value("guides", nlohmann::json::object()); };
  double guide = 0;
  EXPECT_TRUE(pump_until([&] {
    auto guides = stored_guides();
    if (!guides["y"].is_array() || guides["y"].size() != 1) return false;
    guide = guides["y"][0].get<double>();
    return true;
  }, 20s)) << stored_guides();
  EXPECT_NEAR(guide, 180, 2 / zoom + 0.01);
  EXPECT_EQ(stored_guides()["x"], nlohmann::json::array());
  eval_until("document.querySelectorAll('#canvas-overlay .design-guide').length", "1");

  // The box dragged down until its top edge is two pixels past the guide lands on it.
  auto centre = box_centre_on_screen();
  ASSERT_TRUE(centre);
  const int down = static_cast<int>(std::lround((guide - 100) * zoom)) + 2;
  ASSERT_TRUE(pointer(to(centre->first, centre->second)) && pointer({"mousedown", "1"}));
  for (int step = 1; step <= 5; ++step) ASSERT_TRUE(pointer(to(centre->first, centre->second + down * step / 5)));
  ASSERT_TRUE(pointer({"mouseup", "1"}));
  EXPECT_TRUE(pump_until([&] { return element(id, "box").value("y", 0.0) == guide; }, 20s)) << element(id, "box") << " guide " << guide;
  EXPECT_EQ(element(id, "box").value("x", 0.0), 100);

  // Undo from the Edit menu: first the move, then the guide, each one step.
  gtk_menu_item_activate(GTK_MENU_ITEM(state.menus.relabel[6].widget));
  EXPECT_TRUE(pump_until([&] { return element(id, "box").value("y", 0.0) == 100; }, 20s)) << element(id, "box");
  EXPECT_EQ(stored_guides()["y"].size(), 1u);
  gtk_menu_item_activate(GTK_MENU_ITEM(state.menus.relabel[6].widget));
  EXPECT_TRUE(pump_until([&] { return stored_guides()["y"] == nlohmann::json::array(); }, 20s)) << stored_guides();
  eval_until("document.querySelectorAll('#canvas-overlay .design-guide').length", "0");
}


// The editor's window with an engine whose photo fetches go to the stock-photo sites as
// tests/support/browse_site.py serves them on this machine (test builds only), trusting
// only that site's certificate. Its photos are one transparent pixel.
class PhotoWindow : public EditorWindow {
 protected:
  static inline test::TempDir* site_dir = nullptr;
  static inline Background* site = nullptr;

  static void SetUpTestSuite() {
    site_dir = new test::TempDir;
    const auto cert = site_dir->path() / "site-cert.pem", key = site_dir->path() / "site-key.pem";
    auto made = test::run_process(
        {tool_path("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=unsplash.com", "-addext",
         "subjectAltName=DNS:unsplash.com,DNS:*.unsplash.com,DNS:pexels.com,DNS:*.pexels.com,DNS:pixabay.com,DNS:*.pixabay.com"});
    ASSERT_EQ(made.status, 0) << "openssl could not make the site's certificate";
    const auto out = site_dir->path() / "site.out";
    site = new Background({tool_path("python3"), (test::source_dir() / "tests/support/browse_site.py").string(), "--cert",
                           cert.string(), "--key", key.string()},
                          Env{}, out, site_dir->path() / "site.err");
    std::string port;
    ASSERT_TRUE(wait_until([&] {
      const auto text = test::read_text(out);
      if (!text.starts_with("PORT ") || !text.ends_with("\n")) return false;
      port = text.substr(5, text.size() - 6);
      return true;
    }, 30s)) << "the test site did not start: " << test::read_text(site_dir->path() / "site.err");
    // The engine that the suite starts takes these from this process.
    setenv("VOREL_TEST_PHOTO_PROXY", ("127.0.0.1:" + port).c_str(), 1);
    setenv("VOREL_TEST_PHOTO_CA", cert.c_str(), 1);
    ShellPage::SetUpTestSuite();
  }

  static void TearDownTestSuite() {
    ShellPage::TearDownTestSuite();
    unsetenv("VOREL_TEST_PHOTO_PROXY");
    unsetenv("VOREL_TEST_PHOTO_CA");
    delete site;
    delete site_dir;
  }
};

// A stock photo placed from the Photos panel is fetched by the engine into the media store,
// keeps its credit, and an export through the editor draws it from there: the photo's own
// (transparent) pixels over the background, where a picture the engine does not have is a
// grey box.
TEST_F(PhotoWindow, APlacedStockPhotoIsACopyThatTheExportDraws) {
  const std::string id = open_design_with_a_box();
  api("POST", "/api/designs/" + id + "/changes",
      {{"client", "test"},
       {"ops", {{{"op", "design"}, {"set", {{"background", "#2a9d8f"}}}},
                {{"op", "add"}, {"element", {{"id", "linked"}, {"type", "image"}, {"x", 500}, {"y", 60}, {"width", 200},
                                              {"height", 200}, {"src", "https://images.unsplash.com/photo-linked?w=400"}}}}}}});
  eval_until("document.querySelectorAll('[data-element-id=\"linked\"]').length", "1");
  ASSERT_TRUE(eval("window.vorelEditor.placePhoto({ image: 'https://images.unsplash.com/photo-lake?w=400',"
                   " author: 'Ann Lê', link: 'https://unsplash.com/photos/lake' }); 1"));
  std::vector<nlohmann::json> images;
  EXPECT_TRUE(pump_until([&] { return (images = images_of(api("GET", "/api/designs/" + id))).size() == 2; }, 40s))
      << eval("document.getElementById('photo-status').textContent").value_or("");
  ASSERT_EQ(images.size(), 2u);
  const auto& photo = images[1];
  const std::string src = photo.value("src", "");
  ASSERT_TRUE(src.starts_with("media:") && src.ends_with(".png")) << photo;
  EXPECT_EQ(photo["author"], "Ann Lê");
  EXPECT_EQ(photo["link"], "https://unsplash.com/photos/lake");
  EXPECT_EQ(photo["width"], 1);  // the site's photo is one pixel: never enlarged
  eval_until("document.getElementById('photo-status').textContent", R"("Placed the photo on \"Poster\".")");
  const std::string pixel = test::read_text(data() / "media" / src.substr(6));
  EXPECT_EQ(pixel.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Made large, it covers a part of the design with what it is.
  api("POST", "/api/designs/" + id + "/changes",
      {{"client", "test"},
       {"ops", {{{"op", "update"}, {"id", photo["id"]}, {"set", {{"x", 420}, {"y", 320}, {"width", 300}, {"height", 200}}}}}}});
  eval_until("document.querySelector('[data-element-id=\"" + photo["id"].get<std::string>() + "\"] image').getAttribute('width')",
             "\"300\"");

  const auto png = home() / "Downloads" / "Poster.png";
  std::filesystem::remove(png);
  ASSERT_TRUE(eval("document.getElementById('export-png').click(); 1"));
  std::string bytes;
  EXPECT_TRUE(pump_until([&] { return (bytes = test::read_text(png)).size() > 24; }, 30s));
  EXPECT_EQ(pixel_of(bytes, 570, 420), 0x2a9d8fu) << "the photo's own pixels over the background";
  EXPECT_EQ(pixel_of(bytes, 600, 160), 0xd9d9d9u) << "a picture of a site the engine has no copy of";
  EXPECT_EQ(pixel_of(bytes, 150, 150), 0xff0000u);

  // A photo from elsewhere is refused in the user's words.
  ASSERT_TRUE(eval("window.vorelEditor.placePhoto({ image: 'https://example.com/photo.png', link: 'https://example.com/' }); 1"));
  eval_until("[document.getElementById('photo-status').textContent, document.getElementById('photo-status').classList.contains('error')]",
             R"(["Vorel does not fetch photos from this address.",true])");
  EXPECT_EQ(images_of(api("GET", "/api/designs/" + id)).size(), 2u);
}

// ---- Groups ------------------------------------------------------------------------------

// Two shapes made a group with Ctrl+G move as one when the group is dragged; Ctrl+Z puts
// both back, and Ctrl+Shift+G takes the group apart again.
TEST_F(EditorWindow, TwoShapesGroupedMoveAsOneAndUndoAndUngroupGiveThemBack) {
  const std::string id = open_design_with_a_box();
  api("POST", "/api/designs/" + id + "/changes",
      {{"client", "test"},
       {"ops", {{{"op", "add"}, {"element", {{"id", "dot"}, {"type", "ellipse"}, {"x", 400}, {"y", 120},
                                              {"width", 100}, {"height", 80}}}}}}});
  eval_until("document.querySelectorAll('[data-element-id=\"dot\"]').length", "1");
  auto windows = visible_windows(display->name(), "Vorel");
  ASSERT_FALSE(windows.empty());
  ASSERT_EQ(x_tool(display->name(), {tool_path("xdotool"), "windowfocus", "--sync", windows.front()}).status, 0);
  ASSERT_TRUE(eval("window.vorelEditor.select(['box', 'dot']); document.getElementById('canvas-viewport').focus(); 1"));

  auto stored = [&] { return api("GET", "/api/designs/" + id)["elements"]; };
  auto group_of = [](const nlohmann::json& elements) {
    for (const auto& one : elements)
      if (one.value("type", "") == "group") return one;
    return nlohmann::json::object();
  };
  ASSERT_TRUE(pointer({"key", "ctrl+g"}));
  nlohmann::json group;
  EXPECT_TRUE(pump_until([&] {
    group = group_of(stored());
    return group.contains("id") && element(id, "box").value("parent", "") == group["id"] &&
           element(id, "dot").value("parent", "") == group["id"];
  }, 20s)) << stored();
  ASSERT_TRUE(group.contains("id"));
  const std::string group_id = group["id"];
  // Its box is the two shapes' box, and it is what is selected.
  EXPECT_EQ(group["x"], 100);
  EXPECT_EQ(group["y"], 100);
  EXPECT_EQ(group["width"], 400);
  EXPECT_EQ(group["height"], 150);
  EXPECT_EQ(eval("JSON.stringify(window.vorelEditor.selection)").value_or(""), nlohmann::json(nlohmann::json::array({group_id}).dump()).dump());

  // A drag that starts on the box moves the group: both shapes by the same amount.
  ASSERT_TRUE(drag_from_box());
  double dx = 0, dy = 0;
  auto near = [](double a, double b) { return std::abs(a - b) < 0.011; };  // positions keep two decimals
  EXPECT_TRUE(pump_until([&] {
    const auto box = element(id, "box"), dot = element(id, "dot"), moved = element(id, group_id);
    dx = box.value("x", 0.0) - 100, dy = box.value("y", 0.0) - 100;
    return dx > 30 && dy > 20 && near(dot.value("x", 0.0) - 400, dx) && near(dot.value("y", 0.0) - 120, dy) &&
           near(moved.value("x", 0.0) - 100, dx) && near(moved.value("y", 0.0) - 100, dy);
  }, 20s)) << stored();

  // Ctrl+Z: one step takes the whole move back.
  ASSERT_TRUE(pointer({"key", "ctrl+z"}));
  EXPECT_TRUE(pump_until([&] {
    const auto box = element(id, "box"), dot = element(id, "dot"), moved = element(id, group_id);
    return box.value("x", 0.0) == 100 && box.value("y", 0.0) == 100 && dot.value("x", 0.0) == 400 &&
           dot.value("y", 0.0) == 120 && moved.value("x", 0.0) == 100;
  }, 20s)) << stored();

  // A double-click inside the selected group selects the shape under the pointer; a click
  // on the other shape then picks that one, not the group.
  auto centre = box_centre_on_screen();
  ASSERT_TRUE(centre);
  ASSERT_TRUE(pointer({"mousemove", std::to_string(centre->first), std::to_string(centre->second)}));
  ASSERT_TRUE(pointer({"click", "--repeat", "2", "--delay", "60", "1"}));
  eval_until("JSON.stringify(window.vorelEditor.selection)", R"("[\"box\"]")");
  auto dot = eval("(() => { const r = document.querySelector('[data-element-id=\"dot\"]').getBoundingClientRect();"
                  " return [r.x + r.width / 2, r.y + r.height / 2]; })()");
  ASSERT_TRUE(dot);
  const auto dot_xy = nlohmann::json::parse(*dot);
  const auto [dot_x, dot_y] = on_screen(dot_xy[0], dot_xy[1]);
  ASSERT_TRUE(pointer({"mousemove", std::to_string(dot_x), std::to_string(dot_y)}));
  ASSERT_TRUE(pointer({"click", "1"}));
  eval_until("JSON.stringify(window.vorelEditor.selection)", R"("[\"dot\"]")");

  // Ctrl+Shift+G on the group: it goes, the shapes stay where they are, in no group, and selected.
  ASSERT_TRUE(eval("window.vorelEditor.select(['" + group_id + "']); document.getElementById('canvas-viewport').focus(); 1"));
  ASSERT_TRUE(pointer({"key", "ctrl+shift+g"}));
  EXPECT_TRUE(pump_until([&] {
    const auto elements = stored();
    return elements.size() == 2 && !elements[0].contains("parent") && !elements[1].contains("parent");
  }, 20s)) << stored();
  EXPECT_EQ(element(id, "box").value("x", 0.0), 100);
  eval_until("JSON.stringify(window.vorelEditor.selection.slice().sort())", R"("[\"box\",\"dot\"]")");
}


// An image placed from the assets folder is set to Cover in the properties panel and cropped
// to its right half with the pointer on the canvas: Escape leaves a crop unapplied, Done
// stores it, the engine's picture shows only that half filling the box, and one undo takes
// the crop back.
TEST_F(EditorWindow, AnImageSetToCoverAndCroppedOnTheCanvasIsStoredAndDrawnSoByTheEngine) {
  const auto folder = root->path() / "crop assets";
  std::filesystem::create_directories(folder);
  {
    // 200 x 100: red on the left half, blue on the right.
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 200, 100),
                                                                 g_object_unref);
    gdk_pixbuf_fill(pixbuf.get(), 0xe02020ffu);
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> right(gdk_pixbuf_new_subpixbuf(pixbuf.get(), 100, 0, 100, 100),
                                                                g_object_unref);
    gdk_pixbuf_fill(right.get(), 0x2040e0ffu);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), (folder / "halves.png").c_str(), "png", nullptr, nullptr));
  }
  api("PUT", "/api/settings", {{"assetsFolder", folder.string()}});
  const std::string id = open_design_with_a_box();
  const std::string tile = "document.querySelector('[data-asset-path=\"halves.png\"]')";
  eval_until(tile + " !== null", "true");
  ASSERT_TRUE(eval(tile + ".click(); 1"));
  std::vector<nlohmann::json> images;
  ASSERT_TRUE(pump_until([&] { return (images = images_of(api("GET", "/api/designs/" + id))).size() == 1; }, 20s));
  const std::string image = images[0]["id"];
  // Placed whole in the middle: 300 to 500 across, 250 to 350 down.
  EXPECT_EQ(images[0]["width"], 200);
  EXPECT_EQ(images[0]["x"], 300);
  ASSERT_TRUE(eval("window.vorelEditor.select(['" + image + "']); 1"));
  eval_until("document.getElementById('prop-fit') !== null && !document.getElementById('crop-tools').hidden", "true");
  ASSERT_TRUE(eval("(() => { const fit = document.getElementById('prop-fit'); fit.value = 'cover';"
                   " fit.dispatchEvent(new Event('change')); return 1; })()"));
  EXPECT_TRUE(pump_until([&] { return element(id, image).value("fit", "") == "cover"; }, 20s)) << element(id, image);

  auto to = [](int a, int b) { return std::vector<std::string>{"mousemove", std::to_string(a), std::to_string(b)}; };
  // The crop's left handle dragged right by half the picture, with the pointer.
  auto drag_left_handle = [&] {
    eval_until("document.getElementById('crop-layer') !== null", "true");
    auto at = eval("(() => { const h = document.querySelector('#crop-layer [data-crop=\"w\"]').getBoundingClientRect();"
                   " const p = document.querySelector('#crop-layer .crop-faint').getBoundingClientRect();"
                   " return [h.x + h.width / 2, h.y + h.height / 2, p.width]; })()");
    if (!at) return false;
    const auto xy = nlohmann::json::parse(*at);
    const auto [x, y] = on_screen(xy[0], xy[1]);
    const int across = static_cast<int>(std::lround(xy[2].get<double>() / 2));
    bool done = pointer(to(x, y)) && pointer({"mousedown", "1"});
    for (int step = 1; step <= 5 && done; ++step) done = pointer(to(x + across * step / 5, y));
    return pointer({"mouseup", "1"}) && done;
  };

  // A double click on the image starts the crop mode; Escape leaves it with nothing changed.
  auto centre = eval("(() => { const r = document.querySelector('[data-element-id=\"" + image +
                     "\"]').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
  ASSERT_TRUE(centre);
  const auto middle = nlohmann::json::parse(*centre);
  const auto [cx, cy] = on_screen(middle[0], middle[1]);
  ASSERT_TRUE(pointer(to(cx, cy)) && pointer({"click", "--repeat", "2", "--delay", "80", "1"}));
  ASSERT_TRUE(drag_left_handle());
  ASSERT_TRUE(pointer({"key", "Escape"}));
  eval_until("document.getElementById('crop-layer') === null", "true");
  const nlohmann::json whole = {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}};
  EXPECT_EQ(element(id, image)["crop"], whole);

  // The Crop button, the same drag, and Done: one change.
  ASSERT_TRUE(eval("document.getElementById('prop-crop').click(); 1"));
  ASSERT_TRUE(drag_left_handle());
  EXPECT_EQ(eval("document.getElementById('prop-crop').textContent").value_or(""), "\"Done\"");
  ASSERT_TRUE(eval("document.getElementById('prop-crop').click(); 1"));
  nlohmann::json crop;
  EXPECT_TRUE(pump_until([&] { return (crop = element(id, image)["crop"]) != whole && crop.is_object(); }, 20s));
  EXPECT_NEAR(crop.value("x", 0.0), 0.5, 0.03) << crop;
  EXPECT_NEAR(crop.value("x", 0.0) + crop.value("width", 0.0), 1, 1e-9) << crop;
  EXPECT_EQ(crop.value("y", -1.0), 0);
  EXPECT_EQ(crop.value("height", 0.0), 1);
  EXPECT_EQ(element(id, image).value("fit", ""), "cover");
  // The page draws it as the engine does: the crop a viewBox over the picture's 200 x 100
  // pixels, sliced to fill the box.
  eval_until("(() => { const box = document.querySelector('[data-element-id=\"" + image + "\"] svg');"
             " if (!box) return 'none'; const part = box.viewBox.baseVal;"
             " return [box.getAttribute('preserveAspectRatio'), Math.abs(part.x - 100) < 6, part.x + part.width, part.height]; })()",
             R"(["xMidYMid slice",true,200,100])");

  auto render = [&] {
    http::LoopbackRequest request;
    request.port = suite_engine->port();
    request.method = "GET";
    request.path = "/api/designs/" + id + "/render.png";
    request.headers = {{"Authorization", "Bearer " + suite_engine->token()}};
    request.read_timeout = 30s;
    auto answer = http::loopback_request(request);
    return answer && answer->status == 200 ? answer->body : std::string();
  };
  // The blue half covers the whole box (red nowhere in it); beside the box, the background.
  const std::string picture = render();
  for (int x : {304, 400, 496}) EXPECT_EQ(pixel_of(picture, x, 300), 0x2040e0u) << "at " << x;
  EXPECT_EQ(pixel_of(picture, 400, 254), 0x2040e0u);
  EXPECT_EQ(pixel_of(picture, 290, 300), 0xffffffu);

  // One undo takes the crop back, and only the crop.
  gtk_menu_item_activate(GTK_MENU_ITEM(state.menus.relabel[6].widget));  // Undo
  EXPECT_TRUE(pump_until([&] { return element(id, image)["crop"] == whole; }, 20s)) << element(id, image);
  EXPECT_EQ(element(id, image).value("fit", ""), "cover");
}


// axe-core from npm, run inside the real window on the editor (a design with a rect, a text,
// an image and a group, with and without a selection), both tabs of the library and the
// settings. Every violation is printed; a serious or critical one fails the page.
TEST_F(EditorWindow, ThePagesHaveNoSeriousOrCriticalAxeViolations) {
  auto modules = test::npm_packages("npm-axe", {"axe-core@4.10.3"});
  if (!modules) GTEST_SKIP() << "axe-core cannot be installed: " << modules.error();
  const std::string axe_source = test::read_text(*modules / "axe-core" / "axe.min.js");
  ASSERT_GT(axe_source.size(), 100000u);

  // The page's violations, each {id, impact, help, targets}; an empty list when it passes.
  auto violations_of = [&](const std::string& page) {
    auto loaded = eval(axe_source + "\n; typeof window.axe");
    EXPECT_TRUE(loaded && *loaded == R"("object")") << page << ": " << (loaded ? *loaded : loaded.error());
    // The browser does not wait on promises: the answer is left in the page and polled.
    EXPECT_TRUE(eval("window.__axeAnswer = null; axe.run(document, { resultTypes: ['violations'] }).then("
                     " (r) => { window.__axeAnswer = JSON.stringify(r.violations.map((v) => ({ id: v.id,"
                     " impact: v.impact, help: v.help, targets: v.nodes.map((n) => ({ target: n.target.join(' '),"
                     " summary: n.failureSummary })) }))); },"
                     " (e) => { window.__axeAnswer = JSON.stringify({ error: String(e) }); }); 1"));
    std::string answer;
    EXPECT_TRUE(pump_until([&] {
      auto value = eval("window.__axeAnswer");
      if (!value || *value == "null" || value->empty()) return false;
      answer = nlohmann::json::parse(*value).get<std::string>();
      return true;
    }, 60s)) << page << ": axe gave no answer";
    auto found = nlohmann::json::parse(answer.empty() ? "[]" : answer, nullptr, false);
    EXPECT_TRUE(found.is_array()) << page << ": " << answer;
    if (!found.is_array()) return nlohmann::json::array();
    std::map<std::string, int> counts;
    for (const auto& v : found) counts[v.value("impact", "none")] += static_cast<int>(v["targets"].size());
    std::ostringstream line;
    for (const auto& [impact, n] : counts) line << " " << impact << "=" << n;
    std::cout << "[axe] " << page << ":" << (counts.empty() ? " none" : line.str()) << "\n";
    for (const auto& v : found) {
      const std::string impact = v.value("impact", "");
      const bool fails = impact == "serious" || impact == "critical";
      for (const auto& node : v["targets"]) {
        const std::string where = page + ": " + impact + " " + v.value("id", "") + " at " + node.value("target", "") +
                                  " (" + v.value("help", "") + ")\n" + node.value("summary", "");
        if (fails) ADD_FAILURE() << where;
        else std::cout << "[axe] " << where << "\n";
      }
    }
    return found;
  };

  const std::string id = open_design_with_a_box();
  auto add = [](nlohmann::json element) { return nlohmann::json{{"op", "add"}, {"element", std::move(element)}}; };
  nlohmann::json ops = nlohmann::json::array();
  ops.push_back(add({{"id", "words"}, {"type", "text"}, {"x", 150}, {"y", 300}, {"width", 200}, {"height", 58}, {"text", "Hello"}}));
  ops.push_back(add({{"id", "picture"}, {"type", "image"}, {"x", 420}, {"y", 80}, {"width", 120}, {"height", 80},
                     {"src", "asset:sky.png"}}));
  ops.push_back(add({{"id", "pair"}, {"type", "group"}, {"x", 400}, {"y", 400}, {"width", 300}, {"height", 100}}));
  ops.push_back(add({{"id", "left"}, {"type", "ellipse"}, {"x", 400}, {"y", 400}, {"width", 100}, {"height", 100},
                     {"parent", "pair"}}));
  ops.push_back(add({{"id", "right"}, {"type", "rect"}, {"x", 600}, {"y", 400}, {"width", 100}, {"height", 100},
                     {"parent", "pair"}}));
  api("POST", "/api/designs/" + id + "/changes", {{"client", "test"}, {"ops", ops}});
  for (const char* one : {"words", "picture", "left", "right"})
    eval_until(std::string("document.querySelectorAll('[data-element-id=\"") + one + "\"]').length", "1");
  violations_of("editor");
  ASSERT_TRUE(eval("window.vorelEditor.select(['words']); 1"));
  eval_until("document.getElementById('prop-font-size') !== null", "true");
  violations_of("editor, a text selected");
  ASSERT_TRUE(eval("window.vorelEditor.select(['picture']); 1"));
  eval_until("document.getElementById('prop-fit') !== null", "true");
  violations_of("editor, an image selected");

  // From the keyboard: Tab walks the editor's real controls to the canvas, which shows its
  // focus, and on to the properties.
  auto windows = visible_windows(display->name(), "Vorel");
  ASSERT_FALSE(windows.empty());
  ASSERT_EQ(x_tool(display->name(), {tool_path("xdotool"), "windowfocus", "--sync", windows.front()}).status, 0);
  ASSERT_TRUE(eval("document.activeElement.blur(); window.__tabbed = [];"
                   " document.addEventListener('focusin', (e) => { const n = e.target;"
                   " window.__tabbed.push([n.tagName, n.id, n.getAttribute('role') || '', n.dataset.layerDo || '',"
                   " Boolean(n.closest('.side.right'))]); }, true); 1"));
  bool on_canvas = false;
  for (int press = 0; press < 150 && !on_canvas; ++press) {
    ASSERT_TRUE(pointer({"key", "Tab"}));
    on_canvas = eval("document.activeElement.id").value_or("") == R"("canvas-viewport")";
  }
  ASSERT_TRUE(on_canvas) << eval("JSON.stringify(window.__tabbed)").value_or("");
  EXPECT_NE(eval("getComputedStyle(document.activeElement).outlineStyle").value_or(""), R"("none")");
  ASSERT_TRUE(pointer({"key", "Tab"}));
  ASSERT_TRUE(pointer({"key", "Tab"}));
  const auto tabbed = nlohmann::json::parse(eval("window.__tabbed").value_or("[]"));
  std::set<std::string> layer_buttons;
  bool reached_properties = false;
  for (const auto& stop : tabbed) {
    const std::string tag = stop[0], role = stop[2];
    EXPECT_TRUE(tag == "BUTTON" || tag == "INPUT" || tag == "SELECT" || tag == "TEXTAREA" || tag == "A" ||
                role == "row" || role == "group")
        << stop << " takes the focus but is no control";
    if (!stop[3].get<std::string>().empty()) layer_buttons.insert(stop[3]);
    if (stop[4].get<bool>()) reached_properties = true;
  }
  EXPECT_EQ(layer_buttons, (std::set<std::string>{"hidden", "locked", "rename"})) << tabbed;
  EXPECT_TRUE(reached_properties) << tabbed;

  // The library with a design in each tab.
  const std::string gone = api("POST", "/api/designs", {{"name", "Old flyer"}, {"width", 300}, {"height", 200}})["id"];
  api("DELETE", "/api/designs/" + gone);
  navigate(state.browser, root_url() + "org/local/library");
  eval_until("location.pathname === '/org/local/library' && document.querySelector('#design-list [data-design-id=\"" + id +
             "\"]') !== null", "true");
  violations_of("library, designs");
  ASSERT_TRUE(eval("document.getElementById('tab-trash').click(); 1"));
  eval_until("document.querySelector('[data-trash-id=\"" + gone + "\"]') !== null", "true");
  violations_of("library, trash");

  navigate(state.browser, root_url() + "org/local/settings");
  eval_until("location.pathname === '/org/local/settings' && document.querySelector('main select') !== null", "true");
  violations_of("settings");
}

}  // namespace
}  // namespace vorel::e2e
