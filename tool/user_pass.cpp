/*
 * Cuts a range of positions into contiguous shares, has pool threads read them, then lets the
 * calling thread read what they left. startPass sizes stops by the pool and finishPass recomputes
 * the share bounds from that size, so begin and end must not change in between. The threads hold
 * the pass by reference, so it must outlive the job.
 */
#include "tool/user_pass.hpp"

#include <algorithm>
#include <thread>

#include "datafiles/instances.hpp"
#include "shareio/region_lock.hpp"
#include "tool/failures.hpp"

namespace korva {

namespace {

// Share s of `shares` begins here and ends where share s + 1 begins.
std::int32_t shareBegin(const UserPass& pass, int shares, int s) {
  // The 64-bit product cannot overflow. With 3000 positions from 0 and 4 shares, the shares begin
  // at 0, 750, 1500 and 2250; s == shares gives the end.
  const std::int64_t length = pass.end - pass.begin;
  return pass.begin + static_cast<std::int32_t>(length * s / shares);
}

}  // namespace

int passThreads(std::int64_t users) {
  if (shareInstalled != 1 || users < kThreadedPassUsers) return 1;
  // This may be 0 when the count is unknown; the clamp makes it 1.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxPassThreads);
}

std::unique_ptr<WorkerPool> startPassThreads(std::int64_t users) {
  const int threads = passThreads(users);
  if (threads < 2) return nullptr;
  auto pool = std::make_unique<WorkerPool>(threads);
  if (pool->size() < 2) return nullptr;
  return pool;
}


void startPass(WorkerPool& pool, UserPass& pass) {
  const int shares = pool.size();
  pass.stops.assign(static_cast<std::size_t>(shares), 0);
  pass.waits.assign(static_cast<std::size_t>(shares), RecordWait{});
  pool.start([&pass, shares](int s) {
    const std::int32_t end = shareBegin(pass, shares, s + 1);
    UserRecord record;
    std::int32_t at = shareBegin(pass, shares, s);
    for (; at < end; ++at) {
      if (!usersFile.readInto(pass.recordOf(at), record, &pass.waits[static_cast<std::size_t>(s)])) break;
      pass.use(s, at, record);
    }
    // After a break this is the unread position, otherwise the share's end, which leaves
    // finishPass nothing to read.
    pass.stops[static_cast<std::size_t>(s)] = at;
  });
}

void finishPass(WorkerPool* pool, UserPass& pass) {
  if (pool) {
    pool->wait();
  } else {
    pass.stops.assign(1, pass.begin);
    pass.waits.assign(1, RecordWait{});
  }
  const int shares = static_cast<int>(pass.stops.size());
  for (int s = 0; s < shares; ++s) {
    const std::int32_t end = shareBegin(pass, shares, s + 1);
    const std::int32_t stop = pass.stops[static_cast<std::size_t>(s)];
    for (std::int32_t at = stop; at < end; ++at) {
      const std::int32_t n = pass.recordOf(at);
      if (!usersFile.read(n, at == stop ? &pass.waits[static_cast<std::size_t>(s)] : nullptr)) exitUnreadable(n);
      pass.use(s, at, usersFile.recordBuffer);
    }
  }
}

}  // namespace korva
