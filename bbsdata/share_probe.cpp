#include "bbsdata/share_probe.hpp"

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <map>
#include <random>

#include "datafiles/fatal.hpp"
#include "datafiles/paths.hpp"
#include "datafiles/record_file.hpp"
#include "datafiles/update_lock.hpp"
#include "platform/platform.hpp"
#include "platform/share_markers.hpp"
#include "records/layout.hpp"
#include "shareio/block_io.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"

namespace korva::bbsdata {

namespace {

// Every record of the scratch file. Record 1 names the last change, records 2 to
// 1 + kSlots are the runs' slots, and record kFirstChange - 1 + v holds change v.
struct ProbeRecord {
  Bytes<8> magic;
  Le32 value;      // the last change (record 1), the slot's number, or the change's number
  Le32 runId;      // who made it
  Le32 seq;        // the how-manyth change of that run
  Bytes<44> fill;  // a change's own pattern, so that a record seen in part shows
};
static_assert(sizeof(ProbeRecord) == 64);

constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'A', 'S', 'T', '1'};
constexpr int kSlots = 8;
constexpr std::int32_t kFirstChange = 2 + kSlots;

// Protocol bytes far above the records, beside the lock map's markers.
constexpr std::uint64_t kPresence = kMarkerBase + 4096;       // + slot: exclusive while a run is there
constexpr std::uint64_t kRunning = kMarkerBase + 8192;        // + slot: exclusive while it makes changes
constexpr std::uint64_t kPublished = kMarkerBase + (1 << 20);  // + change: shared by its maker until it leaves

using Clock = std::chrono::steady_clock;

std::uint8_t patternByte(std::uint32_t value, std::uint32_t runId, std::size_t i) {
  return static_cast<std::uint8_t>(value * 31u + runId * 7u + i);
}

bool isOurs(const ProbeRecord& r) { return std::memcmp(r.magic, kMagic, sizeof kMagic) == 0; }

ProbeRecord change(std::uint32_t value, std::uint32_t runId, std::uint32_t seq) {
  ProbeRecord r{};
  std::memcpy(r.magic, kMagic, sizeof kMagic);
  r.value.set(value);
  r.runId.set(runId);
  r.seq.set(seq);
  for (std::size_t i = 0; i < sizeof r.fill; ++i) r.fill[i] = patternByte(value, runId, i);
  return r;
}

bool isChange(const ProbeRecord& r, std::uint32_t value) {
  if (!isOurs(r) || r.value.get() != value) return false;
  for (std::size_t i = 0; i < sizeof r.fill; ++i)
    if (r.fill[i] != patternByte(value, r.runId.get(), i)) return false;
  return true;
}

// The failure an open or a transfer reports through the fatal hook, kept instead of ending the program.
std::string* hookedFailure = nullptr;

__attribute__((format(printf, 1, 2))) void keepFailure(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = formatMessage(format, args);
  va_end(args);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (hookedFailure && hookedFailure->empty()) *hookedFailure = text;
}

class ScopedFatalHook {
 public:
  explicit ScopedFatalHook(std::string* failure) : previous_(fatalHandler) {
    hookedFailure = failure;
    fatalHandler = keepFailure;
  }
  ~ScopedFatalHook() {
    fatalHandler = previous_;
    hookedFailure = nullptr;
  }
  ScopedFatalHook(const ScopedFatalHook&) = delete;
  ScopedFatalHook& operator=(const ScopedFatalHook&) = delete;

 private:
  FatalHandler previous_;
};

class Run {
 public:
  Run(const std::string& dir, const ShareProbeOptions& options)
      : path_(buildPath(dir, kShareProbeFile)), options_(options), hook_(&failure_) {
    std::random_device random;
    while (id_ == 0) id_ = random();
  }

  ShareProbeReport take() {
    if (!join()) return leave();
    makeChanges();
    checkOwnChanges();
    return leave();
  }

 private:
  void fault(const std::string& text) {
    for (const std::string& f : report_.faults)
      if (f == text) return;
    report_.faults.push_back(text);
  }

  bool failed() {
    if (!failure_.empty()) fault(failure_), failure_.clear();
    return !report_.faults.empty();
  }

  // True when an open other than `file_` (another run's, or `file_`'s own) holds the byte.
  bool heldElsewhere(std::uint64_t offset) {
    Platform& os = platform();
    const LockResult r = os.lockRegion(probe_.stream, offset, 1, LockKind::exclusive);
    if (r == LockResult::granted) os.unlockRegion(probe_.stream, offset, 1);
    return r == LockResult::conflict;
  }

  bool lockByte(std::uint64_t offset, LockKind kind) {
    return platform().lockRegion(file_.stream, offset, 1, kind) == LockResult::granted;
  }

  int othersHolding(std::uint64_t base) {
    int n = 0;
    for (int s = 1; s <= kSlots; ++s)
      if (s != slot_ && heldElsewhere(base + s)) ++n;
    return n;
  }

  bool read(std::int32_t n, ProbeRecord* r) {
    if (!file_.read(n)) return false;
    *r = file_.recordBuffer;
    return true;
  }

  bool write(std::int32_t n, const ProbeRecord& r) {
    file_.recordBuffer = r;
    return file_.write(n);
  }

  // Opens the scratch file and takes a slot in it. A run that finds itself alone
  // starts from an empty file: one a run left behind when it died is emptied first.
  bool join() {
    detectShare();
    if (shareInstalled != 1) {
      fault("this system has no byte-range locks: no node can share files here");
      return false;
    }
    for (int attempt = 0; attempt < 3 && !slot_; ++attempt) {
      close();
      file_.open(path_);
      probe_.open(path_);
      if (failed()) return false;
      UpdateLock update(file_);
      if (!update.held()) {
        fault("another run kept the update lock of " + path_ + " for a minute");
        return false;
      }
      // A run that was last to leave removed the file this open found.
      if (!platform().isSameFile(file_.stream, path_.c_str())) continue;
      for (int s = 1; s <= kSlots && !slot_; ++s)
        if (lockByte(kPresence + s, LockKind::exclusive)) slot_ = s;
      if (!slot_) {
        fault("more than " + std::to_string(kSlots) + " runs at once in " + path_);
        return false;
      }
      ProbeRecord header{};
      const std::int64_t length = fileLength(file_.stream);
      bool ours = length >= 64 && read(1, &header) && isOurs(header);
      if (length > 0 && !ours) {
        fault(path_ + " is not this test's scratch file: it was left as it is");
        slot_ = 0;
        return false;
      }
      if (length > 0 && othersHolding(kPresence) == 0) {
        // Left by a run that died: emptied where it is, for the opens of runs coming now.
        std::FILE* emptied = sharedOpen(path_.c_str(), "w+b", kDenyNone);
        if (!emptied) {
          fault("unable to empty " + path_ + ", which a run left behind");
          return false;
        }
        closeStream(emptied);
        ours = false;
      }
      // A new file: the record of no change yet, and every slot.
      if ((!ours && !(write(1, change(0, 0, 0)) && write(recordsUpTo(0), ProbeRecord{}))) ||
          !write(1 + slot_, change(static_cast<std::uint32_t>(slot_), id_, 0)) ||
          !lockByte(kRunning + slot_, LockKind::exclusive)) {
        unableToChange();
        return false;
      }
    }
    if (!slot_) {
      fault("unable to take a slot in " + path_);
      return false;
    }
    // The others: at least one besides this run, or nothing can be shown.
    const auto end = Clock::now() + std::chrono::seconds(options_.joinSeconds);
    while ((report_.otherRuns = othersHolding(kPresence)) == 0 && Clock::now() < end) platform().pause(100);
    if (report_.otherRuns == 0) {
      fault("no other run of the share test joined within " + std::to_string(options_.joinSeconds) +
            " s: start one on each machine at the same time");
      return false;
    }
    return true;
  }

  enum class Turn { made, wait, stop };

  // Takes turns with the other runs: a run changes the file only after another run
  // has since its own last change. A run that has made its changes goes on taking
  // turns while another still makes its own, so that no run is left alone.
  void makeChanges() {
    auto lastProgress = Clock::now();
    bool running = true;
    while (running || othersRunning()) {
      if (running && report_.changesMade >= options_.rounds) {
        platform().unlockRegion(file_.stream, kRunning + slot_, 1);
        running = false;
        continue;
      }
      const Turn t = turn(running);
      if (t == Turn::stop) return;
      if (t == Turn::made) {
        lastProgress = Clock::now();
      } else if (Clock::now() - lastProgress > std::chrono::seconds(options_.turnSeconds)) {
        fault("the other runs made no change for " + std::to_string(options_.turnSeconds) + " s");
        return;
      } else {
        platform().pause(20);  // the others' turn: they poll for the update lock meanwhile
      }
    }
    // Every change made while this run had changes to make followed one of the others';
    // made alone, they would show nothing.
    if (report_.changesSeen == 0 || report_.changesAlone > 1)
      fault("the other runs stopped before this one made its changes: see what they report, or start them all at "
            "once");
  }

  // One turn under the file's update lock: what the last change left is checked, and
  // unless it is this run's own, a change is made. `running`: this run has changes to make.
  Turn turn(bool running) {
    UpdateLock update(file_);
    if (!update.held()) {
      fault("another run kept the update lock of " + path_ + " for a minute");
      return Turn::stop;
    }
    // The length first, before any read: a node that counts records asks for it so,
    // and a client may answer from what it cached since its last turn.
    const std::int64_t length = fileLength(file_.stream);
    ProbeRecord header{};
    if (!read(1, &header)) return unableToChange();
    const std::uint32_t n = header.value.get(), maker = header.runId.get();
    // What the locks say is there: a change published after n means that an older state was read.
    if (heldElsewhere(kPublished + n + 1)) {
      fault(mine_.count(n + 1) ? kChangeLost : kChangeNotSeen);
      return Turn::stop;
    }
    if (length != bytesUpTo(n)) {
      fault(kLengthNotSeen);
      return Turn::stop;
    }
    ProbeRecord last{};
    if (n > 0) {
      if (!read(recordsUpTo(n), &last)) return unableToChange();
      if (!isChange(last, n) || last.runId.get() != maker || last.seq.get() != header.seq.get()) {
        fault(kContentsNotSeen);
        return Turn::stop;
      }
      // The maker of another run's change holds its published lock until no run has
      // changes to make; this one has.
      if (running && maker != id_ && !heldElsewhere(kPublished + n)) {
        fault(kLockNotSeen);
        return Turn::stop;
      }
    }
    // The length once more at the end of the turn, so that the client has it at hand
    // when the next turn begins.
    if (maker == id_ && othersRunning()) return fileLength(file_.stream) == length ? Turn::wait : lengthNotSeen();
    if (n > 0 && maker != id_) ++report_.changesSeen;
    if (running && !othersRunning()) ++report_.changesAlone;
    const std::uint32_t value = n + 1, seq = static_cast<std::uint32_t>(report_.changesMade) + 1;
    if (!write(recordsUpTo(value), change(value, id_, seq)) || !write(1, change(value, id_, seq)) ||
        !lockByte(kPublished + value, LockKind::shared))
      return unableToChange();
    mine_[value] = seq;
    ++report_.changesMade;
    return fileLength(file_.stream) == bytesUpTo(value) ? Turn::made : lengthNotSeen();
  }

  Turn lengthNotSeen() {
    fault(kLengthNotSeen);
    return Turn::stop;
  }

  Turn unableToChange() {
    if (!failed()) fault("unable to read or write " + path_);
    return Turn::stop;
  }

  // The records of a file that holds changes 1 to n.
  static std::int32_t recordsUpTo(std::uint32_t n) { return kFirstChange - 1 + static_cast<std::int32_t>(n); }
  static std::int64_t bytesUpTo(std::uint32_t n) { return std::int64_t{recordsUpTo(n)} * std::int64_t{sizeof(ProbeRecord)}; }

  // Whether another run still has changes to make; asked at most every 100 ms, and
  // never again once none has.
  bool othersRunning() {
    if (othersRunning_ && Clock::now() - othersChecked_ > std::chrono::milliseconds(100)) {
      othersRunning_ = othersHolding(kRunning) > 0;
      othersChecked_ = Clock::now();
    }
    return othersRunning_;
  }

  // Every change of this run is still there, where it was made.
  void checkOwnChanges() {
    if (failed()) return;
    UpdateLock update(file_);
    if (!update.held()) {
      fault("another run kept the update lock of " + path_ + " for a minute");
      return;
    }
    for (const auto& [value, seq] : mine_) {
      ProbeRecord r{};
      if (!read(recordsUpTo(value), &r)) {
        unableToChange();
        return;
      }
      if (!isChange(r, value) || r.runId.get() != id_ || r.seq.get() != seq) {
        fault(kChangeLost);
        return;
      }
    }
  }

  // Waits until no other run makes changes, so that every lock it may still look
  // for is there; the last run to leave removes the file.
  ShareProbeReport leave() {
    if (slot_) {
      platform().unlockRegion(file_.stream, kRunning + slot_, 1);  // when it failed before its changes were made
      const auto end = Clock::now() + std::chrono::seconds(options_.turnSeconds);
      while (othersHolding(kRunning) > 0 && Clock::now() < end) platform().pause(20);
      // Runs join and leave under the update lock, so one of them is the last. A run
      // closes the file before it lets go of the lock (the close lets go of it), so the
      // last finds no other open of the file when it removes it.
      UpdateLock update(file_);
      platform().unlockRegion(file_.stream, kPresence + slot_, 1);
      const bool last = update.held() && othersHolding(kPresence) == 0;
      const bool removed = last && platform().removeFile(path_.c_str());
      close();
      if (last && !removed) platform().removeFile(path_.c_str());  // a system that removes no open file
    }
    close();
    return report_;
  }

  void close() {
    probe_.close();
    file_.close();
  }

  std::string path_;
  ShareProbeOptions options_;
  std::string failure_;
  ScopedFatalHook hook_;
  RecordFile<ProbeRecord> file_, probe_;
  std::uint32_t id_ = 0;
  int slot_ = 0;
  std::map<std::uint32_t, std::uint32_t> mine_;  // change -> its seq
  bool othersRunning_ = true;
  Clock::time_point othersChecked_{};
  ShareProbeReport report_;
};

}  // namespace

ShareProbeReport probeShare(const std::string& dir, const ShareProbeOptions& options) {
  Run run(dir, options);
  return run.take();
}

}  // namespace korva::bbsdata
