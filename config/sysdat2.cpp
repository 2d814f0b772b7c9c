#include "config/sysdat2.hpp"

#include <cstring>
#include <string>

#include "config/default_record.hpp"
#include "datafiles/openers.hpp"
#include "datafiles/paths.hpp"

namespace korva {

void openSysDat2(RecordFile<SysDat2Record>& file) { openDataFile(file, kSysDat2); }

DefaultsResult createSysDat2Defaults(RecordFile<SysDat2Record>& file) {
  if (holdsWholeRecord(pathOf(kSysDat2), sizeof(SysDat2Record)))
    return DefaultsResult::alreadyPresent;

  // Stored text, not a path to open: the backslash is appended as it stands, on
  // every platform and whether or not nodePath already ends in one.
  const std::string directory = nodePath + '\\';
  SysDat2Record& record = file.recordBuffer;
  if (directory.size() >= sizeof record.directoryPath) return DefaultsResult::pathTooLong;

  std::memset(&record, 0, sizeof record);
  record.directoryPath.set(directory);
  // A record another node wrote since the test above stays.
  return writeDefaultRecord(file, openSysDat2, [](SysDat2Record& written) {
    std::memset(written.reserved, 0, sizeof written.reserved);
    return DefaultsResult::created;
  });
}

}  // namespace korva
