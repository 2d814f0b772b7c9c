/*
 * Defines the instances as globals, each closed until it is opened, and a table of pointers to
 * their common base, through which they can be walked without knowing their record types.
 */
#include "datafiles/instances.hpp"

namespace korva {

RecordFile<SysDat1Record> sysDat1File;
RecordFile<SysDat2Record> sysDat2File;
RecordFile<NodeRecord> nodeFile;
RecordFile<UserRecord> usersFile;
RecordFile<IndexSlot> usersIndexFile;
RecordFile<IndexSlot> aliasIndexFile;
RecordFile<ConfUserRecord> usersSpmFile;
RecordFile<SpfRecord> usersSpfFile;
RecordFile<ConfRecord> confFile;
RecordFile<NetworkRecord> networkFile;
RecordFile<MessageHeader> headerFile;
RecordFile<FileAreaRecord> fileAreaFile;
RecordFile<DoorRecord> doorsFile;
RecordFile<WhosOnRecord> whosOnFile;
RecordFile<NodeWorkRecord> nodeWorkFile;

// A new instance needs `kInstanceCount` raised with it: too small a count does not compile, too
// large a one leaves null pointers at the end.
RecordFileBase* const dataSetInstances[kInstanceCount] = {
    &sysDat1File,  &sysDat2File,    &nodeFile,   &usersFile,    &usersIndexFile,
    &aliasIndexFile, &usersSpmFile, &usersSpfFile, &confFile,   &networkFile,
    &headerFile,   &fileAreaFile,   &doorsFile,  &whosOnFile,   &nodeWorkFile,
};

}  // namespace korva
