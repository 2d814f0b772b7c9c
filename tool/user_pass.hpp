// A pass over the records of USERS.DAT, spread over a few threads. Each record is
// read once, under the lock of exactly its bytes that `RecordFile` takes around one
// read; every share of the pass reads its own run of positions, in order, into a
// buffer of its own. A share that meets a record it cannot read in one round stops
// there, and once every share has returned this thread reads what they left, share
// by share in order, with the rounds of `RecordFile::read` (which may reopen the
// file: no other thread reads it then); the round the share waited counts as the
// first of the record it stopped at, so a record locked for good is reported after
// three rounds, as in a pass on one thread. The first record in pass order that
// still cannot be read is the one reported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "datafiles/record_file.hpp"
#include "records/user_record.hpp"
#include "tool/worker_pool.hpp"

namespace korva {

// Up to four threads read at once: more were slower.
inline constexpr int kMaxPassThreads = 4;

// Fewer users than this are read by one thread: threads never make a small BBS slower.
inline constexpr std::int32_t kThreadedPassUsers = 2048;

// The threads for passes over `users` records: one without the file-sharing service,
// for a small BBS, or on a machine of one core; else up to kMaxPassThreads.
int passThreads(std::int64_t users);

// Those threads, started; null when one thread does the work (this one), also when the
// system gives no second thread.
std::unique_ptr<WorkerPool> startPassThreads(std::int64_t users);

struct UserPass {
  std::int32_t begin = 0, end = 0;                      // the positions [begin, end)
  std::function<std::int32_t(std::int32_t)> recordOf;  // the record number at a position
  // Called with each position's record, in order within a share; a share runs on one
  // thread at a time, the shares of a pass on different threads at once.
  std::function<void(int share, std::int32_t position, const UserRecord& record)> use;
  std::vector<std::int32_t> stops;  // per share: where it stopped (its end when it did not)
  std::vector<RecordWait> waits;    // per share: the transfer of the record it stopped at
};

// Starts the pass on the pool's threads, one share each, and returns at once.
void startPass(WorkerPool& pool, UserPass& pass);

// Waits for the pass started on `pool` and reads in turn what its shares left; without
// a pool the whole pass is read in turn, as share 0. A record that cannot be read ends
// the program ("Unable to read record N of PATH").
void finishPass(WorkerPool* pool, UserPass& pass);

}  // namespace korva
