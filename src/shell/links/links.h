// Links and instance: the vorel:// deep links (which are valid, and which engine page each
// one opens) and the scheme's registration with the desktop, so that a link the user opens
// anywhere comes to this executable (and from there to the copy already running).
// Owns: the desktop entry vorel-url-handler.desktop in the user's applications folder and
// the scheme's default handler.
// Thread: any. The link rules are plain text functions, used by the start-up's argument
// scan, the loop and the hand-over server's thread; the registration runs on a thread of
// its own at start-up, since it waits for xdg-mime.
// Exposes all of it, below.
#pragma once

#include "shell/links/deep_link.h"     // is_valid_link, page_url
#include "shell/links/url_protocol.h"  // register_url_protocol
