#include "render/draw_worker.h"

#include <csignal>
#include <optional>
#include <span>
#include <thread>

#include "platform/limits.h"

namespace vorel::engine_program {

namespace {

std::string took_too_long(const DrawLimits& limits) {
  std::string reason = "it took more than ";
  reason += std::to_string(limits.seconds.count());
  reason += " s";
  return reason;
}

std::string signal_reason(int signal, const DrawLimits& limits) {
  // Which of the two time limits ends a picture first depends on how busy the machine is (on
  // an idle one, processor time; on a loaded one, the engine's deadline): both are the same
  // limit to whoever asked for the picture, and are told in the same words.
  if (signal == platform::processor_time_signal()) return took_too_long(limits);
  const std::string number = " (signal " + std::to_string(signal) + ")";
  // glib ends a process with one of these when an allocation or a thread fails.
  if (signal == SIGABRT || signal == SIGTRAP) return "it stopped itself, as it does when it runs out of memory" + number;
  if (signal == SIGKILL) return "it was killed" + number;
  return "it crashed" + number;
}

}  // namespace

std::chrono::milliseconds draw_budget(const DrawLimits& limits) { return limits.seconds; }

std::chrono::milliseconds draw_deadline(const DrawLimits& limits) {
  return limits.seconds + std::max<std::chrono::milliseconds>(std::chrono::seconds(1), limits.seconds / 10);
}

std::expected<DrawWorker, std::string> DrawWorker::start(const std::filesystem::path& program, const DrawLimits& limits) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = draw_worker_arguments(limits);
  options.streams = platform::ChildStreams::PipesButErrors;
  auto child = platform::Child::spawn(options);
  if (!child) return std::unexpected("Cannot start the drawing worker: " + child.error());
  return DrawWorker(std::move(*child), limits);
}

DrawWorker::~DrawWorker() {
  if (child_.pid() <= 0 || dead_) return;
  // A worker between pictures ends at once when its input ends; one that is still drawing
  // (the engine is going away) is not waited for.
  child_.stdin_pipe.close();
  for (int i = 0; i < 20 && !child_.try_wait(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  child_.kill();
  child_.wait();
}

WorkerFailure DrawWorker::end(const std::string& otherwise) {
  dead_ = true;
  // It may have died of its own accord a moment ago: its status says why, unless the kill
  // below is what ended it.
  auto status = child_.try_wait();
  if (!status) {
    child_.kill();
    status = child_.wait();
    if (status && status->signaled && status->code == SIGKILL) return {WorkerFailure::Kind::Hostile, otherwise};
  }
  if (!status) return {WorkerFailure::Kind::Hostile, otherwise};
  if (status->signaled) return {WorkerFailure::Kind::Hostile, signal_reason(status->code, limits_)};
  if (status->code == kDrawOutOfMemoryExit)
    return {WorkerFailure::Kind::Hostile,
            "it ran out of memory (more than " + std::to_string(limits_.memory_mib) + " MiB)"};
  return {WorkerFailure::Kind::Hostile, "it ended unexpectedly (" + status->text() + ")"};
}

std::expected<DrawAnswer, WorkerFailure> DrawWorker::draw(const DrawRequest& request) {
  if (!alive()) return std::unexpected(WorkerFailure{WorkerFailure::Kind::Unstartable, "the drawing worker is gone"});
  const std::string frame = request_frame(request);
  const auto deadline = std::chrono::steady_clock::now() + draw_deadline(limits_);
  // The request is written while the answer is awaited, so that a worker that stops reading
  // is caught by the deadline too: killing it ends the write.
  std::expected<void, std::string> sent;
  std::thread writer([&] { sent = child_.stdin_pipe.write_all(std::as_bytes(std::span(frame))); });
  auto answer_frame = read_frame(child_.stdout_pipe, kMaxAnswerFrame, deadline);
  std::optional<WorkerFailure> failure;
  if (!answer_frame && std::chrono::steady_clock::now() >= deadline)
    failure = end(took_too_long(limits_));
  else if (!answer_frame)
    failure = end("its answer could not be read: " + answer_frame.error());
  else if (!*answer_frame)
    failure = end("it ended without an answer");
  writer.join();
  if (failure) return std::unexpected(*failure);
  if (!sent) return std::unexpected(end("it stopped reading (" + sent.error() + ")"));
  auto answer = read_answer(**answer_frame);
  if (!answer) return std::unexpected(end(answer.error()));
  return std::move(*answer);
}

}  // namespace vorel::engine_program
