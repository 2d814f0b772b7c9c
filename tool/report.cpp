#include "tool/report.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/platform.hpp"
#include "shareio/stream_registry.hpp"
#include "tool/failures.hpp"
#include "tool/user_block.hpp"
#include "tool/user_pass.hpp"

namespace korva {

namespace {

constexpr const char* kListing = "USER.LST";

// The new listing while it is being written. Whatever ends the program before it
// is in place (an unreadable record, a fatal reopen, a failed write) gives it up,
// through a handler that runs before the end of the program closes every stream.
struct PendingListing {
  Replacement replacement;
  StreamId id = 0;
  bool active = false;
} pending;

void discardPendingListing() {
  if (!pending.active) return;
  if (pending.replacement.stream) closeStream(pending.replacement.stream, pending.id);
  platform().discardReplacement(pending.replacement);
  pending = PendingListing{};
}

std::FILE* startListing() {
  static bool handlerRegistered = false;
  if (!handlerRegistered) {
    handlerRegistered = true;
    std::atexit(discardPendingListing);
  }
  const ReplaceError error = platform().createReplacement(kListing, &pending.replacement);
  if (error == ReplaceError::inUse) exitListingInUse();
  if (error != ReplaceError::none) exitCannotOpenListing();
  std::FILE* out = pending.replacement.stream;
  pending.id = registerStream(out);
  pending.active = true;
  return out;
}

// Everything written, flushed, on the disk and closed, then put in place.
void finishListing() {
  Platform& os = platform();
  std::FILE* out = pending.replacement.stream;
  const bool written = !std::ferror(out) && std::fflush(out) == 0 && os.syncFile(out);
  const bool closed = closeStream(out, pending.id) == 0;
  pending.replacement.stream = nullptr;
  if (!written || !closed) exitCannotWriteListing();  // the handler gives the new file up
  pending.active = false;
  const ReplaceError error = os.replaceFile(pending.replacement);
  if (error == ReplaceError::inUse) exitListingInUse();
  if (error != ReplaceError::none) exitCannotWriteListing();
}

// The listing goes out in pieces of the blocks of 128 users, at least 64 KiB each.
constexpr std::int32_t kBlocksPerPiece = 128;
static_assert(kBlocksPerPiece * kMinUserBlockBytes >= 64 * 1024);

struct Piece {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

// One piece per share: the shares of a round are positions of the table in order.
struct Round {
  UserPass pass;
  std::vector<Piece> pieces;
};

// The blocks of the table's users, written to `out` in table order. The table goes in
// rounds of one piece per thread; while this thread writes one round, the pool reads
// and formats the next, so at most two rounds of pieces are held.
void writeBlocks(std::FILE* out, const SortTable& table, WorkerPool* pool) {
  const int shares = pool ? pool->size() : 1;
  const std::int32_t perRound = kBlocksPerPiece * shares;
  Round rounds[2];
  for (Round& round : rounds) {
    round.pieces.resize(static_cast<std::size_t>(shares));
    // No memory ends the program like every other failure: the new listing is removed.
    for (Piece& piece : round.pieces) {
      piece.bytes.reset(new (std::nothrow) char[kBlocksPerPiece * kMaxUserBlockBytes]);
      if (!piece.bytes) exitOutOfMemory();
    }
    round.pass.recordOf = [&table](std::int32_t at) {
      return static_cast<std::int32_t>(table.entries[at].userNumber);
    };
    round.pass.use = [&table, &round](int s, std::int32_t at, const UserRecord& user) {
      Piece& piece = round.pieces[static_cast<std::size_t>(s)];
      piece.size += formatUserBlock(piece.bytes.get() + piece.size, table.entries[at].userNumber, user);
    };
  }
  const auto start = [&](Round& round, std::int32_t begin) {
    round.pass.begin = begin;
    round.pass.end = std::min(table.count, begin + perRound);
    for (Piece& piece : round.pieces) piece.size = 0;
    if (pool) startPass(*pool, round.pass);
  };

  if (table.count == 0) return;
  start(rounds[0], 0);
  for (int i = 0;; i ^= 1) {
    Round& round = rounds[i];
    finishPass(pool, round.pass);
    const bool more = round.pass.end < table.count;
    if (more) start(rounds[i ^ 1], round.pass.end);
    for (const Piece& piece : round.pieces)
      if (std::fwrite(piece.bytes.get(), 1, piece.size, out) != piece.size) exitCannotWriteListing();
    platform().beginSync(out);  // the disk writes while the next rounds are read
    if (!more) return;
  }
}

}  // namespace

void writeReport(const SortTable& table, WorkerPool* pool) {
  std::FILE* out = startListing();
  std::setvbuf(out, nullptr, _IONBF, 0);  // every piece goes out whole, in one write
  writeBlocks(out, table, pool);
  finishListing();
}

}  // namespace korva
