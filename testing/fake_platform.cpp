/*
 * Answers opens and region locks from the test's script while it has refusals left, and otherwise
 * hands them to the wrapped platform and records the outcome. Opening notes the stream's path so
 * that closing can name it, and a granted record lock is kept until its unlock so that the kind
 * can be reported. The offset sorts locks into the update lock, writers' claims and plain regions,
 * and the script refuses only plain ones.
 */
#include "testing/fake_platform.hpp"

#include <algorithm>

#include "platform/share_markers.hpp"
#include "shareio/retry_policy.hpp"
#include "testing/child_process.hpp"

namespace korva::testing {

// The index restarts with each round, so with 60 refusals and 2 rounds entry 60 is giveWayPause(0)
// again, not another long pause.
std::vector<unsigned> refusedLockPauses(int refusals, int rounds) {
  std::vector<unsigned> pauses;
  for (int round = 0; round < rounds; ++round)
    for (int i = 0; i < refusals; ++i) pauses.push_back(i < kGiveWayTries ? giveWayPause(i) : kRetryPauseMs);
  return pauses;
}

std::vector<unsigned> giveWayPauses(int polls) {
  std::vector<unsigned> pauses;
  for (int i = 0; i < polls; ++i) pauses.push_back(giveWayPause(i));
  return pauses;
}

// Leaves the script, paths_ and held_ alone: a stream opened or a lock taken before the clearing
// still gets its path or kind later. Since `writes` restarts at 0, dieBeforeWrite and shortWrite
// count from here.
void FakePlatform::clearRecords() {
  locks.clear();
  unlocks.clear();
  pauses.clear();
  opened.clear();
  openAttempts = 0;
  closed.clear();
  closedStreams.clear();
  updateLocks = 0;
  writes = 0;
  claims.clear();
  claimUnlocks.clear();
  claimTests = 0;
}

std::FILE* FakePlatform::recordOpen(std::FILE* stream, const char* path) {
  if (stream) {
    opened.emplace_back(path);
    paths_.emplace_back(stream, path);
  }
  return stream;
}

std::FILE* FakePlatform::openShared(const char* path, const char* mode, std::uint16_t sharing,
                                    OpenDisposition disposition, OpenError* error) {
  ++openAttempts;
  // A scripted refusal counts as an attempt but never reaches the real system, so no file is
  // created or truncated by it.
  if (refuseOpens > 0) {
    --refuseOpens;
    *error = refuseOpensWith;
    return nullptr;
  }
  return recordOpen(target().openShared(path, mode, sharing, disposition, error), path);
}

std::FILE* FakePlatform::openPlain(const char* path, const char* mode) {
  return recordOpen(target().openPlain(path, mode), path);
}

ReplaceError FakePlatform::createReplacement(const char* path, Replacement* replacement) {
  const ReplaceError result = target().createReplacement(path, replacement);
  recordOpen(replacement->stream, path);
  return result;
}

int FakePlatform::close(std::FILE* stream) {
  auto it = std::find_if(paths_.begin(), paths_.end(), [&](const auto& p) { return p.first == stream; });
  if (it != paths_.end()) {
    closed.push_back(it->second);
    // The entry must go, because the C library may give a later open the same FILE address, and
    // the search would then find the old path.
    paths_.erase(it);
  } else {
    closed.emplace_back("?");
  }
  closedStreams.push_back(stream);
  return target().close(stream);
}

std::size_t FakePlatform::writeAt(std::FILE* stream, const void* buffer, std::size_t length,
                                  std::uint64_t offset) {
  ++writes;
  if (writes == dieBeforeWrite) dieNow();
  if (onWrite) onWrite(writes);
  // The halving rounds down: 7 bytes become 3, and a single byte becomes 0. The caller sees the
  // target's count for the shortened write.
  return target().writeAt(stream, buffer, writes == shortWrite ? length / 2 : length, offset);
}

LockResult FakePlatform::lockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length,
                                    LockKind kind) {
  if (offset == kUpdateLockOffset) {
    ++updateLocks;
    return target().lockRegion(stream, offset, length, kind);
  }
  if (offset >= kWaitingWriterBase) {
    const LockResult claim = target().lockRegion(stream, offset, length, kind);
    // Listed relative to the base, so a claim at kWaitingWriterBase + 256 compares equal to a
    // region at 256.
    claims.push_back({offset - kWaitingWriterBase, length, claim == LockResult::granted, kind});
    return claim;
  }
  LockResult result;
  // These two refusals come first and leave refuseLocks untouched; with only refuseLocks = 2, two
  // attempts fail and the third is real.
  if (refuseEveryLock || std::find(refuseLocksAt.begin(), refuseLocksAt.end(), offset) != refuseLocksAt.end()) {
    result = refuseLocksWith;
  } else if (refuseLocks > 0) {
    --refuseLocks;
    result = refuseLocksWith;
  } else {
    result = target().lockRegion(stream, offset, length, kind);
  }
  const bool granted = result == LockResult::granted;
  locks.push_back({offset, length, granted, kind});
  if (granted) held_.push_back({stream, offset, length, kind});
  return result;
}

bool FakePlatform::unlockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length) {
  const bool done = target().unlockRegion(stream, offset, length);
  if (offset == kUpdateLockOffset) return done;
  if (offset >= kWaitingWriterBase) {
    claimUnlocks.push_back({offset - kWaitingWriterBase, length, done});
    return done;
  }
  // The call carries no kind, so it is looked up by stream, offset and length; an unlock that
  // matches no held lock is listed as exclusive.
  LockKind kind = LockKind::exclusive;
  auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) {
    return h.stream == stream && h.offset == offset && h.length == length;
  });
  if (it != held_.end()) {
    kind = it->kind;
    held_.erase(it);
  }
  unlocks.push_back({offset, length, done, kind});
  return done;
}

LockResult FakePlatform::testRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) {
  if (offset >= kWaitingWriterBase) {
    ++claimTests;
    if (writerWaitsFor > 0) {
      --writerWaitsFor;
      return LockResult::conflict;
    }
  }
  return target().testRegion(stream, offset, length, kind);
}

}  // namespace korva::testing
