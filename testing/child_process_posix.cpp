// Second processes on Linux: fork and exec, pipes for the helper's commands.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "testing/child_process.hpp"

namespace korva::testing {

namespace {

// The result points into the strings of `words`, so `words` must stay alive and unchanged until
// execv has run. The null pointer at the end is how execv finds the last argument.
std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string testBinary() {
  char buffer[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) std::abort();
  return std::string(buffer, static_cast<std::size_t>(n));
}

ChildId spawnChild(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> words = {testBinary(), childFlag(), name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(words);
  // Text still buffered here goes out before the child starts, so on a shared stream it comes
  // ahead of the child's own.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int waitChild(ChildId child) {
  int status = 0;
  // A signal that interrupts the wait only repeats it; another error, such as no such child, gives
  // -1.
  while (::waitpid(static_cast<pid_t>(child), &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int waitChild(ChildId child, int seconds) {
  const pid_t pid = static_cast<pid_t>(child);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child still runs. As this comes before the deadline check, a
    // child that has already ended gives its real status even when the time is up.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > giveUp) {
      ::kill(pid, SIGKILL);
      // Collects the killed child so that no zombie is left. Its status is dropped: a timeout
      // gives -1 even if the child exited just before the kill.
      waitChild(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void endChild(ChildId child, int signal) { ::kill(static_cast<pid_t>(child), signal); }

void forbidNewFiles() {
  // The hard limit is 0 as well, so an unprivileged process cannot raise it again.
  const struct rlimit none = {0, 0};
  if (::setrlimit(RLIMIT_NOFILE, &none) != 0) std::abort();
}

void dieNow() {
  std::raise(SIGKILL);
  std::abort();
}

ProgramResult runProgram(const std::vector<std::string>& command, const std::string& cwd,
                         bool asUnprivileged, const std::string& input) {
  std::vector<std::string> words = command;
  std::vector<char*> argv = argvOf(words);
  int out[2], err[2];
  if (::pipe(out) != 0) return {};
  if (::pipe(err) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // With the spare copies gone, descriptors 1 and 2 are the child's only write ends, so their
    // closing gives the parent its end of file.
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    if (in < 0) ::_exit(126);
    ::dup2(in, 0);
    // Comes after the open: a relative `input` is resolved in the parent's directory, but a
    // relative program path in `cwd`. Exit status 126 means this preparation failed, 127 that
    // execv did.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (asUnprivileged && ::geteuid() == 0) {
      // The group goes first, because after setuid the process no longer has the right to change
      // it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ProgramResult result;
  // Both pipes are read as they fill, so that neither side waits on the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup sets `revents` too, though only POLLIN was asked for; the read then returns 0 and
      // the pipe is closed below.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  // Waiting before the pipes are drained could hang, with the child blocked on a full pipe.
  result.status = waitChild(pid);
  return result;
}

HelperProcess::HelperProcess(const std::vector<std::string>& launcher) {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
  std::vector<std::string> words = launcher;
  words.insert(words.end(), {childFlag(), "helper"});
  std::vector<char*> argv = argvOf(words);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(down[0], 0);
    ::dup2(up[1], 1);
    // If the helper kept its copy of `down[1]`, it would never see the end of its own input.
    for (int fd : {down[0], down[1], up[0], up[1]}) ::close(fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  child_ = pid;
  ::close(down[0]);
  ::close(up[1]);
  toChild_ = down[1];
  fromChild_ = up[0];
}

HelperProcess::~HelperProcess() {
  // The helper leaves its loop on "quit" without replying, so this reads until the pipe closes and
  // drops the "dead" it gets.
  command("quit");
  ::close(static_cast<int>(toChild_));
  ::close(static_cast<int>(fromChild_));
  waitChild(child_);
}

bool HelperProcess::send(const std::string& line) {
  const std::string sent = line + "\n";
  return ::write(static_cast<int>(toChild_), sent.data(), sent.size()) == static_cast<ssize_t>(sent.size());
}

std::string HelperProcess::reply() {
  std::string reply;
  char c;
  // Reading single bytes leaves later lines in the pipe: after "waiting" and "ok" are both
  // written, one call returns "waiting" and the next "ok".
  while (::read(static_cast<int>(fromChild_), &c, 1) == 1) {
    if (c == '\n') return reply;
    reply += c;
  }
  return reply.empty() ? "dead" : reply;
}

}  // namespace korva::testing
