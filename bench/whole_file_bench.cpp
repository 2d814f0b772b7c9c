// bbsdata's passes over whole files, on a BBS of 65,535 users whose indexes are full
// (65,520 users with a name and an alias, 15 without): check, index rebuild, users
// list and stats, each the real binary run as a process of its own.
//
//   cmake --workflow --preset bench && ./build/bench/bench/whole_file_bench
//
// The time is the wall clock of one run, files in the page cache. On a network file
// system every lock is a round trip to the server, so what counts there is the number
// of lock calls: BM_LockCalls runs each command once under `strace -f -c` (when strace
// is installed) and gives its fcntl calls (a lock and an unlock each) and its reads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/processes.hpp"
#include "records/user_record.hpp"

namespace {

using namespace korva::bench;

constexpr int kUsers = 65535;
constexpr int kNamed = 65520;  // as many as a table of 65,521 slots holds, one slot kept empty

struct Command {
  const char* name;
  std::vector<std::string> args;
};

const Command kCommands[] = {
    {"check", {"check"}},
    {"rebuild", {"index", "rebuild", "users"}},
    {"list", {"users", "list", "--format", "csv"}},
    {"stats", {"stats"}},
};

// The BBS, made once through bbsdata and removed at exit.
struct WholeBbs {
  fs::path dir = makeTempDir("whole");
  fs::path bbs = dir / "bbs";

  WholeBbs() {
    std::vector<korva::UserRecord> users(kUsers);  // value-initialised: every byte 0
    for (int i = 0; i < kNamed; ++i) {
      users[i].name.set("User " + std::to_string(i + 1));
      users[i].alias.set("Alias " + std::to_string(i + 1));
      users[i].city.set("Turku");
    }
    if (bbsdata({"init"}, true) != 0) fail("init");
    writeBytes(bbs / "MWORK" / "USERS.DAT", users.data(), users.size() * sizeof(korva::UserRecord));
    if (bbsdata({"index", "rebuild", "users"}, true) != 0 || bbsdata({"index", "rebuild", "alias"}, true) != 0)
      fail("index rebuild");
  }
  ~WholeBbs() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // bbsdata -m BBS ARGS..., run in the scratch directory; its status.
  int bbsdata(const std::vector<std::string>& args, bool quiet, const std::vector<std::string>& before = {}) const {
    std::vector<std::string> command = before;
    command.insert(command.end(), {BBSDATA_BINARY, "-m", bbs.string()});
    command.insert(command.end(), args.begin(), args.end());
    return runIn(command, dir, quiet);
  }

  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "whole_file_bench: %s failed on the benchmark BBS\n", what);
    std::abort();
  }
};

const WholeBbs& wholeBbs() {
  static const WholeBbs bbs;
  return bbs;
}

// check finds user 65535, whom no name can find: status 1 is its answer here.
bool ran(const Command& c, int status) { return status == 0 || (status == 1 && std::string(c.name) == "check"); }

void BM_Command(benchmark::State& state) {
  const WholeBbs& b = wholeBbs();
  const Command& c = kCommands[state.range(0)];
  state.SetLabel(c.name);
  for (auto _ : state)
    if (!ran(c, b.bbsdata(c.args, true))) {
      state.SkipWithError("the run failed");
      break;
    }
}

void BM_LockCalls(benchmark::State& state) {
  const WholeBbs& b = wholeBbs();
  if (runIn({"strace", "-V"}, b.dir, true) != 0) {
    state.SkipWithError("strace is not installed");
    return;
  }
  for (auto _ : state) {
    for (const Command& c : kCommands) {
      const fs::path summary = b.dir / "strace.txt";
      if (!ran(c, b.bbsdata(c.args, true, {"strace", "-f", "-c", "-o", summary.string()}))) {
        state.SkipWithError("a run under strace failed");
        return;
      }
      std::map<std::string, long> calls = systemCalls(summary);
      state.counters[std::string(c.name) + "_fcntl"] = double(calls["fcntl"]);
      state.counters[std::string(c.name) + "_reads"] = double(calls["pread64"] + calls["read"]);
    }
  }
}

// The time is spent in the child processes, so it is the wall clock that counts.
BENCHMARK(BM_Command)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LockCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
