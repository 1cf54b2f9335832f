// The drawing worker: the engine program started as `vorel-engine --draw-worker <memory MiB>
// <seconds>`, a process of its own that reads drawing requests on standard input and
// answers each on standard output (draw_frames.h), one at a time, until its input ends.
//
// Every image of a design is decoded here, never in the engine: a picture that crashes the
// decoder or exhausts a limit ends this process, and the engine answers that one request
// with the reason and starts another worker (draw_worker.h). The worker limits itself at its
// start: at most the given address space (not in sanitizer builds, whose shadow memory
// alone is terabytes of it), and at most the given processor time for each picture.
#pragma once

#include <cstdint>
#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/draw_frames.h"

namespace vorel::engine_program {

inline constexpr std::string_view kDrawWorkerSwitch = "--draw-worker";

// What a worker may take. The engine's settings VOREL_DRAW_MEMORY_MIB and VOREL_DRAW_SECONDS.
struct DrawLimits {
  std::uint64_t memory_mib = 2048;   // address space of the whole worker
  std::chrono::seconds seconds{30};  // wall-clock and processor time of one picture
};
inline constexpr std::uint64_t kMinDrawMemoryMib = 64, kMaxDrawMemoryMib = 1u << 20;
inline constexpr std::int64_t kMaxDrawSeconds = 3600;

// A worker that runs out of memory where a C++ allocation fails ends with this status.
inline constexpr int kDrawOutOfMemoryExit = 3;

// The arguments after the program that start a worker with these limits, and back.
std::vector<std::string> draw_worker_arguments(const DrawLimits& limits);
std::expected<DrawLimits, std::string> draw_limits_from(std::span<const std::string_view> arguments);

// One request drawn, in this process.
DrawAnswer draw(const DrawRequest& request);

// The worker's life: limits, then requests until the input ends. Its exit status: 0 at the
// end of input, 2 for arguments or a stream it cannot read.
int serve_drawing(std::span<const std::string_view> arguments);

}  // namespace vorel::engine_program
