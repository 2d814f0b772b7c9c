// bbsdata users import on a full BBS: 65,520 users with names and aliases, so that
// USERS.IDX and ALIAS.IDX (65,521 slots each) are full but for one slot, imported
// by the real `bbsdata` binary onto a BBS that `bbsdata init` made, from CSV and from
// JSON as `users list` writes them; and, for comparison, `users add` run once per user.
//
//   cmake --workflow --preset bench && ./build/bench/bench/import_bench
//
// BM_Import's time is the wall clock of one whole import, files in the page cache;
// per_user is that time divided by the users. Before the first run the benchmark
// checks the round trip: users list of the imported BBS, imported onto another empty
// BBS, gives the same USERS.DAT, USERS.IDX and ALIAS.IDX. BM_AddLoop times `users add`
// on a BBS that holds the users already (one process per user, as a script's loop
// runs it) and gives what a loop over all of them would take.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kUsers = 65520;

// A word of `syllables` syllables made from the bits of v, capitalised: 16 consonants
// and 4 vowels, so that each syllable carries 6 bits.
std::string word(unsigned v, int syllables) {
  static const char kConsonants[] = "bcdfghjklmnprstv", kVowels[] = "aeiu";
  std::string w;
  for (int k = 0; k < syllables; ++k, v >>= 6) {
    w += kConsonants[v & 15];
    w += kVowels[(v >> 4) & 3];
  }
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// User i (from 0) as a CSV row: a distinct first and last name (the two halves of a
// permutation of 0 to 65535), an alias of his own, an address and a phone number; some
// of them with a letter above 0x7F.
std::string csvRow(int i) {
  const unsigned p = (static_cast<unsigned>(i) * 40503u + 12345u) & 0xFFFFu;
  const std::string last = word(p & 0xFF, 2) + (i % 3 == 0 ? "son" : "");
  const std::string name = word(p >> 8, 2) + (i % 29 == 2 ? " Ö" : " ") + last;
  return std::to_string(i + 1) + "," + name + ",The " + last + " " + std::to_string(i) + "," +
         std::to_string(1 + i % 9999) + " " + word(static_cast<unsigned>(i), 3) + " Road,," +
         word(static_cast<unsigned>(i) / 7, 2) + ",,Suomi," + std::to_string(10000 + i) + ",+358 9 " +
         std::to_string(1000000 + i * 7) + "," + std::to_string(i % 256) + "," + std::to_string(i % 1000) + "," +
         std::to_string(i % 1024) + "\r\n";
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) {
    std::fprintf(stderr, "import_bench: cannot write %s\n", path.c_str());
    std::abort();
  }
}

fs::path makeTempDir(const char* what) {
  std::string pattern = (fs::temp_directory_path() / (std::string("korva-bench-") + what + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("import_bench: mkdtemp");
    std::abort();
  }
  return pattern;
}

// Runs bbsdata with `args` on the BBS `bbs`, its output to `output` (or nowhere); true
// when it exited with status 0.
bool bbsdata(const fs::path& bbs, std::vector<std::string> args, const fs::path& output = "/dev/null") {
  args.insert(args.begin(), {BBSDATA_BINARY, "-m", bbs.string()});
  std::vector<char*> argv;
  for (std::string& word : args) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (!std::freopen(output.c_str(), "w", stdout)) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A fresh BBS in `dir` (removed first), as bbsdata init makes it.
void freshBbs(const fs::path& dir) {
  fs::remove_all(dir);
  if (!bbsdata(dir, {"init"})) {
    std::fprintf(stderr, "import_bench: bbsdata init failed\n");
    std::abort();
  }
}

// The import files, made once: the CSV above and the JSON that users list writes of it.
// The round trip is checked on the way.
struct ImportFiles {
  fs::path dir = makeTempDir("import");
  fs::path csv = dir / "users.csv", json = dir / "users.json";

  ImportFiles() {
    std::string bytes = "number,name,alias,address1,address2,city,state,country,zip,phone,security,tally,flags\r\n";
    for (int i = 0; i < kUsers; ++i) bytes += csvRow(i);
    writeBytes(csv, bytes);
    const fs::path first = dir / "first", second = dir / "second";
    freshBbs(first);
    freshBbs(second);
    const fs::path listed = dir / "listed.csv";
    if (!bbsdata(first, {"users", "import", csv.string()}) ||
        !bbsdata(first, {"users", "list", "--format", "csv"}, listed) ||
        !bbsdata(first, {"users", "list", "--format", "json"}, json) ||
        !bbsdata(second, {"users", "import", listed.string()})) {
      std::fprintf(stderr, "import_bench: the first import or list failed\n");
      std::abort();
    }
    for (const char* file : {"USERS.DAT", "USERS.IDX", "ALIAS.IDX"})
      if (readBytes(first / "MWORK" / file) != readBytes(second / "MWORK" / file)) {
        std::fprintf(stderr, "import_bench: the round trip gives another %s\n", file);
        std::abort();
      }
    if (fs::file_size(first / "MWORK" / "USERS.DAT") != std::uintmax_t{kUsers} * 1024) std::abort();
  }
  ~ImportFiles() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

const ImportFiles& importFiles() {
  static const ImportFiles files;
  return files;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_Import(benchmark::State& state) {
  const ImportFiles& files = importFiles();
  const fs::path bbs = files.dir / "bbs";
  const fs::path& from = state.range(0) == 0 ? files.csv : files.json;
  for (auto _ : state) {
    freshBbs(bbs);
    const auto start = Clock::now();
    const bool imported = bbsdata(bbs, {"users", "import", from.string()});
    state.SetIterationTime(seconds(Clock::now() - start));
    if (!imported) {
      state.SkipWithError("the import failed");
      break;
    }
  }
  state.SetLabel(state.range(0) == 0 ? "csv" : "json");
}
BENCHMARK(BM_Import)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// users add, one process per user, onto the BBS of the import but for its last 120
// rows, for those 120; loop_of_all_s is what a loop over every user would take at that
// pace (the late adds of a nearly full index cost the most).
void BM_AddLoop(benchmark::State& state) {
  constexpr int kAdds = 120;
  const ImportFiles& files = importFiles();
  const fs::path bbs = files.dir / "loop";
  const std::string all = readBytes(files.csv);
  std::size_t cut = all.size();
  for (int k = 0; k < kAdds; ++k) cut = all.rfind("\r\n", cut - 3) + 2;
  const fs::path head = files.dir / "head.csv";
  writeBytes(head, all.substr(0, cut));
  std::vector<std::vector<std::string>> adds;
  for (int i = kUsers - kAdds; i < kUsers; ++i) {
    const std::string row = csvRow(i);
    const std::size_t a = row.find(','), b = row.find(',', a + 1), c = row.find(',', b + 1);
    adds.push_back({"users", "add", row.substr(a + 1, b - a - 1), "--alias", row.substr(b + 1, c - b - 1)});
  }
  double total = 0;
  for (auto _ : state) {
    freshBbs(bbs);
    if (!bbsdata(bbs, {"users", "import", head.string()})) state.SkipWithError("the import failed");
    const auto start = Clock::now();
    for (const auto& add : adds)
      if (!bbsdata(bbs, add)) {
        state.SkipWithError("an add failed");
        break;
      }
    const double took = seconds(Clock::now() - start);
    state.SetIterationTime(took);
    total += took;
  }
  if (state.iterations() == 0) return;
  const double perAdd = total / static_cast<double>(state.iterations()) / kAdds;
  state.counters["per_add_ms"] = perAdd * 1000;
  state.counters["loop_of_all_s"] = perAdd * kUsers;
}
BENCHMARK(BM_AddLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
