// What a creator of a default configuration file did, so that its caller can tell
// a file made from one left alone, and why nothing was made.
#pragma once

namespace korva {

enum class DefaultsResult {
  created,         // the file was missing, empty or short, and now holds its default record
  alreadyPresent,  // the file was there with at least one whole record, and is untouched
  pathTooLong,     // the default directory text does not fit its field: nothing is created
  noSystemRecord,  // SYSDAT1.DAT is missing or shorter than one record: nothing is created or changed
  busy,            // another process kept an update lock for its whole bound: nothing is created or changed
  ioFailed,        // an open (already reported through fatalHandler), a read or a write failed
};

}  // namespace korva
