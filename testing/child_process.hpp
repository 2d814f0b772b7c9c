// Second processes for tests: the test binary itself, re-executed with a flag.
//
// A child entry is registered by name with KORVA_CHILD_MAIN and started with
// `spawnChild`; it runs with its own arguments and its exit status is the result.
// `HelperProcess` is a child that holds opens and locks until told over a pipe.
#pragma once

#include <sys/types.h>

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

// Starts the registered child `name` with `args`; returns its pid.
pid_t spawnChild(const std::string& name, const std::vector<std::string>& args = {});

// Waits for a child; its exit status, or -1 when it did not exit normally.
int waitChild(pid_t pid);

// The same, but a child still running after `seconds` is killed, and then gives -1.
int waitChild(pid_t pid, int seconds);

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

// Runs `argv` in `cwd`, with standard input empty. `asUnprivileged` drops to the
// user nobody first when the tests run as root, so that file permissions hold.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                         bool asUnprivileged = false);

// A second process that opens and locks on command and holds what it has until
// told to let go or until it ends.
class HelperProcess {
 public:
  HelperProcess();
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

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

}  // namespace korva::testing
