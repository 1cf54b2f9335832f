// A message for the user with an OK button, captioned "Vorel".
#pragma once

#include <string_view>

namespace vorel::platform {

// Writes the text to standard error, then shows it in a dialog when a dialog presenter is
// installed (the desktop module installs one) and returns when the user closed it.
void message_box(std::string_view text, bool error);

// The desktop module hands in its dialog; nullptr removes it.
using MessagePresenter = void (*)(std::string_view text, bool error);
void set_message_presenter(MessagePresenter presenter);

}  // namespace vorel::platform
