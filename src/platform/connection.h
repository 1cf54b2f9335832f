// Connections of this process that a library accepted and holds: finding one, and telling
// whether its peer still waits.
#pragma once

#include <cstdint>

namespace vorel::platform {

// The descriptor of this process's connection on 127.0.0.1 between its own port
// `local_port` and the peer's `peer_port` (a connection accepted on the loopback
// listener), or -1 when it has none. For servers whose library does not hand the socket of
// a request to its handler; the descriptor stays the connection's for as long as the
// library keeps it open, which it does while the handler runs.
int find_loopback_connection(uint16_t local_port, uint16_t peer_port);

// True when the peer of a connected socket has closed or reset it, or shut its sending
// side: it will send nothing more, and an HTTP client that did so awaits no answer. Bytes
// it sent ahead (a pipelined request) do not count. Never blocks, never reads.
bool peer_has_left(int fd);

}  // namespace vorel::platform
