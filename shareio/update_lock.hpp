// The update lock of a file: an exclusive lock far above every record, held across
// one read-modify-write so that two processes of this system never lose each
// other's change. Every transfer inside still takes its own record lock, as peers
// that do not know the update lock expect.
#pragma once

#include <cstdio>

namespace korva {

// Waits for the update lock with short polls, up to the bound of every other lock.
// True when it is held (always, without the file-sharing service: then nothing is locked).
bool takeUpdateLock(std::FILE* stream);

// Releases an update lock that `takeUpdateLock` took.
void releaseUpdateLock(std::FILE* stream);

}  // namespace korva
