// The user list tool whole, on a BBS of 65,535 users: the real `korva` binary run as
// a separate process in a working directory of its own, writing USER.LST, against
// plain_list, a plain C program that does the same work (two passes of one seek, one
// lock, one read and one unlock per record, qsort, one buffered stream) and nothing else.
//
//   cmake --workflow --preset bench && ./build/bench/bench/tool_bench
//
// The time is the wall clock of one whole run, files in the page cache; per_user is
// that time divided by the 65,535 users. BM_KorvaOverPlain runs the two in turn and
// gives the ratio of their times.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records/user_record.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kUsers = 65535;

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
korva::UserRecord makeUser(int i) {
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
  if (i == kUsers - 1) name.clear();
  if (i == kUsers - 2) name = std::string(60, 'Z');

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

void writeBytes(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    std::fprintf(stderr, "tool_bench: cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path makeTempDir(const char* what) {
  std::string pattern =
      (fs::temp_directory_path() / (std::string("korva-bench-") + what + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("tool_bench: mkdtemp");
    std::abort();
  }
  return pattern;
}

// Runs `program bbs` in `workDir` and waits for it; true when it exited with status 0.
bool runIn(const char* program, const fs::path& workDir, const fs::path& bbs) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::chdir(workDir.c_str()) != 0) ::_exit(127);
    ::execl(program, program, bbs.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The benchmark BBS and a working directory per program, made once and removed at exit.
struct BenchBbs {
  fs::path bbs = makeTempDir("bbs");
  fs::path korvaRun = makeTempDir("korva");
  fs::path plainRun = makeTempDir("plain");

  BenchBbs() {
    const std::vector<char> sysDat1(4096, 0);
    writeBytes(bbs / "SYSDAT1.DAT", sysDat1.data(), sysDat1.size());
    fs::create_directory(bbs / "MWORK");
    std::vector<korva::UserRecord> users;
    users.reserve(kUsers);
    for (int i = 0; i < kUsers; ++i) users.push_back(makeUser(i));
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
    if (listed != plain || lines != 9L * kUsers) {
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

const BenchBbs& benchBbs() {
  static const BenchBbs instance;
  return instance;
}

void timeRuns(benchmark::State& state, const char* program, const fs::path& workDir) {
  const fs::path& bbs = benchBbs().bbs;
  for (auto _ : state) {
    if (!runIn(program, workDir, bbs)) {
      state.SkipWithError("the run failed");
      break;
    }
  }
  state.counters["per_user"] = benchmark::Counter(
      kUsers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Korva(benchmark::State& state) { timeRuns(state, KORVA_BINARY, benchBbs().korvaRun); }
void BM_PlainList(benchmark::State& state) {
  timeRuns(state, PLAIN_LIST_BINARY, benchBbs().plainRun);
}

// The two in turn, so that a change in the machine's load meets both alike: the
// ratio of korva's time to plain_list's is the figure to watch.
void BM_KorvaOverPlain(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const BenchBbs& b = benchBbs();
  Clock::duration korva{}, plain{};
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool plainRan = runIn(PLAIN_LIST_BINARY, b.plainRun, b.bbs);
    const auto middle = Clock::now();
    const bool korvaRan = runIn(KORVA_BINARY, b.korvaRun, b.bbs);
    korva += Clock::now() - middle;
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

// The time is spent in the child processes, so it is the wall clock that counts.
BENCHMARK(BM_Korva)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PlainList)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_KorvaOverPlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
