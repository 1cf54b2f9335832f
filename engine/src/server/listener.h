// Binding the engine's listening socket and ending the engine after its input ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <httplib.h>

namespace vorel::engine_program {

// Binds 127.0.0.1:port (port 0: any free port) and returns the port bound, or the reason
// the system gave.
std::expected<std::uint16_t, std::string> bind_loopback(httplib::Server& server, std::uint16_t port);

// Starts a thread that reads standard input until end of file (or a read error: the
// starter is gone or let go either way), waits until nobody else uses the engine any more
// (wait_until_unused, users.h) and then stops the server. A starter that sees no other user
// kills us 3 seconds after closing our input, so if connections still hold the server after
// a short grace the process ends at once, with status 0.
void stop_at_end_of_input(httplib::Server& server, const std::atomic<bool>& listening_ended,
                          const std::filesystem::path& data_dir, std::uint16_t port);

}  // namespace vorel::engine_program
