// A platform for tests that scripts what the real one would answer (lock and open
// refusals, the file-sharing check) and records every lock, unlock, open, close and
// pause. Pauses are recorded, never slept; everything else passes through to the
// real operating system, so files, and locks that were granted, are real.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/forwarding_platform.hpp"

namespace korva::testing {

// A lock or unlock; an unlock carries the kind of the lock it released.
struct RegionCall {
  std::uint64_t offset;
  std::uint64_t length;
  bool granted;
  LockKind kind = LockKind::exclusive;
  bool operator==(const RegionCall&) const = default;
};

// The pauses of a record or region lock refused `refusals` times from the start of
// its wait, `rounds` such waits one after the other: the first few short and growing
// (a refusal is a writer's, which holds the region for one transfer), then a second each.
std::vector<unsigned> refusedLockPauses(int refusals = 60, int rounds = 1);

// The pauses of a reader that gives way to a writer's claim `polls` times.
std::vector<unsigned> giveWayPauses(int polls);

class FakePlatform : public ForwardingPlatform {
 public:
  explicit FakePlatform(Platform& real = systemPlatform()) : ForwardingPlatform(real) {}

  // --- script ---
  std::uint8_t shareAnswer = 0xFF;
  int refuseLocks = 0;          // record and region lock attempts still to refuse before passing through
  bool refuseEveryLock = false;  // refuse all record and region lock attempts
  std::vector<std::uint64_t> refuseLocksAt;  // refuse every lock attempt at these offsets
  LockResult refuseLocksWith = LockResult::conflict;  // the answer of a refused lock
  int refuseOpens = 0;          // open attempts still to refuse with `refuseOpensWith`
  OpenError refuseOpensWith = OpenError::sharingConflict;
  // Called after each pause with the number of pauses so far: lets a test make
  // another process let go while this one waits.
  std::function<void(std::size_t)> onPause;
  // Called before each write with the number of writes so far, this one included.
  std::function<void(std::size_t)> onWrite;
  // The process kills itself before this write (counted from 1): a node that dies
  // between two steps. 0: never.
  std::size_t dieBeforeWrite = 0;
  // Tests of writers' claims still to answer "a writer waits" (a conflict) before
  // passing through. Writers' claims themselves are never refused by the script.
  int writerWaitsFor = 0;
  // This write (counted from 1) moves only the first half of its bytes, as on a full
  // disk. 0: never.
  std::size_t shortWrite = 0;

  // --- record ---
  std::vector<RegionCall> locks;  // record and region locks (the update lock and writers' claims are not listed)
  std::vector<RegionCall> unlocks;
  std::vector<RegionCall> claims;        // writers' claims, at the offset of the region claimed
  std::vector<RegionCall> claimUnlocks;  // likewise
  int claimTests = 0;                    // readers' tests of the claims
  std::vector<unsigned> pauses;
  std::vector<std::string> opened;  // paths of the successful opens
  int openAttempts = 0;
  std::vector<std::string> closed;  // paths of the streams closed, in order
  std::vector<std::FILE*> closedStreams;
  int updateLocks = 0;
  std::size_t writes = 0;

  void clearRecords();

  std::uint8_t shareInstallCheck() override { return shareAnswer; }
  std::FILE* openShared(const char* path, const char* mode, std::uint16_t sharing,
                        OpenDisposition disposition, OpenError* error) override;
  std::FILE* openPlain(const char* path, const char* mode) override;
  ReplaceError createReplacement(const char* path, Replacement* replacement) override;  // listed as `path`
  int close(std::FILE* stream) override;
  std::size_t writeAt(std::FILE* stream, const void* buffer, std::size_t length, std::uint64_t offset) override;
  LockResult lockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override;
  bool unlockRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override;
  LockResult testRegion(std::FILE* stream, std::uint64_t offset, std::uint64_t length, LockKind kind) override;
  void pause(unsigned milliseconds) override {
    pauses.push_back(milliseconds);
    if (onPause) onPause(pauses.size());
  }

 private:
  // Lists a stream just opened (null: nothing) under `path`; returns it.
  std::FILE* recordOpen(std::FILE* stream, const char* path);

  std::vector<std::pair<std::FILE*, std::string>> paths_;
  struct Held {
    std::FILE* stream;
    std::uint64_t offset, length;
    LockKind kind;
  };
  std::vector<Held> held_;  // granted record locks, for the kind of their unlock
};

}  // namespace korva::testing
