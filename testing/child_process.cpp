#include "testing/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "platform/platform.hpp"
#include "platform/share_markers.hpp"

namespace korva::testing {

namespace {

constexpr const char* kChildFlag = "--korva-child";

std::map<std::string, ChildMain>& registry() {
  static std::map<std::string, ChildMain> entries;
  return entries;
}

const char* openErrorName(OpenError e) {
  switch (e) {
    case OpenError::none: return "none";
    case OpenError::notFound: return "notFound";
    case OpenError::sharingConflict: return "sharingConflict";
    case OpenError::accessDenied: return "accessDenied";
    case OpenError::noHandle: return "noHandle";
    case OpenError::busy: return "busy";
    case OpenError::notRegular: return "notRegular";
    case OpenError::locksNotSupported: return "locksNotSupported";
    case OpenError::other: return "other";
  }
  return "other";
}

// The helper: one command per line on standard input, one reply line each.
int helperMain(const std::vector<std::string>&) {
  Platform& os = systemPlatform();
  std::FILE* file = nullptr;
  char line[4096];
  while (std::fgets(line, sizeof line, stdin)) {
    line[std::strcspn(line, "\n")] = 0;
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string reply = "ok";
    if (verb == "open") {
      std::string mode, path;
      unsigned sharing = 0;
      in >> mode >> sharing;
      std::getline(in >> std::ws, path);
      OpenError error = OpenError::none;
      const auto disposition = mode[0] == 'r' ? OpenDisposition::openExisting
                                              : OpenDisposition::createOrTruncate;
      if (file) os.close(file);
      file = os.openShared(path.c_str(), mode.c_str(), static_cast<std::uint16_t>(sharing),
                           disposition, &error);
      if (file) std::setvbuf(file, nullptr, _IONBF, 0);
      else reply = openErrorName(error);
    } else if (verb == "lock" || verb == "unlock") {
      std::uint64_t offset = 0, length = 0;
      std::string kind;
      in >> offset >> length >> kind;
      const LockKind lockKind = kind == "shared" ? LockKind::shared : LockKind::exclusive;
      const bool done =
          file && (verb == "lock" ? os.lockRegion(file, offset, length, lockKind) == LockResult::granted
                                  : os.unlockRegion(file, offset, length));
      reply = done ? "ok" : "refused";
    } else if (verb == "update") {
      reply = file && os.lockRegion(file, kUpdateLockOffset, 1, LockKind::exclusive) == LockResult::granted
                  ? "ok"
                  : "refused";
    } else if (verb == "close") {
      if (file) os.close(file);
      file = nullptr;
    } else if (verb == "quit") {
      break;
    } else {
      reply = "unknown";
    }
    std::printf("%s\n", reply.c_str());
    std::fflush(stdout);
  }
  if (file) os.close(file);
  return 0;
}

ChildRegistration helperRegistration("helper", helperMain);

std::string selfPath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) std::abort();
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string testBinary() { return selfPath(); }

const char* childFlag() { return kChildFlag; }

ChildRegistration::ChildRegistration(const char* name, ChildMain main) { registry()[name] = main; }

pid_t spawnChild(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> words = {selfPath(), kChildFlag, name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(words);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int waitChild(pid_t pid, int seconds) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > giveUp) {
      ::kill(pid, SIGKILL);
      waitChild(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool dispatchChild(int argc, char** argv, int* status) {
  if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return false;
  auto it = registry().find(argv[2]);
  if (it == registry().end()) {
    *status = 127;
    return true;
  }
  std::vector<std::string> args(argv + 3, argv + argc);
  *status = it->second(args);
  return true;
}

ProgramResult runProgram(const std::vector<std::string>& command, const std::string& cwd,
                         bool asUnprivileged) {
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
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (asUnprivileged && ::geteuid() == 0) {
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
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  result.status = waitChild(pid);
  return result;
}

HelperProcess::HelperProcess() {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
  std::vector<std::string> words = {selfPath(), kChildFlag, "helper"};
  std::vector<char*> argv = argvOf(words);
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(down[0], 0);
    ::dup2(up[1], 1);
    for (int fd : {down[0], down[1], up[0], up[1]}) ::close(fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(down[0]);
  ::close(up[1]);
  toChild_ = down[1];
  fromChild_ = up[0];
}

HelperProcess::~HelperProcess() {
  command("quit");
  ::close(toChild_);
  ::close(fromChild_);
  waitChild(pid_);
}

std::string HelperProcess::command(const std::string& line) {
  const std::string sent = line + "\n";
  if (::write(toChild_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return "dead";
  std::string reply;
  char c;
  while (::read(fromChild_, &c, 1) == 1) {
    if (c == '\n') return reply;
    reply += c;
  }
  return reply.empty() ? "dead" : reply;
}

std::string HelperProcess::open(const std::string& path, const std::string& mode, std::uint16_t sharing) {
  return command("open " + mode + " " + std::to_string(sharing) + " " + path);
}

bool HelperProcess::lock(std::uint64_t offset, std::uint64_t length, LockKind kind) {
  return command("lock " + std::to_string(offset) + " " + std::to_string(length) +
                 (kind == LockKind::shared ? " shared" : "")) == "ok";
}

bool HelperProcess::unlock(std::uint64_t offset, std::uint64_t length) {
  return command("unlock " + std::to_string(offset) + " " + std::to_string(length)) == "ok";
}

bool HelperProcess::takeUpdateLock() { return command("update") == "ok"; }

void HelperProcess::close() { command("close"); }

}  // namespace korva::testing
