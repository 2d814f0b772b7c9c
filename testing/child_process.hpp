// Second processes for tests: the test binary itself, re-executed with a flag.
//
// A child entry is registered by name with KORVA_CHILD_MAIN and started with
// `spawnChild`; it runs with its own arguments and its exit status is the result.
// `HelperProcess` is a child that holds opens and locks until told over a pipe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace korva::testing {

using ChildMain = int (*)(const std::vector<std::string>& args);

struct ChildRegistration {
  ChildRegistration(const char* name, ChildMain main);
};

#define KORVA_CHILD_MAIN(name)                                                          \
  static int name##ChildMain(const std::vector<std::string>& args);                    \
  static ::korva::testing::ChildRegistration name##ChildRegistration(#name, name##ChildMain); \
  static int name##ChildMain([[maybe_unused]] const std::vector<std::string>& args)

// A started child: its pid on Linux, its process handle on Windows.
using ChildId = std::intptr_t;

// Starts the registered child `name` with `args`.
ChildId spawnChild(const std::string& name, const std::vector<std::string>& args = {});

// Waits for a child; its exit status, or -1 when it did not exit normally.
int waitChild(ChildId child);

// The same, but a child still running after `seconds` is killed, and then gives -1.
int waitChild(ChildId child, int seconds);

// Ends a child from outside: on Linux with `signal` (SIGTERM, SIGKILL, ...); on
// Windows, which has no signals, as TerminateProcess ends it.
void endChild(ChildId child, int signal);

// Ends this process at once, as a crash would: its parent's `waitChild` gives -1.
[[noreturn]] void dieNow();

// Called first by the test binary's main: runs a child entry when the command line
// asks for one and returns true, with the entry's status in `*status`.
bool dispatchChild(int argc, char** argv, int* status);

// The path of the running test binary, for `runProgram` of one of its child entries:
// runProgram({testBinary(), childFlag(), "name", args...}, cwd).
std::string testBinary();
const char* childFlag();

// The result of running a program to its end.
struct ProgramResult {
  int status = -1;     // exit status, -1 when it did not exit normally
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `argv` in `cwd`, with standard input empty, or read from the file `input`
// names. `asUnprivileged` drops to the user nobody first when the tests run as root,
// so that file permissions hold (Linux only: a test that needs it is left out on
// Windows).
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                         bool asUnprivileged = false, const std::string& input = "");

// From here on this process can open no new file, not even an anonymous one: the
// limit of its descriptors is 0 (those it has stay open). Linux only.
void forbidNewFiles();

// A program of the Windows build run under Wine, as the words that start it, for
// tests of Linux and Windows nodes side by side: `relative` to the build directory
// that KORVA_WINDOWS_BUILD names, run by the Wine that KORVA_WINE names. Empty when
// the environment does not name both.
std::vector<std::string> windowsProgram(const std::string& relative);

// The Windows test binary under Wine, as a `HelperProcess` launcher.
std::vector<std::string> windowsNode();

// The name of an open failure, as the helper replies it ("sharingConflict", ...).
const char* openErrorName(OpenError e);

// A second process that opens and locks on command and holds what it has until
// told to let go or until it ends. By default the test binary itself; `launcher`
// names another program that runs the same helper, such as the Windows test binary
// under Wine: {wine, korva_tests.exe}.
class HelperProcess {
 public:
  HelperProcess();
  explicit HelperProcess(const std::vector<std::string>& launcher);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Opens with a single attempt; "ok", or the reason it failed ("sharingConflict", ...).
  std::string open(const std::string& path, const std::string& mode, std::uint16_t sharing);
  bool lock(std::uint64_t offset, std::uint64_t length, LockKind kind = LockKind::exclusive);
  bool unlock(std::uint64_t offset, std::uint64_t length);
  bool takeUpdateLock();  // the update lock of the open file
  void close();           // closes the open file, dropping its locks

  // Sends one command line and returns the reply line.
  std::string command(const std::string& line);
  // The two halves of `command`, for a command whose reply comes only once the
  // test has done something more: "waitlock OFFSET LENGTH" polls for a lock every
  // 10 ms, replies "waiting" after the first refusal and "ok" once it is granted
  // (or "refused" after 5 s).
  //
  // Loops on a thread of the helper, which answers other commands meanwhile:
  // "openloop MODE SHARING PATH" opens and closes the file over and over, one attempt
  // each; "readloop OFFSET LENGTH HOLDMS" reads a region of the open file over and over
  // under the library's lock rule, holding each read's lock HOLDMS; "stop" ends the
  // loop and replies "DONE REFUSED", the rounds it made and those refused.
  // "write OFFSET LENGTH" locks a region once as the library's writers do and replies
  // "ok" once it got it (then lets go) or "refused". "pauses" replies "BRIEF LONG",
  // the library's pauses in the helper since the last ask: the short ones (a reader
  // giving way, a writer that has claimed) and those of the retry policy, of which
  // the helper sleeps at most 20 ms.
  bool send(const std::string& line);
  std::string reply();

 private:
  ChildId child_ = -1;
  std::intptr_t toChild_ = -1;    // a descriptor on Linux, a handle on Windows
  std::intptr_t fromChild_ = -1;
};

}  // namespace korva::testing
