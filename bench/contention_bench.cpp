// The user list's two passes on a BBS of 65,535 users while another process locks
// random user records, exclusively for 1 ms each, back to back (as a node that keeps
// writing users would): once on one thread, once on the threads korva uses, in turn.
//
//   cmake --workflow --preset bench && ./build/bench/bench/contention_bench
//
// Reported per run, for the sequential list (seq_) and the threaded one (thr_):
// `refused`, how often the other process found a record locked by the list, against
// the `attempts` it made meanwhile; `pauses`, the 1000 ms waits the list took for
// records the other process held; `ms`, the time of the two passes. The threaded
// list should refuse the other process no more often than the sequential one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_bbs.hpp"
#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/openers.hpp"
#include "datafiles/paths.hpp"
#include "testing/forwarding_platform.hpp"
#include "tool/report.hpp"
#include "tool/sort_table.hpp"
#include "tool/user_pass.hpp"

namespace korva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kUsers = 65535;
constexpr int kRecordSize = sizeof(UserRecord);

// Counts the list's own waits for a refused record lock.
struct CountingPlatform : ForwardingPlatform {
  std::atomic<long> pauses{0};
  void pause(unsigned milliseconds) override {
    ++pauses;
    ForwardingPlatform::pause(milliseconds);
  }
};

bool lockRecord(int fd, short type, int record) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(record) * kRecordSize;
  fl.l_len = kRecordSize;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The other process: until its command pipe closes, locks a random record for 1 ms,
// then the next; on each byte it is sent it answers with the attempts and refusals
// since the byte before.
[[noreturn]] void runOther(const fs::path& users, int commands, int answers) {
  const int fd = ::open(users.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || ::fcntl(commands, F_SETFL, O_NONBLOCK) != 0) ::_exit(2);
  std::minstd_rand random(7);
  long counts[2] = {0, 0};  // attempts, refusals
  for (;;) {
    char command;
    const ssize_t n = ::read(commands, &command, 1);
    if (n == 0) ::_exit(0);
    if (n == 1) {
      if (::write(answers, counts, sizeof counts) != sizeof counts) ::_exit(3);
      counts[0] = counts[1] = 0;
    }
    const int record = int(random() % kUsers);
    ++counts[0];
    if (!lockRecord(fd, F_WRLCK, record)) {
      ++counts[1];
      continue;
    }
    ::usleep(1000);
    lockRecord(fd, F_UNLCK, record);
  }
}

// A BBS of 65,535 users, its data set open, the listing's directory current, and the
// other process at work, for the whole benchmark.
struct ContendedBbs {
  fs::path dir, run;
  pid_t other = -1;
  int commands = -1, answers = -1;
  CountingPlatform os;
  std::optional<ScopedPlatform> scope;

  ContendedBbs() {
    std::vector<UserRecord> users(kUsers, UserRecord{});
    for (int u = 0; u < kUsers; ++u) {
      users[u].name.set("First" + std::to_string(u * 7919 % kUsers) + " Last" + std::to_string(u % 977));
      users[u].city.set("City");
    }
    dir = makeBenchBbs("contention", users);
    run = dir / "run";
    fs::create_directory(run);

    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
    std::fflush(nullptr);
    other = ::fork();
    if (other == 0) {
      ::close(down[1]);
      ::close(up[0]);
      runOther(dir / "MWORK" / "USERS.DAT", down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    commands = down[1];
    answers = up[0];

    scope.emplace(os);
    fs::current_path(run);
    mainNodePath = dir.string() + "/";
    openDataSet();
  }
  ~ContendedBbs() {
    closeDataSet();
    scope.reset();
    ::close(commands);  // the other process ends
    ::close(answers);
    int status;
    while (::waitpid(other, &status, 0) < 0 && errno == EINTR) {
    }
    fs::current_path(dir.parent_path());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // The other process's attempts and refusals since it was last asked.
  void otherCounts(long* attempts, long* refusals) {
    long counts[2] = {0, 0};
    const char ask = '?';
    if (::write(commands, &ask, 1) != 1 || ::read(answers, counts, sizeof counts) != sizeof counts) std::abort();
    *attempts = counts[0];
    *refusals = counts[1];
  }
};

ContendedBbs& contendedBbs() {
  static ContendedBbs instance;
  return instance;
}

// What one way of listing met, summed over the runs.
struct Tally {
  long attempts = 0, refused = 0, pauses = 0;
  Clock::duration time{};
};

// One run of both passes on `pool` (one thread without), tallied.
void listOnce(ContendedBbs& b, WorkerPool* pool, Tally& tally) {
  long attempts, refused;
  b.otherCounts(&attempts, &refused);  // from here on
  const long pausesBefore = b.os.pauses;
  const auto start = Clock::now();
  openUsersDat(usersFile);
  const SortTable table = buildSortTable(pool);
  writeReport(table, pool);
  tally.time += Clock::now() - start;
  tally.pauses += b.os.pauses - pausesBefore;
  b.otherCounts(&attempts, &refused);
  tally.attempts += attempts;
  tally.refused += refused;
}

// The sequential list and the threaded one in turn, so that the machine's load meets
// both alike.
void BM_ListUnderContention(benchmark::State& state) {
  ContendedBbs& b = contendedBbs();
  WorkerPool pool(std::max(passThreads(kUsers), 2));
  Tally sequential, threaded;
  for (auto _ : state) {
    listOnce(b, nullptr, sequential);
    listOnce(b, &pool, threaded);
  }
  const double runs = double(state.iterations());
  const auto report = [&](const std::string& name, const Tally& t) {
    state.counters[name + "_refused"] = double(t.refused) / runs;
    state.counters[name + "_attempts"] = double(t.attempts) / runs;
    state.counters[name + "_pauses"] = double(t.pauses) / runs;
    state.counters[name + "_ms"] = std::chrono::duration<double, std::milli>(t.time).count() / runs;
  };
  report("seq", sequential);
  report("thr", threaded);
  state.counters["threads"] = pool.size();
}

// Each run takes about a second more than the list alone for each wait it meets.
BENCHMARK(BM_ListUnderContention)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korva

BENCHMARK_MAIN();
