#include "testing/child_process.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/platform.hpp"
#include "platform/program.hpp"
#include "platform/share_markers.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/retry_policy.hpp"
#include "testing/forwarding_platform.hpp"

namespace korva::testing {

namespace {

constexpr const char* kChildFlag = "--korva-child";

std::map<std::string, ChildMain>& registry() {
  static std::map<std::string, ChildMain> entries;
  return entries;
}

// Tries a lock every 10 ms for at most 5 s. After the first refusal it says
// "waiting" at once, so that the test knows the lock was seen held before it lets
// go; then "ok", or "refused" when the time is up.
std::string waitForLock(Platform& os, std::FILE* file, std::uint64_t offset, std::uint64_t length, LockKind kind) {
  for (int refusals = 0; file && refusals < 500; ++refusals) {
    if (os.lockRegion(file, offset, length, kind) == LockResult::granted) return "ok";
    if (refusals == 0) {
      std::printf("waiting\n");
      std::fflush(stdout);
    }
    os.pause(10);
  }
  return "refused";
}

// The words "MODE SHARING PATH" of an open command, and the one attempt they ask for.
struct OpenCommand {
  std::string mode, path;
  unsigned sharing = 0;
  std::FILE* open(Platform& os, OpenError* error) const {
    const auto disposition = mode[0] == 'r' ? OpenDisposition::openExisting : OpenDisposition::createOrTruncate;
    return os.openShared(path.c_str(), mode.c_str(), static_cast<std::uint16_t>(sharing), disposition, error);
  }
};

OpenCommand openCommand(std::istringstream& in) {
  OpenCommand c;
  in >> c.mode >> c.sharing;
  std::getline(in >> std::ws, c.path);
  return c;
}

// Work the helper does on a thread of its own until told to stop, while it goes on
// answering commands: what a node does back to back while the test does its part.
class Loop {
 public:
  ~Loop() { stop(); }

  // Starts `step` over and over, and returns once it has made its first round; a
  // step returns false when its round counts as refused.
  void start(std::function<bool()> step) {
    stop();
    stopping_ = false;
    done_ = refused_ = 0;
    thread_ = std::thread([this, step = std::move(step)] {
      while (!stopping_) {
        if (!step()) ++refused_;
        ++done_;
      }
    });
    while (done_ == 0) std::this_thread::yield();
  }

  // Ends the loop; "DONE REFUSED", the rounds made and those refused.
  std::string stop() {
    if (!thread_.joinable()) return "0 0";
    stopping_ = true;
    thread_.join();
    return std::to_string(done_.load()) + " " + std::to_string(refused_.load());
  }

 private:
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<long> done_{0}, refused_{0};
};

// The platform of the helper's locks that follow the library's rule (lockWithRetry):
// it counts the pauses, short ones (a reader giving way, a writer that has claimed)
// and those of the retry policy, and sleeps at most 20 ms of each, so that a test
// never waits a second for the helper.
struct HelperNodePlatform : ForwardingPlatform {
  std::atomic<long> brief{0}, long_{0};
  void pause(unsigned milliseconds) override {
    ++(milliseconds < kRetryPauseMs ? brief : long_);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 20u)));
  }
};

// The helper: one command per line on standard input, one reply line each.
int helperMain(const std::vector<std::string>&) {
  Platform& os = systemPlatform();
  static HelperNodePlatform node;
  ScopedPlatform nodeScope(node);
  std::FILE* file = nullptr;
  Loop loop;
  char line[4096];
  while (std::fgets(line, sizeof line, stdin)) {
    line[std::strcspn(line, "\r\n")] = 0;
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::string reply = "ok";
    if (verb == "open") {
      const OpenCommand c = openCommand(in);
      OpenError error = OpenError::none;
      loop.stop();
      if (file) os.close(file);
      file = c.open(os, &error);
      if (file) std::setvbuf(file, nullptr, _IONBF, 0);
      else reply = openErrorName(error);
    } else if (verb == "lock" || verb == "unlock" || verb == "waitlock") {
      std::uint64_t offset = 0, length = 0;
      std::string kind;
      in >> offset >> length >> kind;
      const LockKind lockKind = kind == "shared" ? LockKind::shared : LockKind::exclusive;
      if (verb == "waitlock") {
        reply = waitForLock(os, file, offset, length, lockKind);
      } else {
        const bool done =
            file && (verb == "lock" ? os.lockRegion(file, offset, length, lockKind) == LockResult::granted
                                    : os.unlockRegion(file, offset, length));
        reply = done ? "ok" : "refused";
      }
    } else if (verb == "update") {
      reply = file && os.lockRegion(file, kUpdateLockOffset, 1, LockKind::exclusive) == LockResult::granted
                  ? "ok"
                  : "refused";
    } else if (verb == "openloop") {
      // Opens and closes the file over and over, one attempt each: refused when the
      // open is. "openloop MODE SHARING PATH".
      loop.start([&os, c = openCommand(in)] {
        OpenError error = OpenError::none;
        std::FILE* f = c.open(os, &error);
        if (f) os.close(f);
        return f != nullptr;
      });
    } else if (verb == "readloop" || verb == "write") {
      // The library's lock rule on the open file: "readloop OFFSET LENGTH HOLDMS" reads
      // the region over and over, holding each read's lock HOLDMS; "write OFFSET LENGTH"
      // locks it as a writer does, once, and replies when it got it or gave up.
      std::uint64_t offset = 0, length = 0;
      unsigned holdMs = 0;
      in >> offset >> length >> holdMs;
      if (!file) {
        reply = "refused";
      } else if (verb == "write") {
        const RegionLock lock = lockWithRetry(file, offset, length, LockKind::exclusive);
        if (lock.result == LockResult::granted) releaseRegion(file, offset, length, lock);
        else reply = "refused";
      } else {
        loop.start([file, offset, length, holdMs] {
          const RegionLock lock = lockWithRetry(file, offset, length, LockKind::shared);
          if (lock.result != LockResult::granted) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
          releaseRegion(file, offset, length, lock);
          return true;
        });
      }
    } else if (verb == "pauses") {
      reply = std::to_string(node.brief.exchange(0)) + " " + std::to_string(node.long_.exchange(0));
    } else if (verb == "stop") {
      reply = loop.stop();
    } else if (verb == "close") {
      loop.stop();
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
  loop.stop();
  if (file) os.close(file);
  return 0;
}

ChildRegistration helperRegistration("helper", helperMain);

}  // namespace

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

const char* childFlag() { return kChildFlag; }

ChildRegistration::ChildRegistration(const char* name, ChildMain main) { registry()[name] = main; }

bool dispatchChild(int argc, char** argv, int* status) {
  if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return false;
  auto it = registry().find(argv[2]);
  if (it == registry().end()) {
    *status = 127;
    return true;
  }
  std::vector<std::string> args = programArguments(argc, argv);  // UTF-8, as the programs take them
  args.erase(args.begin(), args.begin() + std::min<std::size_t>(3, args.size()));
  *status = it->second(args);
  return true;
}

std::vector<std::string> windowsProgram(const std::string& relative) {
  const char* wine = std::getenv("KORVA_WINE");
  const char* build = std::getenv("KORVA_WINDOWS_BUILD");
  if (!wine || !*wine || !build || !*build) return {};
  return {wine, std::string(build) + "/" + relative};
}

std::vector<std::string> windowsNode() { return windowsProgram("korva_tests.exe"); }

HelperProcess::HelperProcess() : HelperProcess(std::vector<std::string>{testBinary()}) {}

std::string HelperProcess::command(const std::string& line) { return send(line) ? reply() : "dead"; }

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
