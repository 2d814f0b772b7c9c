#include "config/node_dat.hpp"

#include <cstring>
#include <string>

#include "datafiles/instances.hpp"
#include "datafiles/openers.hpp"
#include "datafiles/paths.hpp"
#include "datafiles/update_lock.hpp"
#include "shareio/block_io.hpp"
#include "util/bits.hpp"

namespace korva {

namespace {

// Raises nodeCount in SYSDAT1.DAT's record 1 and writes it back, giving `created`
// once the node is counted; sysDat1File is open and its update lock held.
DefaultsResult registerNode() {
  if (fileLength(sysDat1File.stream) < static_cast<std::int64_t>(sizeof(SysDat1Record)))
    return DefaultsResult::noSystemRecord;
  SysDat1Record& system = sysDat1File.recordBuffer;
  if (!sysDat1File.read(1)) return DefaultsResult::ioFailed;
  system.nodeCount.set(static_cast<std::uint16_t>(system.nodeCount.get() + 1));
  clearBits(system.sysFlags, 19, sizeof system.sysFlags);
  std::memset(system.reserved, 0, sizeof system.reserved);
  return sysDat1File.write(1) ? DefaultsResult::created : DefaultsResult::ioFailed;
}

// Completes the node's record with its number and writes the new NODE.DAT.
DefaultsResult writeNodeDat(RecordFile<NodeRecord>& file) {
  NodeRecord& record = file.recordBuffer;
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

  openNodeDat(file);
  if (file.isOpen != 1) return DefaultsResult::ioFailed;
  clearBits(record.nodeFlags, 11, sizeof record.nodeFlags);
  std::memset(record.reserved, 0, sizeof record.reserved);
  const bool written = file.write(1);
  file.close();
  return written ? DefaultsResult::created : DefaultsResult::ioFailed;
}

}  // namespace

void openNodeDat(RecordFile<NodeRecord>& file) { file.open(buildPath(nodePath, "NODE.DAT")); }

DefaultsResult createNodeDatDefaults(RecordFile<NodeRecord>& file) {
  const std::string nodeDat = buildPath(nodePath, "NODE.DAT");
  if (fileExists(nodeDat)) return DefaultsResult::alreadyPresent;

  NodeRecord& record = file.recordBuffer;
  std::memset(&record, 0, sizeof record);
  record.initCommand.set("ATS0=0Q0E0M0V1H0S2=43X1^M");
  record.arqText.set("ARQ");
  record.resetCommand.set("ATZ^M");
  record.answerCommand.set("ATA^M");
  record.hangUpCommand.set("ATH0^M");
  record.offHookCommand.set("ATH1^M");

  // The open would create a missing SYSDAT1.DAT; a registration creates nothing then.
  if (!fileExists(buildPath(mainNodePath, "SYSDAT1.DAT"))) return DefaultsResult::noSystemRecord;
  openSysDat1(sysDat1File);
  if (sysDat1File.isOpen != 1) return DefaultsResult::ioFailed;
  DefaultsResult result;
  {
    // Held until NODE.DAT exists, so that a second registration of this node, made
    // at the same moment, finds it under the lock and registers nothing.
    UpdateLock update(sysDat1File);
    if (!update.held()) result = DefaultsResult::busy;
    else if (fileExists(nodeDat)) result = DefaultsResult::alreadyPresent;
    else if ((result = registerNode()) == DefaultsResult::created) result = writeNodeDat(file);
  }
  sysDat1File.close();
  return result;
}

}  // namespace korva
