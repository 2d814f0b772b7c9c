// The user list tool whole, on a BBS of 65,535 users (and of 5,000): the real `korva`
// binary run as a separate process in a working directory of its own, writing
// USER.LST, against plain_list, a plain C program that does the same work (two passes
// of one lock, one read and one unlock per record, qsort, one fprintf stream) on one
// thread and nothing else.
//
//   cmake --workflow --preset bench && ./build/bench/bench/tool_bench
//
// The time is the wall clock of one whole run, files in the page cache; per_user is
// that time divided by the users. BM_KorvaOverPlain runs the two in turn and gives
// the ratio of their times; korva's includes the sync of the new listing to the disk
// before it replaces the old one, which plain_list does not make. BM_Memory gives the
// most memory each run held (with GNU time), BM_SystemCalls the lock calls (fcntl)
// and reads (pread64 and read) per record and pass under `strace -f -c` (when strace
// is installed): both programs make two and one.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench/processes.hpp"
#include "records/user_record.hpp"

namespace {

namespace fs = std::filesystem;
using korva::bench::makeTempDir;
using korva::bench::readBytes;
using korva::bench::systemCalls;
using korva::bench::writeBytes;

constexpr int kUsers = 65535;
constexpr int kSmallBbsUsers = 5000;

// A first half of fixed width and a second half: each pair is one of 256 distinct names.
const char* const kFirstA[16] = {"Ann", "Bob", "Cal", "Dee", "Eli", "Fay", "Gus", "Hal",
                                 "Ida", "Jon", "Kay", "Lou", "Max", "Ned", "Ola", "Pat"};
const char* const kFirstB[16] = {"bel", "cey", "die", "eth", "fin", "gar", "ham", "ira",
                                 "jah", "kin", "lyn", "mon", "ney", "ora", "ppa", "rry"};
const char* const kLastA[16] = {"Ash", "Bak", "Car", "Dun", "Eck", "Fox", "Gra", "Hol",
                                "Ing", "Joh", "Kel", "Lam", "Mor", "Nor", "Orr", "Pet"};
const char* const kLastB[16] = {"berg", "croft", "dale", "ers", "field", "gate", "hurst", "ington",
                                "ley", "man", "ner", "ridge", "son", "ton", "wood", "worth"};
const char* const kMiddle[4] = {"Q", "de la", "Maria", "J. R."};

template <std::size_t N>
void put(korva::TextField<N>& f, const std::string& s) {
  f.set(s.substr(0, N - 1));
}

// User i (from 0) of the benchmark BBS. Every user has a distinct (first, last) pair,
// so that the keys differ and the sort order, and so USER.LST, is one and only one;
// the names still cover every case of the key: middle words, extra blanks, one-word
// names, small initials, bytes above 0x7F, tabs and an empty name.
korva::UserRecord makeUser(int i, int users) {
  const unsigned p = (static_cast<unsigned>(i) * 40503u + 12345u) & 0xFFFFu;  // a permutation
  const unsigned f = p >> 8, l = p & 0xFF;
  std::string first = std::string(kFirstA[f >> 4]) + kFirstB[f & 15];
  std::string last = std::string(kLastA[l >> 4]) + kLastB[l & 15];
  if (i % 13 == 1) last[0] = static_cast<char>(last[0] - 'A' + 'a');
  if (i % 29 == 2) last[0] = static_cast<char>(static_cast<unsigned char>(last[0]) + 0x80);

  std::string name;
  switch (i % 11) {
    case 3: name = first + " " + kMiddle[i % 4] + " " + last; break;
    case 5: name = "  " + first + "   " + last + " "; break;
    case 7: name = first + "\t" + kMiddle[i % 4] + " " + last; break;
    default: name = first + " " + last;
  }
  if (i % 97 == 0) name = last + first;  // one word
  if (i == users - 1) name.clear();
  if (i == users - 2) name = std::string(60, 'Z');

  korva::UserRecord u;
  std::memset(&u, 0, sizeof u);
  put(u.name, name);
  put(u.alias, i % 3 == 0 ? std::string() : "The " + last + " " + std::to_string(i));
  put(u.address1,
      std::to_string(1 + i % 9999) + " " + kLastA[i % 16] + kLastB[(i / 16) % 16] + " Road");
  put(u.address2, i % 5 == 0 ? "Flat " + std::to_string(i % 200) : std::string());
  put(u.city, std::string(kLastA[(i / 7) % 16]) + kLastB[i % 16]);
  put(u.state, i % 4 == 0 ? std::string() : std::string(kFirstA[i % 16]) + "shire");
  put(u.country, i % 6 == 0 ? "Finland" : "United Kingdom");
  put(u.zip, std::to_string(10000 + i));
  put(u.phone, "+358 9 " + std::to_string(1000000 + i * 7));
  u.securityLevel.set(static_cast<std::int16_t>(i % 17 == 0 ? -1 : i % 256));
  return u;
}

// Runs a command in `workDir`; true when it exited with status 0.
bool ranIn(const std::vector<std::string>& command, const fs::path& workDir, bool quiet = false) {
  return korva::bench::runIn(command, workDir, quiet) == 0;
}

// Runs `program bbs` in `workDir`.
bool runIn(const char* program, const fs::path& workDir, const fs::path& bbs) {
  return ranIn({program, bbs.string()}, workDir);
}

// A benchmark BBS and a working directory per program, made once and removed at exit.
struct BenchBbs {
  int userCount;
  fs::path bbs = makeTempDir("bbs");
  fs::path korvaRun = makeTempDir("korva");
  fs::path plainRun = makeTempDir("plain");

  explicit BenchBbs(int count) : userCount(count) {
    const std::vector<char> sysDat1(4096, 0);
    writeBytes(bbs / "SYSDAT1.DAT", sysDat1.data(), sysDat1.size());
    fs::create_directory(bbs / "MWORK");
    std::vector<korva::UserRecord> users;
    users.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) users.push_back(makeUser(i, count));
    writeBytes(bbs / "MWORK" / "USERS.DAT", users.data(), users.size() * sizeof(korva::UserRecord));

    // One run of each (korva's first also creates the empty index and counter files),
    // and the two listings must be the same bytes.
    if (!runIn(KORVA_BINARY, korvaRun, bbs) || !runIn(PLAIN_LIST_BINARY, plainRun, bbs)) {
      std::fprintf(stderr, "tool_bench: a first run failed\n");
      std::abort();
    }
    const std::string listed = readBytes(korvaRun / "USER.LST");
    const std::string plain = readBytes(plainRun / "USER.LST");
    const long lines = std::count(listed.begin(), listed.end(), '\n');
    if (listed != plain || lines != 9L * count) {
      std::fprintf(stderr,
                   "tool_bench: korva's USER.LST (%zu bytes, %ld lines) differs from "
                   "plain_list's (%zu bytes)\n",
                   listed.size(), lines, plain.size());
      std::abort();
    }
  }
  ~BenchBbs() {
    std::error_code ignored;
    for (const fs::path& dir : {bbs, korvaRun, plainRun}) fs::remove_all(dir, ignored);
  }
};

// The BBS of `users` users (65,535 or 5,000).
const BenchBbs& benchBbs(std::int64_t users) {
  if (users == kSmallBbsUsers) {
    static const BenchBbs small(kSmallBbsUsers);
    return small;
  }
  static const BenchBbs full(kUsers);
  return full;
}

void timeRuns(benchmark::State& state, const char* program, bool korva) {
  const BenchBbs& b = benchBbs(state.range(0));
  for (auto _ : state) {
    if (!runIn(program, korva ? b.korvaRun : b.plainRun, b.bbs)) {
      state.SkipWithError("the run failed");
      break;
    }
  }
  state.counters["per_user"] = benchmark::Counter(
      b.userCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Korva(benchmark::State& state) { timeRuns(state, KORVA_BINARY, true); }
void BM_PlainList(benchmark::State& state) { timeRuns(state, PLAIN_LIST_BINARY, false); }

// The two in turn, so that a change in the machine's load meets both alike: the
// ratio of korva's time to plain_list's is the figure to watch.
void BM_KorvaOverPlain(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const BenchBbs& b = benchBbs(state.range(0));
  Clock::duration korva{}, plain{};
  for (auto _ : state) {
    // Each run starts with the listing of the run before on the disk: no program
    // waits for the other's writes.
    ::sync();
    const auto start = Clock::now();
    const bool plainRan = runIn(PLAIN_LIST_BINARY, b.plainRun, b.bbs);
    const auto middle = Clock::now();
    ::sync();
    const auto korvaStart = Clock::now();
    const bool korvaRan = runIn(KORVA_BINARY, b.korvaRun, b.bbs);
    korva += Clock::now() - korvaStart;
    plain += middle - start;
    if (!plainRan || !korvaRan) {
      state.SkipWithError("a run failed");
      break;
    }
  }
  if (state.iterations() == 0) return;
  const double runs = static_cast<double>(state.iterations());
  const auto ms = [runs](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / runs;
  };
  state.counters["korva_ms"] = ms(korva);
  state.counters["plain_ms"] = ms(plain);
  state.counters["ratio"] = ms(korva) / ms(plain);
}

// The most memory each program held in a run, in MiB, as GNU time (when installed)
// saw it: a child forked from this benchmark would count the benchmark's own pages.
void BM_Memory(benchmark::State& state) {
  const BenchBbs& b = benchBbs(state.range(0));
  if (!ranIn({"/usr/bin/time", "-f", "%M", "-o", "/dev/null", "true"}, b.korvaRun)) {
    state.SkipWithError("GNU time is not installed");
    return;
  }
  long kb[2] = {0, 0};
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      const fs::path workDir = i == 0 ? b.korvaRun : b.plainRun;
      const fs::path report = workDir / "maxrss.txt";
      const char* program = i == 0 ? KORVA_BINARY : PLAIN_LIST_BINARY;
      if (!ranIn({"/usr/bin/time", "-f", "%M", "-o", report.string(), program, b.bbs.string()}, workDir)) {
        state.SkipWithError("a run failed");
        return;
      }
      kb[i] = std::max(kb[i], std::atol(readBytes(report).c_str()));
    }
  }
  state.counters["korva_MiB"] = double(kb[0]) / 1024;
  state.counters["plain_MiB"] = double(kb[1]) / 1024;
}

// Each program once under strace, which counts the system calls of every thread.
void BM_SystemCalls(benchmark::State& state) {
  const BenchBbs& b = benchBbs(state.range(0));
  if (!ranIn({"strace", "-V"}, b.korvaRun, /*quiet=*/true)) {
    state.SkipWithError("strace is not installed");
    return;
  }
  const double transfers = 2.0 * b.userCount;  // records times passes
  for (auto _ : state) {
    const auto runs = {std::tuple{"korva", KORVA_BINARY, b.korvaRun},
                       std::tuple{"plain", PLAIN_LIST_BINARY, b.plainRun}};
    for (const auto& [name, program, workDir] : runs) {
      const fs::path summary = workDir / "strace.txt";
      if (!ranIn({"strace", "-f", "-c", "-o", summary.string(), program, b.bbs.string()}, workDir)) {
        state.SkipWithError("a run under strace failed");
        return;
      }
      std::map<std::string, long> calls = systemCalls(summary);
      const std::string n = name;
      state.counters[n + "_fcntl/rec"] = double(calls["fcntl"]) / transfers;
      state.counters[n + "_reads/rec"] = double(calls["pread64"] + calls["read"]) / transfers;
      state.counters[n + "_writes"] = double(calls["write"]);
    }
  }
}

// The time is spent in the child processes, so it is the wall clock that counts.
BENCHMARK(BM_Korva)->Arg(kUsers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PlainList)->Arg(kUsers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_KorvaOverPlain)
    ->ArgName("users")
    ->Arg(kUsers)
    ->Arg(kSmallBbsUsers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK(BM_Memory)->ArgName("users")->Arg(kUsers)->Arg(kSmallBbsUsers)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SystemCalls)
    ->ArgName("users")
    ->Arg(kUsers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
