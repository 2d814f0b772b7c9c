/*
 * Gives the benchmarks their scratch files, child processes and strace counts through plain POSIX
 * calls. A failed directory or file write aborts the benchmark, while runIn returns a status for
 * its caller to judge.
 */
#include "bench/processes.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace korva::bench {

fs::path makeTempDir(const char* what) {
  // mkdtemp overwrites the six X's in place, so the path needs a writable string.
  std::string pattern = (fs::temp_directory_path() / (std::string("korva-bench-") + what + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("bench: mkdtemp");
    std::abort();
  }
  return pattern;
}

void writeBytes(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int runIn(std::vector<std::string> command, const fs::path& workDir, bool quiet) {
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // _exit keeps the child from flushing stdio buffers copied from the parent.
    if (::chdir(workDir.c_str()) != 0) ::_exit(127);
    if (quiet && !std::freopen("/dev/null", "w", stdout)) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void reportReadyAndAwaitStart(int startFd, int resultFd) {
  const char ready = 'r';
  char go;
  // Closing the start pipe makes read return 0, so only a negative result is a failure. The end
  // comes only once every process has closed its copy of the write end.
  if (::write(resultFd, &ready, 1) != 1 || ::read(startFd, &go, 1) < 0) ::_exit(2);
}

std::map<std::string, long> systemCalls(const fs::path& path) {
  std::map<std::string, long> calls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    // The errors column may be blank: "50.00 0.10 2 40 fcntl" gives five words, a sixth comes with
    // errors. Calls stay at w[3] and the name stays last.
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    // % time, seconds, usecs/call, calls, [errors,] syscall
    if (w.size() >= 5 && std::isdigit(static_cast<unsigned char>(w[3][0])) && w.back() != "total")
      calls[w.back()] += std::atol(w[3].c_str());
  }
  return calls;
}

}  // namespace korva::bench
