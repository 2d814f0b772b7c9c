// conference add, list: MCONF.DAT's conferences, and USERS.SPM laid out by their count.
#include <cstdio>
#include <string>
#include <vector>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "datafiles/data_set.hpp"
#include "datafiles/file_names.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "messages/header_search.hpp"
#include "shareio/block_io.hpp"
#include "userdb/conf_layout.hpp"

namespace korva::bbsdata {

namespace {

// Takes the counts before and after an add, so the first new number is before + 1: 5 and 6 give
// "6", 5 and 8 give "6 to 8".
std::string range(std::int32_t before, std::int32_t after) {
  return before + 1 == after ? std::to_string(after) : std::to_string(before + 1) + " to " + std::to_string(after);
}

void printAdded(const ConferenceAdd& added) {
  for (std::int32_t k = added.before + 1; k <= added.after; ++k) std::printf("%d\n", k);
}

// COUNT is parsed before the data set is opened, so a refusal touches no file. The new numbers go
// to standard output and everything else to standard error, which lets a script read the numbers
// alone.
int conferenceAdd(const Invocation& in) {
  const auto count =
      static_cast<std::int32_t>(in.positional.empty() ? 1 : parseNumber(in.positional[0], "COUNT", 1, 32767));
  openBbs(DataSetAccess::exclusive);
  const ConferenceAdd added = addConferences(count);
  const std::string file = shownPath(added.file);
  using Outcome = ConferenceAdd::Outcome;
  switch (added.outcome) {
    case Outcome::added:
      printAdded(added);
      return kDone;
    // The add completed here is the earlier one, so before and after are its bounds and COUNT was
    // not used. The status is still kDone, and the warning is what tells the two cases apart.
    case Outcome::finished:
      printAdded(added);
      warn("an add of conferences " + range(added.before, added.after) +
           " that was cut short is finished now; nothing more was added");
      return kDone;
    case Outcome::notWhole:
      // fail and refuse do not return, so these cases need no break. Only tooMany is refused with
      // status 2, as there the argument is at fault; the others end with status 3.
      fail(kDataFailure, file + " is not a whole number of records: nothing changed (see bbsdata check)");
    case Outcome::tooMany:
      refuse("COUNT: " + std::to_string(count) + " more conferences would pass what " + file + " can hold (" +
             std::to_string(conferenceCount) + " now): nothing changed");
    case Outcome::unknownLayout:
      fail(kDataFailure, file + " holds counters, but MCONF.DAT no conference to lay them out by: nothing changed");
    case Outcome::badJournal:
      fail(kDataFailure, file + " is left from an add of conferences that does not fit MCONF.DAT or is not whole: "
                                "nothing changed");
    // Leaves the switch because the message depends on whether an unfinished add remains.
    case Outcome::failed: break;
  }
  std::int32_t before = 0, after = 0;
  // While an add is pending the message must not say that nothing changed; it names the journal
  // and the command that finishes the add.
  if (unfinishedConferenceAdd(&before, &after))
    fail(kDataFailure, "unable to read or write " + file + ": the add of conferences " + range(before, after) +
                           " is kept in " + shownPath(conferenceJournalPath()) +
                           "; run bbsdata conference add again to finish it before a node starts");
  fail(kDataFailure, "unable to read or write " + file + ": nothing changed");
}

// The users whose counter in the conference is not 0.
std::int32_t counted(std::int16_t conference) {
  const std::int64_t records = usersSpmFile.count();
  std::int32_t users = 0;
  // Each user has a row of conferenceCount counters and records are numbered from 1, so one
  // conference's counters lie conferenceCount apart: with 3 conferences, conference 2 is in
  // records 2, 5, 8. conferenceCount must be above 0 or the loop would not advance; conferenceList
  // calls this only for numbers from 1 to conferenceCount.
  for (std::int64_t first = conference; first <= records; first += conferenceCount) {
    ConfUserRecord counter;
    // Offsets start at 0, so record 5 begins at 4 times the record size, worked out in 64 bits. A
    // result other than 1 ends the command rather than giving a count that is too low.
    if (lockedReadAt(&counter, sizeof counter, 1, usersSpmFile.stream, std::uint64_t(first - 1) * sizeof counter) != 1)
      failedTransfer(usersSpmFile, static_cast<std::int32_t>(first), false);
    if (counter.confTally.get() != 0) ++users;
  }
  return users;
}

int conferenceList(const Invocation&) {
  openBbsForReading();
  std::int32_t before = 0, after = 0;
  if (unfinishedConferenceAdd(&before, &after))
    warn("an add of conferences " + range(before, after) +
         " was cut short: run bbsdata conference add to finish it before a node starts");
  std::printf("conference   headers  counters\n");
  for (std::int32_t number = 1; number <= conferenceCount; ++number) {
    // The loop counts in 32 bits because a 16-bit number could not step past 32767 to end it.
    const auto k = static_cast<std::int16_t>(number);
    std::string headers = "none";
    // Tested before the open, so a conference without a header file shows "none" and one whose
    // file is empty shows "0".
    if (fileExists(messageFilePath(k, "HDR"))) {
      openOrFail(headerFile, [k](RecordFile<MessageHeader>& file) { openMessageHeaders(file, k); });
      headers = std::to_string(headerFile.count());
      // headerFile is one instance shared by all the conferences, so it is closed before the next
      // turn opens it on another file.
      headerFile.close();
    }
    std::printf("%10d  %8s  %8d\n", k, headers.c_str(), counted(k));
  }
  return kDone;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. The initialisers must follow the order of Command's fields.
const std::vector<Command>& conferenceCommands() {
  static const std::vector<Command> commands = {
      {.words = "conference add",
       .synopsis = "[COUNT]",
       .summary = "adds COUNT empty conferences (1 by default) to MCONF.DAT; prints their numbers",
       .details = "USERS.SPM holds one row of counters per user, laid out by the number of conferences, so\n"
                  "the add lays it out anew with every user's counters kept. It runs only while no other\n"
                  "process has the user files open (status 3 otherwise: stop the nodes first), and it is\n"
                  "whole across a crash: a kill leaves MWORK/CONFADD.JNL, from which the next conference add\n"
                  "finishes the add (and adds nothing more).\n",
       .minArgs = 0, .maxArgs = 1, .run = conferenceAdd},
      {.words = "conference list",
       .summary = "each conference with its message headers and how many users it counts for",
       .details = "headers: the records of its MWORK/M%04d.HDR (none without one); counters: the users whose\n"
                  "counter in it is not 0.\n",
       .minArgs = 0, .maxArgs = 0, .run = conferenceList},
  };
  return commands;
}

}  // namespace korva::bbsdata
