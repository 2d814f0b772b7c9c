#include "config/node_dat.hpp"

#include <cstring>
#include <string>

#include "config/default_record.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/openers.hpp"
#include "datafiles/paths.hpp"
#include "datafiles/update_lock.hpp"
#include "shareio/block_io.hpp"
#include "util/bits.hpp"

namespace korva {

namespace {

// Changes nodeCount in SYSDAT1.DAT's record 1 by `step` and writes the record back;
// sysDat1File is open and its update lock held.
bool countNode(int step) {
  SysDat1Record& system = sysDat1File.recordBuffer;
  if (!sysDat1File.read(1)) return false;
  system.nodeCount.set(static_cast<std::uint16_t>(system.nodeCount.get() + step));
  clearBits(system.sysFlags, 19, sizeof system.sysFlags);
  std::memset(system.reserved, 0, sizeof system.reserved);
  return sysDat1File.write(1);
}

// Completes the node's record with its number and the remaining defaults.
void completeNodeRecord(NodeRecord& record) {
  record.nodeNumber.set(sysDat1File.recordBuffer.nodeCount.get());
  record.word161.set(1);
  record.word163.set(5);
  record.word165.set(1);
  record.word167.set(0);
  record.word169.set(3);
  record.word171.set(0);
  record.long175.set(2400);
  record.dateText.set("01/01/90");
  record.nodeFlags[0] = 0x20;  // bit 5 set, bits 0 to 4, 6 and 7 clear; bits 8 and 9 stay clear
  clearBits(record.nodeFlags, 11, sizeof record.nodeFlags);
  std::memset(record.reserved, 0, sizeof record.reserved);
}

// The registration and NODE.DAT's record; sysDat1File is open and its update lock
// held. NODE.DAT is open before nodeCount is raised, and a record that cannot be
// written takes the count back: the node is counted together with a NODE.DAT that
// holds its record, or not at all.
DefaultsResult registerNode(RecordFile<NodeRecord>& file) {
  if (fileLength(sysDat1File.stream) < static_cast<std::int64_t>(sizeof(SysDat1Record)))
    return DefaultsResult::noSystemRecord;
  bool counted = false;
  const DefaultsResult result = writeDefaultRecord(file, openNodeDat, [&counted](NodeRecord& record) {
    if (!(counted = countNode(+1))) return DefaultsResult::ioFailed;
    completeNodeRecord(record);
    return DefaultsResult::created;
  });
  if (counted && result != DefaultsResult::created) countNode(-1);
  return result;
}

}  // namespace

void openNodeDat(RecordFile<NodeRecord>& file) { openDataFile(file, kNodeDat); }

DefaultsResult createNodeDatDefaults(RecordFile<NodeRecord>& file) {
  if (holdsWholeRecord(pathOf(kNodeDat), sizeof(NodeRecord))) return DefaultsResult::alreadyPresent;

  NodeRecord& record = file.recordBuffer;
  std::memset(&record, 0, sizeof record);
  record.initCommand.set("ATS0=0Q0E0M0V1H0S2=43X1^M");
  record.arqText.set("ARQ");
  record.resetCommand.set("ATZ^M");
  record.answerCommand.set("ATA^M");
  record.hangUpCommand.set("ATH0^M");
  record.offHookCommand.set("ATH1^M");

  DefaultsResult result = DefaultsResult::noSystemRecord;
  // The open would create a missing SYSDAT1.DAT; a registration creates nothing then.
  if (fileExists(pathOf(kSysDat1))) {
    openSysDat1(sysDat1File);
    if (sysDat1File.isOpen != 1) {
      result = DefaultsResult::ioFailed;
    } else {
      // Held until NODE.DAT holds its record, so that a second registration of this
      // node, made at the same moment, finds it under the lock and registers nothing.
      UpdateLock update(sysDat1File);
      result = update.held() ? registerNode(file) : DefaultsResult::busy;
    }
  }
  sysDat1File.close();
  file.close();
  return result;
}

}  // namespace korva
