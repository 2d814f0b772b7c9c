// Every data file of the system, named once: its name as the system knows it, the
// folder it lies in, and the size of its record, which its layout in records/ gives.
// The openers, the making of a BBS and its check all read them here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The main node's directory and its MWORK, shared by every node; the current node's
// directory and its NWORK, its own.
enum class Folder { main, mwork, node, nwork };

struct DataFile {
  const char* name;  // within its folder
  Folder folder;
  std::int32_t recordSize;
};

// A data file of records of `Record`: an opener takes it only with an instance of
// that record, so that no file is opened on another's layout.
template <typename Record>
struct DataFileOf : DataFile {
  constexpr DataFileOf(const char* fileName, Folder in)
      : DataFile{fileName, in, static_cast<std::int32_t>(sizeof(Record))} {}
};

inline constexpr DataFileOf<SysDat1Record> kSysDat1{"SYSDAT1.DAT", Folder::main};
inline constexpr DataFileOf<SysDat2Record> kSysDat2{"SYSDAT2.DAT", Folder::node};
inline constexpr DataFileOf<NodeRecord> kNodeDat{"NODE.DAT", Folder::node};
inline constexpr DataFileOf<UserRecord> kUsersDat{"USERS.DAT", Folder::mwork};
inline constexpr DataFileOf<IndexSlot> kUsersIdx{"USERS.IDX", Folder::mwork};
inline constexpr DataFileOf<IndexSlot> kAliasIdx{"ALIAS.IDX", Folder::mwork};
inline constexpr DataFileOf<ConfUserRecord> kUsersSpm{"USERS.SPM", Folder::mwork};
inline constexpr DataFileOf<SpfRecord> kUsersSpf{"USERS.SPF", Folder::mwork};
inline constexpr DataFileOf<ConfRecord> kMconfDat{"MCONF.DAT", Folder::mwork};
inline constexpr DataFileOf<NetworkRecord> kNetworkDat{"NETWORK.DAT", Folder::mwork};
inline constexpr DataFileOf<FileAreaRecord> kFareaDat{"FAREA.DAT", Folder::mwork};
inline constexpr DataFileOf<WhosOnRecord> kWhosOnDat{"WHOSON.DAT", Folder::mwork};
inline constexpr DataFileOf<DoorRecord> kDoorsTmp{"DOORS.TMP", Folder::nwork};

// The folder's path: under mainNodePath, or under nodePath for the node's own.
std::string folderPath(Folder folder);

// The path of a file named `name` in the folder.
std::string pathIn(Folder folder, std::string_view name);

inline std::string pathOf(const DataFile& file) { return pathIn(file.folder, file.name); }

// The path of the conference's file M%04d.<extension> in MWORK, the number at least
// four digits, zero-padded; its message headers, records of MessageHeader, are the
// .HDR file.
std::string messageFilePath(std::int16_t conference, std::string_view extension);

}  // namespace korva
