/*
 * Restricts a process from within and then turns it into the program to be tested. runRestricted
 * starts the test binary again as the "restricted" child, with the restrictions, "--" and the
 * program as its words; the child applies them in order and calls execv, which keeps them in
 * force. Refused system calls are done with seccomp filters, the rest with resource limits, the
 * umask and a mount namespace. The calling test process itself stays unrestricted.
 */
#include "testing/restrictions.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>

namespace korva::testing {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArchitecture = 0;  // no filter is set elsewhere
#endif

// Byte offset of argument n in seccomp_data, whose arguments start at 16 and take 8 bytes each:
// argument(2) is 32.
constexpr std::uint32_t argument(int n) {
  return static_cast<std::uint32_t>(offsetof(struct seccomp_data, args) + n * sizeof(std::uint64_t));
}

// A filter that fails the listed system calls with `error`, or those of them whose
// argument `flagArgument` has a bit of `flags` set (flags 0: every call). Calls of
// another architecture are let through.
struct Refusal {
  long call;
  int flagArgument;
  std::uint32_t flags;
};

bool refuseCalls(const std::vector<Refusal>& refusals, int error) {
  if (kArchitecture == 0) return false;
  // The architecture is checked first because call numbers mean different calls on different ones;
  // a match jumps over the ALLOW.
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  for (const Refusal& r : refusals) {
    // Loaded anew for each refusal, since the accumulator may hold an argument from the one
    // before.
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    if (r.flags == 0) {
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(r.call), 0, 1));
    } else {
      // Another call skips three instructions: the argument's load, its test and the refusal. The
      // counts must change with the code between.
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(r.call), 0, 3));
      // The argument's low half, on the little-endian hosts named above.
      code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(r.flagArgument)));
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, r.flags, 0, 1));
    }
    // The errno sits in the low 16 bits of the filter's answer: EPERM, 1, gives SECCOMP_RET_ERRNO
    // | 1.
    const std::uint32_t refused = SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
    code.push_back(BPF_STMT(BPF_RET | BPF_K, refused));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};
  // Without no_new_privs an unprivileged process may not install a filter, so it is set first.
  // Filters cannot be removed and add up, so both kinds of refusal can be taken together.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// JSET matches if any bit is set, and O_TMPFILE includes O_DIRECTORY: testing the whole of it
// would also refuse plain opens of directories.
constexpr std::uint32_t kUnnamedFileFlag = 020000000;  // __O_TMPFILE, without O_DIRECTORY
static_assert((O_TMPFILE & kUnnamedFileFlag) == kUnnamedFileFlag);

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Takes the restriction at args[*at], moving past its words.
bool take(const std::vector<std::string>& args, std::size_t* at) {
  const std::string& restriction = args[*at];
  if (restriction == "no-unnamed-files") return withoutUnnamedFiles();
  if (restriction == "no-mode-changes") return withoutModeChanges();
  if (startsWith(restriction, "file-size=")) return withFileSizeLimit(std::stoull(restriction.substr(10)));
  if (startsWith(restriction, "umask=")) {
    ::umask(static_cast<mode_t>(std::stoul(restriction.substr(6), nullptr, 8)));
    return true;
  }
  // Leaves *at on TARGET, and the caller's loop then steps past it. A "bind" without two more
  // words falls through to false.
  if (restriction == "bind" && *at + 2 < args.size()) {
    *at += 2;
    return withBindMount(args[*at - 1], args[*at]);
  }
  return false;
}

}  // namespace

bool withoutUnnamedFiles() {
  // The flags are argument 2 of openat but argument 1 of open, which some architectures do not
  // have.
  std::vector<Refusal> refusals = {{SYS_openat, 2, kUnnamedFileFlag}};
#ifdef SYS_open
  refusals.push_back({SYS_open, 1, kUnnamedFileFlag});
#endif
  return refuseCalls(refusals, EOPNOTSUPP);
}

bool withoutModeChanges() {
  std::vector<Refusal> refusals = {{SYS_fchmod, 0, 0}, {SYS_fchmodat, 0, 0}, {SYS_fchown, 0, 0}, {SYS_fchownat, 0, 0}};
#ifdef SYS_chmod
  refusals.insert(refusals.end(), {{SYS_chmod, 0, 0}, {SYS_chown, 0, 0}, {SYS_lchown, 0, 0}});
#endif
#ifdef SYS_fchmodat2
  refusals.push_back({SYS_fchmodat2, 0, 0});
#endif
  return refuseCalls(refusals, EPERM);
}

bool withFileSizeLimit(std::uint64_t bytes) {
  // The hard limit is lowered too, so that an unprivileged program cannot raise the soft one
  // again.
  const rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool withBindMount(const std::string& source, const std::string& target) {
  // Private first, so that nothing of this namespace reaches the machine's own.
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// The process of `runRestricted`: its restrictions up to "--", then the program.
KORVA_CHILD_MAIN(restricted) {
  std::size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) {
    // Copied before take() moves i, so that a failed bind is reported as "bind" and not as its
    // target.
    const std::string restriction = args[i];
    if (!take(args, &i)) {
      std::fprintf(stderr, "restriction unavailable here: %s\n", restriction.c_str());
      return kRestrictionUnavailable;
    }
  }
  // Relies on the "--" that runRestricted puts in; the first one ends the restrictions, so the
  // program may have its own.
  std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // execv discards stdio buffers that are not yet written.
  std::fflush(nullptr);
  ::execv(argv[0], argv.data());
  // Reached only if execv failed; 127 is the shell's status for a command not found.
  std::perror("execv");
  return 127;
}

ProgramResult runRestricted(const std::vector<std::string>& restrictions, const std::vector<std::string>& argv,
                            const std::string& cwd) {
  std::vector<std::string> words = {testBinary(), childFlag(), "restricted"};
  words.insert(words.end(), restrictions.begin(), restrictions.end());
  words.push_back("--");
  words.insert(words.end(), argv.begin(), argv.end());
  return runProgram(words, cwd);
}

}  // namespace korva::testing
