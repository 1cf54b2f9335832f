// Registration of the vorel:// scheme for the current user: a desktop entry for
// x-scheme-handler/vorel naming the running executable, made the default with xdg-mime.
#pragma once

namespace vorel::shell {

// Checks first and writes only when the registration is missing or names another
// executable. Failures are ignored: the shell runs without the scheme registered.
void register_url_protocol();

}  // namespace vorel::shell
