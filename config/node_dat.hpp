// NODE.DAT, a node's modem commands and node number: its opener, its default
// record, and the registration of the new node in SYSDAT1.DAT.
#pragma once

#include "config/defaults_result.hpp"
#include "datafiles/record_file.hpp"
#include "records/node_record.hpp"

namespace korva {

// Opens NODE.DAT under nodePath on `file`, as every data file is opened.
void openNodeDat(RecordFile<NodeRecord>& file);

// Creates NODE.DAT under nodePath with its default record when the file is
// missing or holds less than one whole record, and registers the node: SYSDAT1.DAT's
// nodeCount, in sysDat1File, rises by one and becomes the node's number. The
// registration holds SYSDAT1.DAT's update lock until NODE.DAT is written, so nodes
// that register at once get numbers of their own and a node is registered once;
// NODE.DAT is opened before the count is raised, and the count goes back when the
// record cannot be written, so the count rises only together with a NODE.DAT that
// holds the node's record. A NODE.DAT that holds a whole record is left untouched
// and neither file nor sysDat1File is used; with every other result both end
// closed. After a registration sysDat1File's buffer holds the record it wrote.
DefaultsResult createNodeDatDefaults(RecordFile<NodeRecord>& file);

}  // namespace korva
