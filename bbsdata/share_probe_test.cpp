// The share test: runs at once in one directory find it safe, and a run whose client
// caches what it read, or the file's length, is found out, on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "bbsdata/share_probe.hpp"
#include "platform/platform.hpp"
#include "testing/child_process.hpp"
#include "testing/forwarding_platform.hpp"
#include "testing/network_share.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

using bbsdata::ShareProbeOptions;
using bbsdata::ShareProbeReport;

// A client that keeps what it read and wrote, and the file's length, and answers from
// them: what a network client with its caches on does between its own changes.
class CachingPlatform : public ForwardingPlatform {
 public:
  CachingPlatform(bool contents, bool length) : contents_(contents), length_(length) {}

  std::size_t readAt(std::FILE* stream, void* buffer, std::size_t size, std::uint64_t offset) override {
    if (contents_) {
      const auto it = blocks_.find({stream, offset});
      if (it != blocks_.end() && it->second.size() == size) {
        std::memcpy(buffer, it->second.data(), size);
        return size;
      }
    }
    const std::size_t n = target().readAt(stream, buffer, size, offset);
    if (n == size) blocks_[{stream, offset}].assign(static_cast<char*>(buffer), static_cast<char*>(buffer) + n);
    return n;
  }

  std::size_t writeAt(std::FILE* stream, const void* buffer, std::size_t size, std::uint64_t offset) override {
    const std::size_t n = target().writeAt(stream, buffer, size, offset);
    const auto* bytes = static_cast<const char*>(buffer);
    blocks_[{stream, offset}].assign(bytes, bytes + n);
    auto& known = sizes_[stream];
    known = std::max<std::int64_t>(known, static_cast<std::int64_t>(offset + n));
    return n;
  }

  std::int64_t fileLength(std::FILE* stream) override {
    const auto it = sizes_.find(stream);
    if (length_ && it != sizes_.end()) return it->second;
    return sizes_[stream] = target().fileLength(stream);
  }

 private:
  bool contents_, length_;
  std::map<std::pair<std::FILE*, std::uint64_t>, std::string> blocks_;
  std::map<std::FILE*, std::int64_t> sizes_;
};

// One run: args are the directory, the rounds, the seconds to wait for another, what
// its client caches ("none", "contents", "length") and the file it writes its report
// to. The report is each fault on a line, then "N made, M seen"; status 0 when safe.
KORVA_CHILD_MAIN(shareProbe) {
  CachingPlatform caching(args[3] == "contents", args[3] == "length");
  std::unique_ptr<ScopedPlatform> scoped;
  if (args[3] != "none") scoped = std::make_unique<ScopedPlatform>(caching);
  ShareProbeOptions options;
  options.rounds = std::stoi(args[1]);
  options.joinSeconds = std::stoi(args[2]);
  const ShareProbeReport report = bbsdata::probeShare(args[0], options);
  std::string text;
  for (const std::string& fault : report.faults) text += fault + "\n";
  text += std::to_string(report.changesMade) + " made, " + std::to_string(report.changesSeen) + " seen\n";
  testing::writeFile(args[4], text);
  return report.safe() ? 0 : 1;
}

struct ProbeResult {
  int status = -1;
  std::string output;
};

testing::ChildId startProbe(const std::string& dir, int rounds, int wait, const char* cache,
                            const std::string& report) {
  return testing::spawnChild("shareProbe", {dir, std::to_string(rounds), std::to_string(wait), cache, report});
}

ProbeResult endProbe(testing::ChildId child, const std::string& report) {
  ProbeResult r;
  r.status = testing::waitChild(child, 150);
  r.output = testing::pathExists(report) ? testing::readFile(report) : "";
  return r;
}

ProbeResult probe(const std::string& dir, int rounds, int wait, const char* cache) {
  testing::TempDir reports;  // off the directory tested, which must end empty
  return endProbe(startProbe(dir, rounds, wait, cache, reports / "report"), reports / "report");
}

// Under Wine, a test that starts pairs of these second processes now and then stays
// alive past its end (its output passed), until CTest's time runs out; the probe is
// the same on every system, and its runs in pairs are tested on Linux.
#ifdef _WIN32
constexpr bool kPairsSkipped = true;
#else
constexpr bool kPairsSkipped = false;
#endif

// Two runs at once in `dir`, the first with the cache given.
std::pair<ProbeResult, ProbeResult> twoRuns(const std::string& dir, const char* firstCache) {
  testing::TempDir reports;
  const testing::ChildId first = startProbe(dir, 50, 30, firstCache, reports / "first");
  const testing::ChildId second = startProbe(dir, 50, 30, "none", reports / "second");
  ProbeResult a = endProbe(first, reports / "first");
  return {a, endProbe(second, reports / "second")};
}

TEST(ShareProbeTest, TwoRunsOnOneCoherentDirectoryFindItSafeAndLeaveNothing) {
  if (kPairsSkipped) GTEST_SKIP() << "pairs of probe processes are tested on Linux";
  testing::TempDir dir;
  const auto [a, b] = twoRuns(dir.path(), "none");
  EXPECT_EQ(a.status, 0) << a.output;
  EXPECT_EQ(b.status, 0) << b.output;
  // Each run's changes followed the other's, nearly all of them.
  EXPECT_NE(a.output.find("seen"), std::string::npos);
  for (const auto* r : {&a, &b}) {
    int made = 0, seen = 0;
    ASSERT_EQ(std::sscanf(r->output.c_str(), "%d made, %d seen", &made, &seen), 2) << r->output;
    EXPECT_GE(made, 50);
    EXPECT_GE(seen, 49);
  }
  EXPECT_TRUE(testing::directoryNames(dir.path()).empty());
}

TEST(ShareProbeTest, ARunWhoseClientCachesIsFoundOutByBothRunsEveryTime) {
  if (kPairsSkipped) GTEST_SKIP() << "pairs of probe processes are tested on Linux";
  const struct {
    const char* cache;
    const char* fault;  // what the caching run reports
  } cases[] = {
      {"contents", bbsdata::kChangeNotSeen},
      {"length", bbsdata::kLengthNotSeen},
  };
  for (const auto& c : cases)
    for (int run = 0; run < 3; ++run) {
      testing::TempDir dir;
      const auto [cached, plain] = twoRuns(dir.path(), c.cache);
      EXPECT_EQ(cached.status, 1) << c.cache << ": " << cached.output;
      EXPECT_NE(cached.output.find(c.fault), std::string::npos) << c.cache << ": " << cached.output;
      EXPECT_EQ(plain.status, 1) << c.cache << ": " << plain.output;
      EXPECT_TRUE(testing::directoryNames(dir.path()).empty()) << c.cache;
    }
}

TEST(ShareProbeTest, ARunAloneShowsNothingAndSaysSo) {
  testing::TempDir dir;
  const ProbeResult alone = probe(dir.path(), 10, 0, "none");
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.output.find("no other run of the share test joined within 0 s"), std::string::npos) << alone.output;
  EXPECT_TRUE(testing::directoryNames(dir.path()).empty());
}

TEST(ShareProbeTest, AFileThatIsNotTheTestsIsLeftAsItIs) {
  testing::TempDir dir;
  testing::writeFile(dir / bbsdata::kShareProbeFile, "the sysop's own notes");
  const ProbeResult run = probe(dir.path(), 10, 0, "none");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("is not this test's scratch file"), std::string::npos) << run.output;
  EXPECT_EQ(testing::readFile(dir / bbsdata::kShareProbeFile), "the sysop's own notes");
}

// A scratch file that a run left behind when it died is taken over, and removed at the end.
TEST(ShareProbeTest, AScratchFileLeftByARunThatDiedIsStartedAfresh) {
  if (kPairsSkipped) GTEST_SKIP() << "pairs of probe processes are tested on Linux";
  testing::TempDir dir;
  testing::writeFile(dir / bbsdata::kShareProbeFile, std::string("KORVAST1") + std::string(64 * 20 - 8, '\x05'));
  const auto [a, b] = twoRuns(dir.path(), "none");
  EXPECT_EQ(a.status, 0) << a.output;
  EXPECT_EQ(b.status, 0) << b.output;
  EXPECT_TRUE(testing::directoryNames(dir.path()).empty());
}

// bbsdata share-test run at once through two mounts of a network share, as on two
// machines: 0 on a share with the settings nodes need, 1 on one with Gluster's
// default client caching, every time.
std::pair<testing::ProgramResult, testing::ProgramResult> twoCommands(const char* mount1, const char* mount2) {
  std::string first, second;
  if (!testing::mountsNamed(mount1, mount2, &first, &second)) return {};
  testing::SharedDir dir(first, second);
  // A client that caches may see the new directory through the other mount only a moment later.
  for (int i = 0; i < 1000 && !testing::pathExists(dir.second()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  testing::ProgramResult a;
  std::thread other([&] { a = testing::runProgram({BBSDATA_BINARY, "share-test", dir.first()}, dir.first()); });
  testing::ProgramResult b = testing::runProgram({BBSDATA_BINARY, "share-test", dir.second()}, dir.second());
  other.join();
  EXPECT_TRUE(testing::directoryNames(dir.first()).empty());
  return {a, b};
}

TEST(TwoMountsShareTest, TheCommandFindsTheShareSafe) {
  if (!testing::mountsNamed(testing::kShareMount1, testing::kShareMount2, nullptr, nullptr))
    GTEST_SKIP() << testing::kNoMountsReason;
  for (int run = 0; run < 2; ++run) {
    const auto [a, b] = twoCommands(testing::kShareMount1, testing::kShareMount2);
    EXPECT_EQ(a.status, 0) << a.output << a.errors;
    EXPECT_EQ(b.status, 0) << b.output << b.errors;
  }
}

TEST(TwoMountsShareTest, TheCommandFindsTheCachingShareUnsafeEveryTime) {
  if (!testing::mountsNamed(testing::kCachingMount1, testing::kCachingMount2, nullptr, nullptr))
    GTEST_SKIP() << testing::kNoMountsReason;
  for (int run = 0; run < 5; ++run) {
    const auto [a, b] = twoCommands(testing::kCachingMount1, testing::kCachingMount2);
    EXPECT_EQ(a.status, 1) << a.output << a.errors;
    EXPECT_EQ(b.status, 1) << b.output << b.errors;
    EXPECT_NE((a.output + b.output).find("client caching is on?"), std::string::npos) << a.output << b.output;
  }
}

}  // namespace
}  // namespace korva
