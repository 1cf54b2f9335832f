#include "platform/signals.h"

#include <unistd.h>

#include <csignal>

extern char** environ;

namespace vorel::platform {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the handler needs is made before it can run: it may not allocate.
struct CrashExec {
  std::vector<std::string> texts;
  std::vector<char*> argv;
  const std::atomic<bool>* armed = nullptr;
};
CrashExec* crash_exec = nullptr;
void (*crash_step)(int) = nullptr;
volatile sig_atomic_t crashing = 0;

void on_crash(int signal) {
  // A second crash signal on another thread while the first is handled only dies.
  if (!crashing) {
    crashing = 1;
    if (crash_step) crash_step(signal);
  }
  if (crash_exec && crash_exec->armed->load()) {
    sigset_t all;
    sigfillset(&all);
    // The new program must not start with the crash signal blocked.
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    execve(crash_exec->argv[0], crash_exec->argv.data(), environ);
  }
  // Not armed, or the exec failed: die of the signal as if no handler had been there.
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// One handler for every crash signal, installed by whichever of exec_on_crash and
// before_crash comes first; the two only fill in what it does.
void install_crash_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // A stack overflow leaves no stack to run the handler on: this thread gets one of its own.
  alignas(16) static char alternate_stack[64 * 1024];
  stack_t alternate{};
  alternate.ss_sp = alternate_stack;
  alternate.ss_size = sizeof alternate_stack;
  sigaltstack(&alternate, nullptr);
  struct sigaction action{};
  action.sa_handler = on_crash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

void exec_on_crash(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::atomic<bool>& armed) {
  auto* prepared = new CrashExec;  // lives as long as the process
  prepared->texts.push_back(program.native());
  prepared->texts.insert(prepared->texts.end(), args.begin(), args.end());
  for (auto& text : prepared->texts) prepared->argv.push_back(text.data());
  prepared->argv.push_back(nullptr);
  prepared->armed = &armed;
  crash_exec = prepared;
  install_crash_handler();
}

void before_crash(void (*step)(int signal)) {
  crash_step = step;
  install_crash_handler();
}

}  // namespace vorel::platform
