// What each menu id does.
#include <gtest/gtest.h>

#include "mcp_install/catalogue.h"
#include "shell/window/menu_commands.h"

namespace vorel::shell {
namespace {

TEST(MenuCommands, TheCommandsTable) {
  using Kind = MenuCommand::Kind;
  EXPECT_EQ(menu_command_for("quit").kind, Kind::Quit);
  EXPECT_EQ(menu_command_for("about").kind, Kind::About);
  EXPECT_EQ(menu_command_for("welcome"), (MenuCommand{Kind::OpenPage, "/org/local/welcome", {}}));
  EXPECT_EQ(menu_command_for("settings"), (MenuCommand{Kind::ShowAndOpenPage, "/org/local/settings", {}}));
  EXPECT_EQ(menu_command_for("join-live"), (MenuCommand{Kind::OpenPage, "/org/local/library?join=1", {}}));
  for (const auto& app : mcp_install::kAiApps)
    EXPECT_EQ(menu_command_for("connect:" + std::string(app.id)), (MenuCommand{Kind::ConnectAiApp, "", std::string(app.id)}));
  for (const char* id : {"", "Quit", "quit ", "connect:", "connect:vscode", "connect:cursor ", "connect:Cursor",
                         "cursor", "join_live"})
    EXPECT_EQ(menu_command_for(id).kind, Kind::None) << id;
}

}  // namespace
}  // namespace vorel::shell
