// The update messages between the update driver and the page. The page's decisions (UiIn)
// reach the driver through its channel; the driver's states (UiOut) reach the page as
// scripts run by the window's event loop. Their JSON form is the shell's business.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace vorel::ota::mod {

// The page's update decisions.
enum class UiIn : uint8_t { Hello = 0, Update = 1, Restart = 2, Later = 3, Idle = 4, Busy = 5, Check = 6 };

// The update states the page is told about.
namespace ui_out {
struct Available { std::string version; };
struct Ready { std::string version; };
struct Critical { std::string version; uint64_t seconds = 0; };
struct Updating {};
struct Updated { std::string version; };
struct Move { std::string version; };
struct Manual { std::string version; std::string url; };
struct WebReady { std::string version; };
struct Downloading { std::string version; };
struct UpToDate {};
struct Failed { std::string error; };
struct Clear {};
}  // namespace ui_out
using UiOut = std::variant<ui_out::Available, ui_out::Ready, ui_out::Critical, ui_out::Updating,
                           ui_out::Updated, ui_out::Move, ui_out::Manual, ui_out::WebReady,
                           ui_out::Downloading, ui_out::UpToDate, ui_out::Failed, ui_out::Clear>;

}  // namespace vorel::ota::mod
