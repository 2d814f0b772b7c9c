#include "userdb/conf_layout.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "platform/platform.hpp"
#include "records/conf_add_journal.hpp"
#include "shareio/block_io.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"

namespace korva {

namespace {

constexpr char kMark[8] = {'C', 'O', 'N', 'F', 'A', 'D', 'D', '1'};
constexpr std::int32_t kMaxConferences = 32767;  // conferenceCount is signed 16-bit
constexpr std::uint16_t kCounterSize = sizeof(ConfUserRecord);
constexpr std::uint16_t kConferenceSize = sizeof(ConfRecord);
constexpr std::uint64_t kHeaderSize = sizeof(ConfAddJournalHeader);

using Outcome = ConferenceAdd::Outcome;

ConferenceAdd result(Outcome outcome, const std::string& file = "") {
  ConferenceAdd r;
  r.outcome = outcome;
  r.file = file;
  return r;
}

// Moves `count` records of `size` bytes at `offset`, all of them or it fails.
bool readRecords(std::FILE* stream, void* data, std::uint16_t size, std::uint16_t count, std::uint64_t offset) {
  return count == 0 || lockedReadAt(data, size, count, stream, offset) == count;
}
bool writeRecords(std::FILE* stream, const void* data, std::uint16_t size, std::uint16_t count,
                  std::uint64_t offset) {
  return count == 0 || lockedWriteAt(data, size, count, stream, offset) == count;
}

// The journal on `stream` read into `header`: true when it is marked whole.
bool markedWhole(std::FILE* stream, ConfAddJournalHeader* header) {
  return readRecords(stream, header, sizeof *header, 1, 0) && std::memcmp(header->mark, kMark, sizeof kMark) == 0;
}

// Copies the rows of a journal marked whole over USERS.SPM, extends MCONF.DAT to its
// conferences and makes both durable. Every step writes what the journal says, so a
// kill anywhere leaves it to be done again.
ConferenceAdd copyIntoPlace(std::FILE* journal, const ConfAddJournalHeader& header) {
  const std::int64_t before = header.before.get(), after = header.after.get(), rows = header.rows.get();
  const std::int64_t conferences = confFile.count();
  const std::uint64_t rowBytes = std::uint64_t(after) * kCounterSize;
  if (after > kMaxConferences || before >= after || conferences < before || conferences > after ||
      fileLength(journal) != static_cast<std::int64_t>(kHeaderSize + rowBytes * rows))
    return result(Outcome::badJournal, conferenceJournalPath());

  std::vector<unsigned char> row(rowBytes);
  for (std::int64_t r = 0; r < rows; ++r) {
    if (!readRecords(journal, row.data(), kCounterSize, static_cast<std::uint16_t>(after), kHeaderSize + rowBytes * r))
      return result(Outcome::failed, conferenceJournalPath());
    if (!writeRecords(usersSpmFile.stream, row.data(), kCounterSize, static_cast<std::uint16_t>(after), rowBytes * r))
      return result(Outcome::failed, usersSpmFile.openedPath());
  }
  // The new conferences, empty, written whole over whatever a cut-short extension left.
  constexpr std::int64_t kChunk = 64;
  const std::vector<unsigned char> empty(std::size_t{kChunk} * kConferenceSize, 0);
  for (std::int64_t k = conferences; k < after; k += kChunk) {
    const auto n = static_cast<std::uint16_t>(std::min(kChunk, after - k));
    if (!writeRecords(confFile.stream, empty.data(), kConferenceSize, n, std::uint64_t(k) * kConferenceSize))
      return result(Outcome::failed, confFile.openedPath());
  }
  if (!platform().syncFile(usersSpmFile.stream)) return result(Outcome::failed, usersSpmFile.openedPath());
  if (!platform().syncFile(confFile.stream)) return result(Outcome::failed, confFile.openedPath());

  conferenceCount = static_cast<std::int16_t>(after);
  ConferenceAdd done = result(Outcome::finished);
  done.before = static_cast<std::int32_t>(before);
  done.after = static_cast<std::int32_t>(after);
  done.rows = rows;
  return done;
}

// The add the journal holds, carried to its end: the journal is closed, and removed
// once the copy is in place.
ConferenceAdd finish(std::FILE* journal, const ConfAddJournalHeader& header) {
  const ConferenceAdd done = copyIntoPlace(journal, header);
  closeStream(journal);
  const std::string path = conferenceJournalPath();
  if (done.outcome == Outcome::finished && !platform().removeFile(path.c_str())) return result(Outcome::failed, path);
  return done;
}

// Writes the rows of USERS.SPM laid out for `after` conferences into the journal and
// marks it whole. The path of the file a step failed on, or empty once it is marked.
std::string writeJournal(std::FILE* journal, ConfAddJournalHeader& header, std::int64_t spmRecords) {
  const std::string journalPath = conferenceJournalPath();
  const std::int64_t before = header.before.get(), after = header.after.get(), rows = header.rows.get();
  const std::uint64_t rowBytes = std::uint64_t(after) * kCounterSize;
  if (!writeRecords(journal, &header, sizeof header, 1, 0)) return journalPath;
  std::vector<unsigned char> row(rowBytes);
  for (std::int64_t r = 0; r < rows; ++r) {
    std::fill(row.begin(), row.end(), 0);  // the new conferences, and counters never written, are zero
    const auto stored = static_cast<std::uint16_t>(std::min(before, spmRecords - r * before));
    if (!readRecords(usersSpmFile.stream, row.data(), kCounterSize, stored, std::uint64_t(r * before) * kCounterSize))
      return usersSpmFile.openedPath();
    if (!writeRecords(journal, row.data(), kCounterSize, static_cast<std::uint16_t>(after), kHeaderSize + rowBytes * r))
      return journalPath;
  }
  // Marked only once every row is on the disk.
  Platform& os = platform();
  if (!os.syncFile(journal)) return journalPath;
  std::memcpy(header.mark, kMark, sizeof kMark);
  return writeRecords(journal, &header, sizeof header, 1, 0) && os.syncFile(journal) ? "" : journalPath;
}

}  // namespace

std::string conferenceJournalPath() { return buildPath(mainNodePath, "MWORK\\CONFADD.JNL"); }

bool unfinishedConferenceAdd(std::int32_t* before, std::int32_t* after) {
  const std::string path = conferenceJournalPath();
  if (!fileExists(path)) return false;
  std::FILE* journal = sharedOpen(path.c_str(), "rb", kDenyNone);
  if (!journal) return false;
  ConfAddJournalHeader header;
  const bool marked = markedWhole(journal, &header);
  closeStream(journal);
  if (marked) {
    *before = static_cast<std::int32_t>(header.before.get());
    *after = static_cast<std::int32_t>(header.after.get());
  }
  return marked;
}

ConferenceAdd addConferences(std::int32_t count) {
  if (count < 1) return result(Outcome::tooMany, confFile.openedPath());
  const std::string journalPath = conferenceJournalPath();
  if (fileExists(journalPath)) {
    std::FILE* journal = sharedOpen(journalPath.c_str(), "rb", kDenyAll);
    if (!journal) return result(Outcome::failed, journalPath);
    ConfAddJournalHeader header;
    if (markedWhole(journal, &header)) return finish(journal, header);
    closeStream(journal);  // a journal never marked: the add it began changed nothing
  }

  const std::int64_t conferences = confFile.count(), spmRecords = usersSpmFile.count();
  if (fileLength(confFile.stream) % kConferenceSize != 0) return result(Outcome::notWhole, confFile.openedPath());
  if (fileLength(usersSpmFile.stream) % kCounterSize != 0) return result(Outcome::notWhole, usersSpmFile.openedPath());
  if (conferences == 0 && spmRecords > 0) return result(Outcome::unknownLayout, usersSpmFile.openedPath());
  const std::int64_t after = conferences + count;
  // Rows beyond the file's end hold only zero counters, which need no writing.
  const std::int64_t rows = conferences == 0 ? 0 : (spmRecords + conferences - 1) / conferences;
  if (after > kMaxConferences) return result(Outcome::tooMany, confFile.openedPath());
  if (rows * after > usersSpmFile.maxRecords()) return result(Outcome::tooMany, usersSpmFile.openedPath());

  ConfAddJournalHeader header;
  std::memset(&header, 0, sizeof header);
  header.before.set(static_cast<std::uint32_t>(conferences));
  header.after.set(static_cast<std::uint32_t>(after));
  header.rows.set(static_cast<std::uint32_t>(rows));
  std::FILE* journal = sharedOpen(journalPath.c_str(), "w+b", kDenyAll);
  if (!journal) return result(Outcome::failed, journalPath);
  if (const std::string failedOn = writeJournal(journal, header, spmRecords); !failedOn.empty()) {
    closeStream(journal);
    platform().removeFile(journalPath.c_str());  // never marked: it would change nothing all the same
    return result(Outcome::failed, failedOn);
  }
  ConferenceAdd added = finish(journal, header);
  if (added.outcome == Outcome::finished) added.outcome = Outcome::added;
  return added;
}

}  // namespace korva
