// The page's messages to the shell, parsed strictly, and the shell's messages to the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_uri.h"
#include "shell/page/downloads.h"
#include "shell/page/page_message_handler.h"
#include "shell/page/page_messages.h"
#include "shell/window/folder_path.h"
#include "test_support.h"

namespace vorel::shell {
namespace {

TEST(PageMessages, FolderRequests) {
  EXPECT_EQ(parse_pick_in(R"({"t":"choose-folder","id":7})"), (PickIn{7, "", std::nullopt}));
  EXPECT_EQ(parse_pick_in(R"({"t":"choose-folder","id":4294967295,"prompt":"Pick","start":"/tmp","x":[1]})"),
            (PickIn{4294967295u, "Pick", "/tmp"}));
  EXPECT_EQ(parse_pick_in(R"( {"id":0,"t":"choose-folder"} )"), (PickIn{0, "", std::nullopt}));
  const char* invalid[] = {
      R"({"t":"choose-folder"})",                     // no id
      R"({"id":7})",                                  // no tag
      R"({"t":"choose-folder","id":7,"id":8})",       // id twice
      R"({"t":"choose-folder","t":"choose-folder","id":7})",
      R"({"t":"choose-folder","id":-1})",
      R"({"t":"choose-folder","id":4294967296})",
      R"({"t":"choose-folder","id":7.0})",
      R"({"t":"choose-folder","id":"7"})",
      R"({"t":"choose-folder","id":7,"prompt":3})",
      R"({"t":"choose-folder","id":7,"start":null})",
      R"({"t":"Choose-Folder","id":7})",
      R"({"t":"choose-folder","id":7)",               // not JSON
      R"([{"t":"choose-folder","id":7}])",
      R"({"t":"choose-folder","id":7} x)",
      "",
  };
  for (const char* text : invalid) EXPECT_EQ(parse_pick_in(text), std::nullopt) << text;
}

TEST(PageMessages, UpdateDecisions) {
  const std::pair<const char*, UiIn> valid[] = {
      {R"({"t":"hello"})", UiIn::Hello},   {R"({"t":"update"})", UiIn::Update},
      {R"({"t":"restart"})", UiIn::Restart}, {R"({"t":"later"})", UiIn::Later},
      {R"({"t":"idle"})", UiIn::Idle},     {R"({"t":"busy"})", UiIn::Busy},
      {R"({"t":"check"})", UiIn::Check},   {R"({"t":"hello","extra":1})", UiIn::Hello},
      {R"({"t":"hello","id":1,"id":2})", UiIn::Hello},  // only its own members count
  };
  for (const auto& [text, decision] : valid) EXPECT_EQ(parse_ui_in(text), decision) << text;
  EXPECT_EQ(static_cast<int>(UiIn::Check), 6);
  const char* invalid[] = {R"({"t":"Hello"})", R"({"t":"hello","t":"busy"})", R"({"t":7})",
                           R"({"t":"choose-folder","id":1})", R"("hello")", "{"};
  for (const char* text : invalid) EXPECT_EQ(parse_ui_in(text), std::nullopt) << text;
}

TEST(PageMessages, ShowDownloadsRequests) {
  for (const char* text : {R"({"t":"show-downloads"})", R"( {"x":[1],"t":"show-downloads"} )"})
    EXPECT_TRUE(is_show_downloads(text)) << text;
  const std::string with_nul = std::string(R"({"t":"show-downloads)") + '\0' + R"("})";
  const char* invalid[] = {R"({"t":"Show-Downloads"})", R"({"t":"show-downloads","t":"show-downloads"})",
                           R"({"t":["show-downloads"]})", R"(["show-downloads"])", R"({"t":"show-downloads")",
                           "{\"t\":\"show-downloads\xff\"}", ""};
  for (const char* text : invalid) EXPECT_FALSE(is_show_downloads(text)) << text;
  EXPECT_FALSE(is_show_downloads(with_nul));
  // Deep nesting is refused before a tree is built, not by running out of stack.
  EXPECT_FALSE(is_show_downloads(R"({"t":"show-downloads","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}"));
}

// Only the engine's own pages may open a folder on this computer.
TEST(PageMessages, OnlyTheEnginesPagesMayShowTheDownloadsFolder) {
  auto port = std::make_shared<EnginePortCell>(4321);
  int shown = 0;
  PageMessageHandler handler(EventSender{}, port, nullptr, std::nullopt, [&] { ++shown; });
  const char* message = R"({"t":"show-downloads"})";
  for (const char* stranger : {"https://example.com/", "http://127.0.0.1:4322/", "http://127.0.0.2:4321/",
                               "http://127.0.0.1:43210/", "blob:https://example.com/x", "file:///home/ann/x.html",
                               "data:text/html,x", ""})
    handler.handle_page_message(stranger, message);
  EXPECT_EQ(shown, 0);
  handler.handle_page_message("http://127.0.0.1:4321/?design=d1", message);
  handler.handle_page_message("http://localhost:4321/", message);
  handler.handle_page_message("http://127.0.0.1:4321/", R"({"t":"show-downloads","t":"hello"})");
  EXPECT_EQ(shown, 2);
}

TEST(FileUri, EncodesEachNameOfAnAbsolutePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "file:///"},
      {"/home/ann/Downloads", "file:///home/ann/Downloads"},
      {"/home/ann/My Files #1?/100%", "file:///home/ann/My%20Files%20%231%3F/100%25"},
      {"/home/ann//T\u1ea3i v\u1ec1/", "file:///home/ann/T%E1%BA%A3i%20v%E1%BB%81/"},
      {"/tmp/\xff\x01", "file:///tmp/%FF%01"},  // not UTF-8: the bytes as they are
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(platform::file_uri(path).value_or("!"), uri) << path;
  EXPECT_FALSE(platform::file_uri(""));
  EXPECT_FALSE(platform::file_uri("Downloads"));
  EXPECT_FALSE(platform::file_uri(std::string("/tmp/a\0b", 8)));
}

// The folder shown is the one downloads are saved in: the XDG one, else ~/Downloads, else
// the data folder.
TEST(DownloadFolder, IsShownWhereDownloadsGo) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path().c_str());
  test::ScopedEnv config_env("XDG_CONFIG_HOME", (home / "config").c_str());
  const auto data = home / "data dir";
  std::vector<std::string> opened;
  auto record = [&](const std::string& uri) { opened.push_back(uri); };
  show_download_folder(data, record);
  std::filesystem::create_directories(home / "Downloads");
  show_download_folder(data, record);
  std::filesystem::create_directories(home / "config");
  std::filesystem::create_directories(home / "T\u1ea3i xu\u1ed1ng");
  test::write_text(home / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/T\u1ea3i xu\u1ed1ng\"\n");
  show_download_folder(data, record);
  const std::string base = platform::file_uri(home.path()).value();
  EXPECT_EQ(opened, (std::vector<std::string>{base + "/data%20dir", base + "/Downloads",
                                              base + "/T%E1%BA%A3i%20xu%E1%BB%91ng"}));
}

TEST(PageMessages, AnswersAreCompactJsonInTheirOrder) {
  EXPECT_EQ(folder_answer_json(7, "/home/ann/My \"Pics\""), R"({"t":"folder","id":7,"path":"/home/ann/My \"Pics\""})");
  EXPECT_EQ(folder_answer_json(8, std::nullopt), R"({"t":"folder","id":8,"path":null})");
  const std::pair<UiOut, const char*> states[] = {
      {ui_out::Available{"0.1.6"}, R"({"t":"available","version":"0.1.6"})"},
      {ui_out::Ready{"0.1.6"}, R"({"t":"ready","version":"0.1.6"})"},
      {ui_out::Critical{"0.1.6", 60}, R"({"t":"critical","version":"0.1.6","seconds":60})"},
      {ui_out::Updating{}, R"({"t":"updating"})"},
      {ui_out::Updated{"0.1.6"}, R"({"t":"updated","version":"0.1.6"})"},
      {ui_out::Move{"0.1.6"}, R"({"t":"move","version":"0.1.6"})"},
      {ui_out::Manual{"0.1.6", "https://x.example/d"}, R"({"t":"manual","version":"0.1.6","url":"https://x.example/d"})"},
      {ui_out::WebReady{"3"}, R"({"t":"web-ready","version":"3"})"},
      {ui_out::Downloading{"0.1.6"}, R"({"t":"downloading","version":"0.1.6"})"},
      {ui_out::UpToDate{}, R"({"t":"up-to-date"})"},
      {ui_out::Failed{"disk full\n"}, R"({"t":"failed","error":"disk full\n"})"},
      {ui_out::Clear{}, R"({"t":"clear"})"},
  };
  for (const auto& [state, json] : states) EXPECT_EQ(ui_out_json(state), json);
}

TEST(PageMessages, DeliveryScripts) {
  EXPECT_EQ(folder_answer_script(R"({"t":"folder","id":1,"path":null})"),
            "(function(m){window.dispatchEvent(new CustomEvent('vorel-shell',{detail:m}));})("
            R"({"t":"folder","id":1,"path":null})"
            ");");
  EXPECT_EQ(update_state_script(R"({"t":"updating"})"),
            "(function(m){window.__vorelShellLast=m;window.dispatchEvent(new CustomEvent('vorel-shell',{detail:m}));})("
            R"({"t":"updating"})"
            ");");
}

TEST(FolderPath, TidiesTrailingSeparatorsButKeepsRoots) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/home/ann/Pictures", "/home/ann/Pictures"},
      {"/home/ann/Pictures/", "/home/ann/Pictures"},
      {"/home/ann/Pictures//\r\n", "/home/ann/Pictures"},
      {"/", "/"},
      {"//", "/"},
      {"C:\\", "C:\\"},
      {"C:\\Users\\ann\\", "C:\\Users\\ann"},
      {"C:/", "C:/"},
      {"/a\n/", "/a\n"},  // only the end of the text is tidied
      {"\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(tidy_folder_path(path), expected) << path;
}

}  // namespace
}  // namespace vorel::shell
