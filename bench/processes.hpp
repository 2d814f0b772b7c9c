// What the benchmarks share: scratch directories, files written and read whole, a
// program run as a process of its own, and the counts of system calls that
// `strace -c` writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korva::bench {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory; the caller removes it.
fs::path makeTempDir(const char* what);

// Writes or reads a whole file; a write that fails ends the benchmark.
void writeBytes(const fs::path& path, const void* data, std::size_t size);
std::string readBytes(const fs::path& path);

// Runs `command` in `workDir` and waits for it (standard output to /dev/null when
// `quiet`); its exit status, -1 when it could not run or did not exit.
int runIn(std::vector<std::string> command, const fs::path& workDir, bool quiet = false);

// In a forked process: says it is ready on `resultFd`, then waits for the start, which
// the parent gives by closing its end of the start pipe; ends the process (status 2)
// when either pipe fails.
void reportReadyAndAwaitStart(int startFd, int resultFd);

// The calls of each kind that `strace -c` counted in the summary it wrote to `path`.
std::map<std::string, long> systemCalls(const fs::path& path);

}  // namespace korva::bench
