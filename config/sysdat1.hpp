// The creation of SYSDAT1.DAT with its default system record.
#pragma once

#include "config/defaults_result.hpp"
#include "datafiles/record_file.hpp"
#include "records/sysdat1_record.hpp"

namespace korva {

// Creates SYSDAT1.DAT under mainNodePath with the default system record when the
// file is missing or holds less than one whole record (as a creator that died
// leaves it), writing it in place under the file's update lock; a file that holds
// a whole record is left untouched and `file` is not used. Otherwise `file` (open
// or closed) ends closed, its buffer holding the record written.
DefaultsResult createSysDat1Defaults(RecordFile<SysDat1Record>& file);

}  // namespace korva
