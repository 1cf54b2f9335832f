// How long the engine stays once its standard input has ended: for as long as another
// process still uses it.
//
// Every process that uses the engine of a data folder (the desktop shell, each MCP bridge)
// holds a shared lock on `engine.users` in that folder while it does. The end of our input
// only means that our starter has gone or let go; the engine goes when it can lock that file
// exclusively, which means nobody uses it any more. It keeps that lock until the process
// ends, so a newcomer's shared lock waits until this engine is really gone and then starts
// or adopts a fresh one. An engine that settings.json no longer names was replaced (by the
// shell's watchdog or an update): its users have moved to the new one, so it goes as well.
#pragma once

#include <cstdint>
#include <filesystem>

namespace vorel::engine_program {

// Blocks until the engine should go. Returns at once when settings.json does not name
// `port` (the starter never recorded this engine, or it was replaced already) or when the
// users file cannot be locked (nothing can be known about users: go, as engines always did).
// Otherwise returns once nobody else holds the file, then holding its exclusive lock until
// the process ends, or once settings.json names another port.
void wait_until_unused(const std::filesystem::path& data_dir, std::uint16_t port);

}  // namespace vorel::engine_program
