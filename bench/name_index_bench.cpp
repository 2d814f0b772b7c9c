// Lookups and inserts in a full-size name index (65521 slots, 4,258,865 bytes),
// filled to a given percentage with names of random letters, with the record locks
// of a BBS that has file sharing. Reported per operation: the slot reads (each one
// locked 65-byte transfer) and the operations per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "platform/share_markers.hpp"
#include "testing/forwarding_platform.hpp"
#include "userdb/name_index.hpp"

namespace korva {
namespace {

// Counts the record locks, one per slot transfer, while `counting` is set.
struct CountingPlatform : ForwardingPlatform {
  bool counting = true;
  std::int64_t transfers = 0;

  LockResult lockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    if (counting && offset != kUpdateLockOffset) ++transfers;
    return ForwardingPlatform::lockRegion(stream, offset, length, kind);
  }
};

std::string randomName(std::minstd_rand& random) {
  std::string name = "User ";
  for (int i = 0; i < 10; ++i) name += static_cast<char>('A' + random() % 26);
  return name;
}

// A BBS whose USERS.IDX holds `stored` names, laid out as inserts would have put
// them, and `absent` further names that it does not hold; its data set is open.
class IndexedBbs {
 public:
  IndexedBbs(std::int64_t percent, std::size_t absentCount) {
    dir_ = std::filesystem::temp_directory_path() / ("name_index_bench." + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_ / "MWORK");
    std::ofstream(dir_ / "SYSDAT1.DAT", std::ios::binary) << std::string(4096, '\0');

    std::minstd_rand random(42);
    std::vector<IndexSlot> slots(kIndexSlots, IndexSlot{});
    const auto count = static_cast<std::size_t>(kIndexSlots * percent / 100);
    while (stored.size() < count) {
      std::string name = randomName(random);
      std::int32_t s = homeSlot(name) - 1;
      while (!slots[s].name.empty()) s = (s + 1) % kIndexSlots;
      slots[s].name.set(name);
      slots[s].userNumber.set(static_cast<std::uint16_t>(stored.size() + 1));
      stored.push_back(std::move(name));
    }
    while (absent.size() < absentCount) absent.push_back(randomName(random) + " Jr");
    std::ofstream(dir_ / "MWORK" / "USERS.IDX", std::ios::binary)
        .write(reinterpret_cast<const char*>(slots.data()), std::streamsize(slots.size() * sizeof(IndexSlot)));

    mainNodePath = dir_.string() + "/";
    openDataSet();
  }
  ~IndexedBbs() {
    closeDataSet();
    std::filesystem::remove_all(dir_);
  }

  std::vector<std::string> stored, absent;

 private:
  std::filesystem::path dir_;
};

void report(benchmark::State& state, std::int64_t reads) {
  state.counters["reads/op"] = benchmark::Counter(double(reads), benchmark::Counter::kAvgIterations);
  state.counters["ops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void lookups(benchmark::State& state, bool present) {
  CountingPlatform os;
  ScopedPlatform scope(os);
  IndexedBbs bbs(state.range(0), 20000);
  const std::vector<std::string>& names = present ? bbs.stored : bbs.absent;
  os.transfers = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(indexLookup(usersIndexFile, names[i]));
    i = (i + 1) % names.size();
  }
  report(state, os.transfers);
}

void BM_LookupFound(benchmark::State& state) { lookups(state, true); }
void BM_LookupNotFound(benchmark::State& state) { lookups(state, false); }

// Each insert is undone, untimed and uncounted, so the table keeps its load.
void BM_Insert(benchmark::State& state) {
  CountingPlatform os;
  ScopedPlatform scope(os);
  IndexedBbs bbs(state.range(0), 20000);
  os.transfers = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::int32_t s = indexInsert(usersIndexFile, bbs.absent[i], 1);
    state.PauseTiming();
    os.counting = false;
    usersIndexFile.recordBuffer = IndexSlot{};
    usersIndexFile.write(s);
    os.counting = true;
    i = (i + 1) % bbs.absent.size();
    state.ResumeTiming();
  }
  report(state, os.transfers - std::int64_t(state.iterations()));  // less the one write each
}

BENCHMARK(BM_LookupFound)->Arg(10)->Arg(50)->Arg(90)->ArgName("percentFull");
BENCHMARK(BM_LookupNotFound)->Arg(10)->Arg(50)->Arg(90)->ArgName("percentFull");
BENCHMARK(BM_Insert)->Arg(10)->Arg(50)->Arg(90)->ArgName("percentFull");

}  // namespace
}  // namespace korva

BENCHMARK_MAIN();
