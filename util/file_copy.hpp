// A file copy that gives the copy the source's date and time of last change.
#pragma once

namespace korva {

// What a copy did. Only `copied` means the destination holds the source's bytes.
enum class CopyResult {
  copied,                  // every byte, and then the source's date and time
  noMemory,                // no buffer for the chunks: nothing was opened
  sourceUnavailable,       // the source is missing, held by another process in a
                           // conflicting way, or not a readable regular file: the
                           // destination was not touched
  tooLarge,                // the source reaches beyond the 4 GiB that region locks
                           // cover (while locks are in use): the destination was not touched
  sameFile,                // the destination is the source, by another spelling or a
                           // hard link: nothing was touched
  destinationUnavailable,  // the destination could not be opened: it is as it was
  failed,                  // a chunk could not be moved, or the final flush, date or
                           // close failed: the destination holds what was written so
                           // far and not the source's date
};

// Copies `source` onto `destination` (created, or emptied once its share check has
// passed) in chunks of 61440 bytes, each read and written under a lock of its own
// bytes; both files are held deny write while the copy runs. The copy then gets the
// source's date and time, at full precision. Nothing is done to the destination
// until the source is open as a readable regular file, fits the lock ranges and is
// known not to be the destination itself.
CopyResult copyFileKeepTime(const char* source, const char* destination);

}  // namespace korva
