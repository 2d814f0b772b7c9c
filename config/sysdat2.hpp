// SYSDAT2.DAT, a node's own configuration: its opener and its default record.
#pragma once

#include "config/defaults_result.hpp"
#include "datafiles/record_file.hpp"
#include "records/sysdat2_record.hpp"

namespace korva {

// Opens SYSDAT2.DAT under nodePath on `file`, as every data file is opened.
void openSysDat2(RecordFile<SysDat2Record>& file);

// Creates SYSDAT2.DAT under nodePath with its default record when the file is
// missing or holds less than one whole record, writing it in place under the
// file's update lock; a file that holds a whole record is left untouched and `file`
// is not used. A nodePath whose default directory text does not fit its field is refused
// and nothing is created. Otherwise `file` ends closed, its buffer holding the
// record written.
DefaultsResult createSysDat2Defaults(RecordFile<SysDat2Record>& file);

}  // namespace korva
