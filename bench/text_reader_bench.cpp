// Reading a 50 MB shared text file line by line through the shared text reader,
// against a plain buffered fgets loop over the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "shareio/region_lock.hpp"
#include "shareio/text_reader.hpp"

namespace {

constexpr std::size_t kFileBytes = 50u * 1000 * 1000;

// The file is written once and removed when the program ends.
struct TextFile {
  std::filesystem::path path;
  TextFile() {
    path = std::filesystem::temp_directory_path() /
           ("korva_text_bench_" + std::to_string(std::random_device{}()) + ".txt");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::size_t written = 0;
    char line[128];
    for (unsigned i = 0; written < kFileBytes; ++i) {
      const int n =
          std::snprintf(line, sizeof line, "%08u Message text of a shared file, line by line.\r\n", i);
      std::fwrite(line, 1, static_cast<std::size_t>(n), out);
      written += static_cast<std::size_t>(n);
    }
    std::fclose(out);
  }
  ~TextFile() { std::filesystem::remove(path); }
};

const TextFile& textFile() {
  static const TextFile file;
  return file;
}

void BM_SharedTextReaderGets(benchmark::State& state) {
  const TextFile& file = textFile();
  korva::detectShare();  // real locks, one per chunk
  char line[256];
  std::size_t lines = 0;
  for (auto _ : state) {
    korva::SharedTextReader* reader = korva::openTextReader(file.path.c_str());
    lines = 0;
    while (korva::textReaderGets(line, sizeof line, reader)) ++lines;
    korva::closeTextReader(reader);
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);  // the same for both
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(file.path)));
}
BENCHMARK(BM_SharedTextReaderGets)->Unit(benchmark::kMillisecond);

void BM_PlainBufferedFgets(benchmark::State& state) {
  const TextFile& file = textFile();
  char line[256];
  std::size_t lines = 0;
  for (auto _ : state) {
    std::FILE* in = std::fopen(file.path.c_str(), "rb");
    lines = 0;
    while (std::fgets(line, sizeof line, in)) ++lines;
    std::fclose(in);
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);  // the same for both
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(file.path)));
}
BENCHMARK(BM_PlainBufferedFgets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
