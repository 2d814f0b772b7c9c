// What a test takes away from a process of its own before it runs the code under
// test, to show what that code does where the system or its file system refuses it
// something. Linux only; each restriction lasts for the process and the programs it
// runs, and each returns false where the system does not let it be set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/child_process.hpp"

namespace korva::testing {

// Unnamed files (open with O_TMPFILE) fail with EOPNOTSUPP, as on a file system
// that cannot make them.
bool withoutUnnamedFiles();

// Every change of a file's permission bits or owner fails with EPERM.
bool withoutModeChanges();

// A file-size limit (RLIMIT_FSIZE) of `bytes`.
bool withFileSizeLimit(std::uint64_t bytes);

// A mount namespace of this process's own, private, in which `source` is bind-mounted
// onto `target` (needs root and mount namespaces).
bool withBindMount(const std::string& source, const std::string& target);

// The status of a restricted run whose restriction the system did not let be set.
inline constexpr int kRestrictionUnavailable = 125;

// Runs `argv` in `cwd`, as runProgram does, in a process that first takes each of
// `restrictions`: "no-unnamed-files", "no-mode-changes", "file-size=BYTES",
// "umask=OCTAL", and "bind" followed by SOURCE and TARGET. A restriction that cannot be set ends it with
// kRestrictionUnavailable and says which on standard error.
ProgramResult runRestricted(const std::vector<std::string>& restrictions, const std::vector<std::string>& argv,
                            const std::string& cwd);

}  // namespace korva::testing
