// The system's fifteen data-file instances, one global per file, in this order:
// start-up marks them closed in it and the end of the program closes them in reverse.
#pragma once

#include "datafiles/record_file.hpp"
#include "records/conf_user_record.hpp"
#include "records/index_slot.hpp"
#include "records/message_header.hpp"
#include "records/node_record.hpp"
#include "records/opaque_records.hpp"
#include "records/sysdat1_record.hpp"
#include "records/sysdat2_record.hpp"
#include "records/user_record.hpp"
#include "records/whos_on_record.hpp"

namespace korva {

extern RecordFile<SysDat1Record> sysDat1File;     // SYSDAT1.DAT under mainNodePath
extern RecordFile<SysDat2Record> sysDat2File;     // SYSDAT2.DAT under nodePath
extern RecordFile<NodeRecord> nodeFile;           // NODE.DAT under nodePath
extern RecordFile<UserRecord> usersFile;          // MWORK\USERS.DAT
extern RecordFile<IndexSlot> usersIndexFile;      // MWORK\USERS.IDX
extern RecordFile<IndexSlot> aliasIndexFile;      // MWORK\ALIAS.IDX
extern RecordFile<ConfUserRecord> usersSpmFile;   // MWORK\USERS.SPM
extern RecordFile<SpfRecord> usersSpfFile;        // MWORK\USERS.SPF
extern RecordFile<ConfRecord> confFile;           // MWORK\MCONF.DAT
extern RecordFile<NetworkRecord> networkFile;     // MWORK\NETWORK.DAT
extern RecordFile<MessageHeader> headerFile;      // MWORK\M%04d.HDR
extern RecordFile<FileAreaRecord> fileAreaFile;   // MWORK\FAREA.DAT
extern RecordFile<DoorRecord> doorsFile;          // NWORK\DOORS.TMP under nodePath
extern RecordFile<WhosOnRecord> whosOnFile;       // MWORK\WHOSON.DAT
extern RecordFile<NodeWorkRecord> nodeWorkFile;   // NWORK\ work files under nodePath

inline constexpr int kInstanceCount = 15;

// The instances in the table's order.
extern RecordFileBase* const dataSetInstances[kInstanceCount];

}  // namespace korva
