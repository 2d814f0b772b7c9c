/*
 * Hands jobs to parked threads and counts the shares back in. start raises jobNumber_ under the
 * mutex, and each thread compares it with the last number it ran, so no share runs twice. One
 * condition variable signals a new job, a finished one and the stop.
 */
#include "tool/worker_pool.hpp"

#include <system_error>

namespace korva {

WorkerPool::WorkerPool(int threads) {
  for (int share = 0; share < threads; ++share) {
    try {
      threads_.emplace_back(&WorkerPool::run, this, share);
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: the pool works with those it has
    }
  }
}

WorkerPool::~WorkerPool() {
  // Without this wait, a thread not yet awake for the last job would see stopping_ and skip its
  // share.
  wait();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::start(std::function<void(int)> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    ++jobNumber_;
    running_ = size();
  }
  changed_.notify_all();
}

void WorkerPool::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
}

void WorkerPool::run(int share) {
  std::uint64_t done = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || jobNumber_ != done; });
    if (stopping_) return;
    done = jobNumber_;
    lock.unlock();
    job_(share);  // job_ changes only once every share has returned
    lock.lock();
    if (--running_ == 0) changed_.notify_all();
  }
}

}  // namespace korva
