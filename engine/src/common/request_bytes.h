// How many bytes the request being served went through, so that the server can give freed
// memory back after a large one (server/routes.cpp). The store counts the design files it
// reads and writes; the server adds the request's body and its answer. A request is served
// on one thread from its start to its answer: the count is the thread's own.
#pragma once

#include <cstddef>
#include <utility>

namespace vorel::engine_program {

inline thread_local std::size_t request_bytes = 0;

inline void note_request_bytes(std::size_t bytes) { request_bytes += bytes; }

// The count so far; the next request starts from 0.
inline std::size_t take_request_bytes() { return std::exchange(request_bytes, 0); }

}  // namespace vorel::engine_program
