#include "config/sysdat1.hpp"

#include <cstring>

#include "config/default_record.hpp"
#include "datafiles/openers.hpp"
#include "util/bits.hpp"

namespace korva {

namespace {

struct ArchiverDefaults {
  const char* add;
  const char* extract;
};

// Entries 1 and 6 share their pair on purpose; each entry is a field of its own.
constexpr ArchiverDefaults kArchivers[7] = {
    {"PKZIP.EXE -a -ex %F", "PKUNZIP.EXE -o %F"},
    {"ARJ.EXE a %F", "ARJ.EXE e %F"},
    {"LHA.EXE a /m %F", "LHA.EXE e %F"},
    {"PAK.EXE a /c %F", "PAK.EXE e %F"},
    {"PAK.EXE a %F", "PAK.EXE e %F"},
    {"PKZIP.EXE -a -ex %F", "PKUNZIP.EXE -o %F"},
    {"RAR.EXE a %F", "RAR.EXE e %F"},
};

}  // namespace

DefaultsResult createSysDat1Defaults(RecordFile<SysDat1Record>& file) {
  if (holdsWholeRecord(pathOf(kSysDat1), sizeof(SysDat1Record)))
    return DefaultsResult::alreadyPresent;

  SysDat1Record& record = file.recordBuffer;
  std::memset(&record, 0, sizeof record);
  record.bbsName.set("Unnamed BBS");
  record.sysopName.set("Joe Sysop");
  record.text183.set("ZIP");
  record.text187.set("");
  record.scanCommand.set("SCAN.EXE %F /ALL /NOMEM");
  for (int i = 0; i < 7; ++i) {
    record.archivers[i].addCommand.set(kArchivers[i].add);
    record.archivers[i].extractCommand.set(kArchivers[i].extract);
  }
  record.nodeCount.set(0);
  record.word1437.set(60);
  record.word1439.set(5);
  record.word1441.set(60);
  record.word1443.set(100);
  record.word1445.set(10);
  record.word1447.set(60);
  record.word1449.set(1);
  record.dateText.set("01/01/90");
  record.sysFlags[0] = 0x19;  // bits 0, 3 and 4 set, 1 and 2 clear; bits 8 to 18 stay clear

  // Another creator may have written its record, and a node registered on it, since
  // the test above: a second default record would undo that.
  return writeDefaultRecord(file, openSysDat1, [](SysDat1Record& written) {
    clearBits(written.sysFlags, 19, sizeof written.sysFlags);
    std::memset(written.reserved, 0, sizeof written.reserved);
    return DefaultsResult::created;
  });
}

}  // namespace korva
