// Runs a program with every rename refused by the kernel ("Operation not permitted"), so
// that tests can watch a program whose file replacement fails at its last step.
// Usage: deny_rename <program> [args...]
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <vector>

#if defined(__x86_64__)
// System call numbers differ between architectures, so the filter compares this value with each
// call's arch field before it looks at the number.
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "deny_rename knows the system call numbers of x86-64 and AArch64 only"
#endif

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: deny_rename <program> [args...]\n", stderr);
    return 2;
  }
  // AArch64 has no plain rename call, hence the guard.
  const std::vector<unsigned> renames{
#ifdef __NR_rename
      __NR_rename,
#endif
      __NR_renameat, __NR_renameat2};
  // Jump offsets count instructions to skip: a matching architecture skips the first ALLOW and
  // loads the call number, while any other is allowed at once.
  std::vector<sock_filter> filter{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (unsigned nr : renames) {
    // A match falls through to the EPERM return; a mismatch skips it and reaches the next pair or
    // the final ALLOW.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  // Without no_new_privs, an unprivileged process may not install a filter, so it is set first.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("deny_rename: cannot install the filter");
    return 125;
  }
  // The filter survives execv, which returns only on failure and does not search PATH.
  execv(argv[1], argv + 1);
  std::perror("deny_rename: cannot run the program");
  return 127;
}
