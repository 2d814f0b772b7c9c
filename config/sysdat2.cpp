#include "config/sysdat2.hpp"

#include <cstring>
#include <string>

#include "datafiles/paths.hpp"

namespace korva {

void openSysDat2(RecordFile<SysDat2Record>& file) { file.open(buildPath(nodePath, "SYSDAT2.DAT")); }

DefaultsResult createSysDat2Defaults(RecordFile<SysDat2Record>& file) {
  if (fileExists(buildPath(nodePath, "SYSDAT2.DAT"))) return DefaultsResult::alreadyPresent;

  // Stored text, not a path to open: the backslash is appended as it stands, on
  // every platform and whether or not nodePath already ends in one.
  const std::string directory = nodePath + '\\';
  SysDat2Record& record = file.recordBuffer;
  if (directory.size() >= sizeof record.directoryPath) return DefaultsResult::pathTooLong;

  std::memset(&record, 0, sizeof record);
  record.directoryPath.set(directory);
  openSysDat2(file);
  if (file.isOpen != 1) return DefaultsResult::ioFailed;
  std::memset(record.reserved, 0, sizeof record.reserved);
  const bool written = file.write(1);
  file.close();
  return written ? DefaultsResult::created : DefaultsResult::ioFailed;
}

}  // namespace korva
