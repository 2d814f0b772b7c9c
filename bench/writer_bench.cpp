// A writer among readers: sixteen processes read one user record back to back while
// a seventeenth writes it, once every 100 ms, for a fixed time, each process with its
// own opens of the BBS. How long does each write wait, and what does giving way cost
// the readers? The same with the readers on another record, which no writer touches,
// and with no writer at all.
//
//   cmake --workflow --preset bench && ./build/bench/bench/writer_bench
//
// Reported per mix: `writes`, the writes that got in; `write_wait_max_ms` and
// `write_wait_mean_ms`, how long they waited, a write still waiting at the end
// counted with its wait so far; `writes_within_2s`, the share of the writes that got
// in within 2 s (a write still waiting past 2 s counts against it); `reader_ops/s`,
// the reads of all readers together; `reader_pauses`, their 1000 ms waits for a
// refused record lock, and `reader_polls`, their short waits for a writer.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bbs.hpp"
#include "bench/processes.hpp"
#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "testing/forwarding_platform.hpp"

namespace korva {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kReaders = 16;
constexpr int kUsers = 4;
constexpr std::int32_t kWrittenRecord = 1;
constexpr std::int32_t kUntouchedRecord = 2;
constexpr auto kRunTime = std::chrono::seconds(5);
constexpr auto kBetweenWrites = std::chrono::milliseconds(100);

// Counts the waits: the 1000 ms pauses after a refused lock, and the shorter ones.
struct CountingPlatform : ForwardingPlatform {
  long pauses = 0, polls = 0;
  void pause(unsigned milliseconds) override {
    ++(milliseconds >= 1000 ? pauses : polls);
    ForwardingPlatform::pause(milliseconds);
  }
};

// A BBS of four users, made once.
struct WriterBbs {
  fs::path dir;

  WriterBbs() {
    std::vector<UserRecord> users(kUsers, UserRecord{});
    for (int u = 1; u <= kUsers; ++u) users[u - 1].name.set("User" + std::to_string(u) + " Read");
    dir = makeBenchBbs("writer", users);
  }
  ~WriterBbs() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

const WriterBbs& writerBbs() {
  static const WriterBbs instance;
  return instance;
}

// What a reader reports at the end.
struct ReaderResult {
  long reads, pauses, polls;
  double seconds;
};

// What the writer reports about each write: when it began and, once it got in, when
// it ended (0 while it still waits).
struct WriteTimes {
  std::int64_t began, ended;
};

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Opens the data set, says it is ready, waits for the start.
void openAndWait(int startFd, int resultFd) {
  openDataSet();
  bench::reportReadyAndAwaitStart(startFd, resultFd);
}

[[noreturn]] void runReader(std::int32_t record, int startFd, int resultFd) {
  CountingPlatform os;
  ScopedPlatform scope(os);
  openAndWait(startFd, resultFd);
  os.pauses = os.polls = 0;  // the opens' own waits do not count
  ReaderResult result{0, 0, 0, 0};
  const auto start = Clock::now();
  const auto end = start + kRunTime;
  while (Clock::now() < end) {
    if (!usersFile.read(record)) ::_exit(3);
    ++result.reads;
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.pauses = os.pauses;
  result.polls = os.polls;
  ::_exit(::write(resultFd, &result, sizeof result) == sizeof result ? 0 : 4);
}

// Writes until it is killed; each write's times go to `timesFd` as they happen.
[[noreturn]] void runWriter(int startFd, int resultFd, int timesFd) {
  openAndWait(startFd, resultFd);
  for (;;) {
    WriteTimes t{nowNs(), 0};
    if (::write(timesFd, &t, sizeof t) != sizeof t) ::_exit(4);
    usersFile.recordBuffer.tally.set(usersFile.recordBuffer.tally.get() + 1);
    if (!usersFile.write(kWrittenRecord)) ::_exit(3);
    t.ended = nowNs();
    if (::write(timesFd, &t, sizeof t) != sizeof t) ::_exit(4);
    std::this_thread::sleep_for(kBetweenWrites);
  }
}

// args: 1 when the readers read the record the writer writes (else another one); 1
// when there is a writer.
void BM_WriterAmongReaders(benchmark::State& state) {
  const bool sameRecord = state.range(0) != 0;
  const bool writing = state.range(1) != 0;
  mainNodePath = writerBbs().dir.string() + "/";
  std::vector<ReaderResult> readers;
  std::vector<double> waitsMs;  // of the writes that got in
  double pendingMs = 0;          // the longest wait of a write still waiting at an end
  for (auto _ : state) {
    int start[2], report[2], times[2];
    if (::pipe(start) != 0 || ::pipe(report) != 0 || ::pipe(times) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    std::vector<pid_t> pids;
    pid_t writer = -1;
    std::fflush(nullptr);
    for (int i = 0; i < kReaders + (writing ? 1 : 0); ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(start[1]);
        ::close(report[0]);
        ::close(times[0]);
        if (i == kReaders) runWriter(start[0], report[1], times[1]);
        runReader(sameRecord ? kWrittenRecord : kUntouchedRecord, start[0], report[1]);
      }
      if (pid > 0 && i == kReaders) writer = pid;
      if (pid > 0 && i < kReaders) pids.push_back(pid);
    }
    ::close(start[0]);
    ::close(report[1]);
    ::close(times[1]);
    char ready;
    for (int i = 0; i < kReaders + (writer > 0 ? 1 : 0); ++i)
      if (::read(report[0], &ready, 1) != 1) break;
    ::close(start[1]);  // every process has opened its files: go
    // One result from each reader; the writer keeps writing until it is killed.
    ReaderResult r;
    for (std::size_t i = 0; i < pids.size() && ::read(report[0], &r, sizeof r) == sizeof r; ++i) readers.push_back(r);
    ::close(report[0]);
    const std::int64_t end = nowNs();
    bool allRan = pids.size() == kReaders && readers.size() % kReaders == 0;
    for (pid_t pid : pids) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      allRan = allRan && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (writer > 0) {
      ::kill(writer, SIGKILL);
      while (::waitpid(writer, nullptr, 0) < 0 && errno == EINTR) {
      }
      // Each write's beginning, then its end once it got in: the last may still be waiting.
      WriteTimes t, last{0, 0};
      while (::read(times[0], &t, sizeof t) == sizeof t) {
        if (t.ended != 0) waitsMs.push_back(double(t.ended - t.began) / 1e6);
        last = t;
      }
      if (last.began != 0 && last.ended == 0) pendingMs = std::max(pendingMs, double(end - last.began) / 1e6);
    }
    ::close(times[0]);
    if (!allRan) {
      state.SkipWithError("a reader failed");
      return;
    }
  }

  const double runs = double(state.iterations());
  double opsPerSecond = 0;
  long pauses = 0, polls = 0;
  for (const ReaderResult& r : readers) {
    opsPerSecond += double(r.reads) / r.seconds;
    pauses += r.pauses;
    polls += r.polls;
  }
  state.counters["reader_ops/s"] = opsPerSecond / runs;
  state.counters["reader_pauses"] = double(pauses) / runs;
  state.counters["reader_polls"] = double(polls) / runs;
  if (writing) {
    // A write still waiting at the end counts once it has waited past 2 s.
    const bool overdue = pendingMs > 2000;
    double sum = overdue ? pendingMs : 0, worst = pendingMs;
    long within = 0;
    for (double w : waitsMs) {
      sum += w;
      worst = std::max(worst, w);
      within += w <= 2000 ? 1 : 0;
    }
    const double counted = double(waitsMs.size()) + (overdue ? 1 : 0);
    state.counters["writes"] = double(waitsMs.size()) / runs;
    state.counters["write_wait_max_ms"] = worst;
    state.counters["write_wait_mean_ms"] = counted > 0 ? sum / counted : 0;
    state.counters["writes_within_2s"] = counted > 0 ? double(within) / counted : 0;
  }
}

// Each run takes the run time, and up to a second more while a reader finishes its pause.
BENCHMARK(BM_WriterAmongReaders)
    ->ArgNames({"sameRecord", "writer"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korva

BENCHMARK_MAIN();
