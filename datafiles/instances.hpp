// The system's fifteen data-file instances, one global per file, in this order:
// start-up marks them closed in it and the end of the program closes them in reverse.
#pragma once

#include "config/node_record.hpp"
#include "config/sysdat1_record.hpp"
#include "config/sysdat2_record.hpp"
#include "datafiles/opaque_records.hpp"
#include "datafiles/record_file.hpp"
#include "messages/message_header.hpp"
#include "messages/whos_on_record.hpp"
#include "userdb/conf_user_record.hpp"
#include "userdb/index_slot.hpp"
#include "userdb/user_record.hpp"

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
