// The user list tool: `korva PathToMainNode` writes USER.LST in the current directory.
#pragma once

namespace korva {

// What `korva --help` says, in parts, from which the manual page is made too.
inline constexpr char kKorvaPurpose[] = "lists the users of a BBS";
inline constexpr char kKorvaSynopsis[] = "korva PathToMainNode";
extern const char kKorvaDescription[];
extern const char kKorvaExitStatus[];

// Runs the tool; returns the exit status of a run that gets to its end (failures
// that stop the run end the program through exit with status 1).
int runUserList(int argc, char** argv);

}  // namespace korva
