// Adding conferences. MWORK\MCONF.DAT's record count is `conferenceCount`, and
// MWORK\USERS.SPM is laid out by it: user u's counter in conference k is record
// (u - 1) x conferenceCount + k. A new conference therefore moves every user's row
// of counters; the add re-lays USERS.SPM with every counter kept.
//
// It runs on a data set opened with DataSetAccess::exclusive, so that no node sees it
// half done, and it is whole across a kill at any write: the new rows are written to
// MWORK\CONFADD.JNL first and marked whole there, then copied over USERS.SPM in place,
// MCONF.DAT is extended, and the journal is removed. Until it is marked, USERS.SPM and
// MCONF.DAT are untouched; once it is, the next add finishes the copy from it.
#pragma once

#include <cstdint>
#include <string>

#include "datafiles/record_file.hpp"

namespace korva {

struct ConferenceAdd {
  enum class Outcome {
    added,     // MCONF.DAT holds `after` records and USERS.SPM is laid out for them
    finished,  // an add that a kill or a failure cut short was finished instead; nothing more added
    notWhole,  // `file` is not a whole number of records: nothing changed
    tooMany,   // `after` would pass 32767 conferences, or USERS.SPM the record numbers: nothing changed
    unknownLayout,  // USERS.SPM holds counters, but MCONF.DAT no conference to lay them out by: nothing changed
    badJournal,     // the journal left by an add does not fit MCONF.DAT or is not whole: nothing changed
    failed,    // a transfer, sync or removal of `file` failed; a journal marked whole stays for the next add
  };
  Outcome outcome = Outcome::failed;
  std::int32_t before = 0, after = 0;  // the conferences before and after
  std::int64_t rows = 0;               // the users' rows of USERS.SPM laid out anew
  std::string file;                    // the path of the file a refusal or a failure is about
};

// Adds `count` (1 or more) empty conferences to MCONF.DAT and re-lays USERS.SPM for
// them; an add left unfinished is finished first, instead. Needs confFile, usersFile
// and usersSpmFile open exclusively (openDataSetFor); `conferenceCount` follows.
ConferenceAdd addConferences(std::int32_t count);

// What a journal left by an add says, for a report: `before` and `after` of the add
// that is to be finished. False when there is none marked whole. Opens it for reading only.
bool unfinishedConferenceAdd(std::int32_t* before, std::int32_t* after);

// The path of the journal.
std::string conferenceJournalPath();

}  // namespace korva
