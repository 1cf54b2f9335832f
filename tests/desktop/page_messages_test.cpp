// The page's messages to the shell, parsed strictly, and the shell's messages to the page.
#include <gtest/gtest.h>

#include "shell/page/page_messages.h"
#include "shell/window/folder_path.h"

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
