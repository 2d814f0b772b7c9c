#include "tool/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

namespace korva {
namespace {

// Each job runs once on every share, on as many threads as shares, and `wait`
// returns only after all of them: job after job, with nothing left over.
TEST(WorkerPoolTest, RunsEachJobOnceOnEveryShareAndWaitsForAll) {
  for (int threads : {1, 4}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    std::vector<int> sums(static_cast<std::size_t>(threads), 0);
    for (int job = 1; job <= 500; ++job) {
      std::vector<std::thread::id> ran(static_cast<std::size_t>(threads));
      pool.start([&, job](int share) {
        sums[static_cast<std::size_t>(share)] += job;
        ran[static_cast<std::size_t>(share)] = std::this_thread::get_id();
      });
      pool.wait();
      EXPECT_EQ(std::set<std::thread::id>(ran.begin(), ran.end()).size(), static_cast<std::size_t>(threads));
    }
    for (int sum : sums) EXPECT_EQ(sum, 500 * 501 / 2);
  }
}

TEST(WorkerPoolTest, ThePoolEndsAfterTheJobStartedLast) {
  std::atomic<int> shares{0};
  {
    WorkerPool pool(3);
    pool.start([&](int) { ++shares; });
  }  // no wait: the end of the pool waits
  EXPECT_EQ(shares, 3);
  WorkerPool idle(2);  // and one that never ran a job ends too
}

}  // namespace
}  // namespace korva
