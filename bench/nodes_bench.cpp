// Sixteen nodes at once on one BBS, each a process of its own with its own opens,
// for a fixed time: readers look up the same few names (the index's home slots);
// counters call `incrementTallies` on the same few users (which looks the names up
// too, then counts under the update locks). In a third mix the readers also read
// each user's record that they found, the very records the counters write. Each mix
// runs twice: with the locks of today (shared around a read, exclusive around a
// write) and with every lock exclusive, as they all were before.
//
//   cmake --workflow --preset bench && ./build/bench/bench/nodes_bench
//
// Reported per mix: operations per second of all processes together, per role, and
// the pauses taken: `*_pauses` are the 1000 ms waits for a refused record lock,
// `*_paused` the share of the processes' time they took, `counter_polls` the 10 ms
// polls for the update lock (counters only). Between pure readers the pauses are 0.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_bbs.hpp"
#include "bench/processes.hpp"
#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "testing/forwarding_platform.hpp"
#include "userdb/conf_tally.hpp"
#include "userdb/name_index.hpp"

namespace korva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 16;
constexpr int kUsers = 64;
constexpr int kPopular = 4;  // the few names every process works on
constexpr auto kRunTime = std::chrono::seconds(3);

std::string userName(int u) { return "User" + std::to_string(u) + " Popular"; }

// Counts the pauses; with `allExclusive`, every lock is taken exclusive, as before
// readers shared theirs.
struct NodePlatform : ForwardingPlatform {
  bool allExclusive = false;
  long recordPauses = 0;
  long updatePolls = 0;

  LockResult lockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    return ForwardingPlatform::lockRegion(stream, offset, length, allExclusive ? LockKind::exclusive : kind);
  }
  void pause(unsigned milliseconds) override {
    ++(milliseconds >= 1000 ? recordPauses : updatePolls);
    ForwardingPlatform::pause(milliseconds);
  }
};

// What one process reports to the parent.
struct NodeResult {
  int counter;  // 1 for a counter, 0 for a reader
  long operations;
  long recordPauses;
  long updatePolls;
  double seconds;
};

// A BBS of 64 users with their names in USERS.IDX and four conferences, made once.
struct NodesBbs {
  fs::path dir;

  NodesBbs() {
    std::vector<UserRecord> users(kUsers, UserRecord{});
    for (int u = 1; u <= kUsers; ++u) users[u - 1].name.set(userName(u));
    dir = makeBenchBbs("nodes", users);
    std::ofstream(dir / "MWORK" / "MCONF.DAT", std::ios::binary) << std::string(4 * 1024, '\0');

    mainNodePath = dir.string() + "/";
    openDataSet();
    for (int u = 1; u <= kUsers; ++u)
      if (indexInsert(usersIndexFile, userName(u), static_cast<std::uint16_t>(u)) == 0) {
        std::fprintf(stderr, "nodes_bench: cannot index %s\n", userName(u).c_str());
        std::abort();
      }
    closeDataSet();  // every node opens the files afresh: locks are per open
  }
  ~NodesBbs() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

const NodesBbs& nodesBbs() {
  static const NodesBbs instance;
  return instance;
}

// One node: opens the data set, says it is ready, waits for the start (the parent
// closes its end of the start pipe), works until the time is up, reports.
[[noreturn]] void runNode(bool counter, bool readRecord, bool allExclusive, int startFd, int resultFd,
                          unsigned seed) {
  NodePlatform os;
  os.allExclusive = allExclusive;
  ScopedPlatform scope(os);
  openDataSet();
  os.recordPauses = os.updatePolls = 0;  // the opens' own waits do not count
  bench::reportReadyAndAwaitStart(startFd, resultFd);

  std::minstd_rand random(seed);
  NodeResult result{counter ? 1 : 0, 0, 0, 0, 0};
  const auto start = Clock::now();
  const auto end = start + kRunTime;
  while (Clock::now() < end) {
    const std::string first = userName(1 + int(random() % kPopular));
    if (counter) {
      incrementTallies(first, userName(1 + int(random() % kPopular)), 1);
    } else {
      const std::int16_t u = findUserNumber(first);
      if (u <= 0 || (readRecord && !usersFile.read(u))) ::_exit(3);
    }
    ++result.operations;
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.recordPauses = os.recordPauses;
  result.updatePolls = os.updatePolls;
  const bool sent = ::write(resultFd, &result, sizeof result) == sizeof result;
  ::_exit(sent ? 0 : 4);
}

// args: the number of counters among the 16 processes; 1 when readers read the users'
// records too; 1 when every lock is exclusive.
void BM_SixteenNodes(benchmark::State& state) {
  const int counters = static_cast<int>(state.range(0));
  const bool readRecord = state.range(1) != 0;
  const bool allExclusive = state.range(2) != 0;
  mainNodePath = nodesBbs().dir.string() + "/";
  std::vector<NodeResult> results;
  for (auto _ : state) {
    int start[2], report[2];
    if (::pipe(start) != 0 || ::pipe(report) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    std::vector<pid_t> pids;
    std::fflush(nullptr);
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(start[1]);
        ::close(report[0]);
        runNode(i < counters, readRecord, allExclusive, start[0], report[1], 1000u + unsigned(i));
      }
      if (pid > 0) pids.push_back(pid);
    }
    ::close(start[0]);
    ::close(report[1]);
    char ready;
    for (std::size_t i = 0; i < pids.size(); ++i)
      if (::read(report[0], &ready, 1) != 1) break;
    ::close(start[1]);  // every node has opened its files: go
    NodeResult r;
    while (::read(report[0], &r, sizeof r) == sizeof r) results.push_back(r);
    ::close(report[0]);
    bool allRan = pids.size() == kProcesses;
    for (pid_t pid : pids) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      allRan = allRan && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!allRan || results.size() != kProcesses) {
      state.SkipWithError("a node failed");
      return;
    }
  }

  double opsPerSecond[2] = {0, 0}, seconds[2] = {0, 0};
  long pauses[2] = {0, 0}, polls = 0;
  for (const NodeResult& r : results) {
    opsPerSecond[r.counter] += double(r.operations) / r.seconds;
    seconds[r.counter] += r.seconds;
    pauses[r.counter] += r.recordPauses;
    polls += r.updatePolls;
  }
  const double runs = double(state.iterations());
  state.counters["ops/s"] = (opsPerSecond[0] + opsPerSecond[1]) / runs;
  state.counters["reader_ops/s"] = opsPerSecond[0] / runs;
  state.counters["reader_pauses"] = double(pauses[0]) / runs;
  state.counters["reader_paused"] = seconds[0] > 0 ? double(pauses[0]) / seconds[0] : 0;
  if (counters > 0) {
    state.counters["counter_ops/s"] = opsPerSecond[1] / runs;
    state.counters["counter_pauses"] = double(pauses[1]) / runs;
    state.counters["counter_paused"] = double(pauses[1]) / seconds[1];
    state.counters["counter_polls"] = double(polls) / runs;
  }
}

// Each run takes a little over 3 s (a pause that began before the end finishes).
BENCHMARK(BM_SixteenNodes)
    ->ArgNames({"counters", "readsRecord", "allExclusive"})
    ->Args({0, 0, 1})
    ->Args({0, 0, 0})
    ->Args({8, 0, 1})
    ->Args({8, 0, 0})
    ->Args({8, 1, 1})
    ->Args({8, 1, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korva

BENCHMARK_MAIN();
