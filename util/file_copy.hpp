// A file copy that gives the copy the source's date and time of last change.
#pragma once

namespace korva {

// Copies `source` onto `destination` (created, or emptied once its share check has
// passed) in chunks of 61440 bytes, each read and written under a lock of its own
// bytes; both files are held deny write while the copy runs. The copy then gets the
// source's date and time, at full precision. True when the copy finished. A copy
// that stops part way leaves the chunks written so far, without the source's date;
// a destination that cannot be opened (also the source itself, or a file another
// process holds deny write) is left as it was.
bool copyFileKeepTime(const char* source, const char* destination);

}  // namespace korva
