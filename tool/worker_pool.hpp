// A few threads that run one job at a time, each on its own share of it: how the
// tool's passes over USERS.DAT are spread. The threads start once and wait between
// jobs, so a job costs no thread start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korva {

class WorkerPool {
 public:
  // Starts up to `threads` threads: fewer when the system gives no more.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return static_cast<int>(threads_.size()); }

  // Runs job(share) on every thread, share 0 to size() - 1, and returns at once. The
  // job started before must have been waited for.
  void start(std::function<void(int share)> job);

  // Returns when every share of the job started last has returned.
  void wait();

 private:
  void run(int share);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(int)> job_;
  std::uint64_t jobNumber_ = 0;  // of the job started last
  int running_ = 0;              // shares of it not yet returned
  bool stopping_ = false;
};

}  // namespace korva
