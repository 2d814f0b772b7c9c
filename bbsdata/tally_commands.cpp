// tally event, adjust, adjust-all, show: the per-user conference counters.
#include <cstdio>
#include <string>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "bbsdata/user_argument.hpp"
#include "datafiles/data_set.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/read_or_zero.hpp"
#include "userdb/conf_tally.hpp"
#include "userdb/name_index.hpp"

namespace korva::bbsdata {

namespace {

// Four commands that change or print per-user conference counters. Each handler parses its
// arguments first, then opens the BBS, and only then looks up users and works on the records,
// since the lookups and the conference count depend on open files. The three that address a
// counter directly also test the conference against MCONF.DAT, while the event command passes its
// number on as parsed. Failures end in a message saying which user and file were concerned and,
// for changes made in steps, how far they got.
std::int16_t deltaArgument(const std::string& text) {
  // The bounds are those of int16_t, so a number within them passes the cast unchanged.
  return static_cast<std::int16_t>(parseNumber(text, "DELTA", -32768, 32767));
}

// CONF is taken as any 16-bit number; the conference must be one of MCONF.DAT's for a
// counter of USERS.SPM, which is tested once the files are open.
void mustBeConference(std::int16_t conference) {
  // With two conferences, 1 and 2 pass while 0, 3 and negative numbers are refused.
  if (conference < 1 || conference > conferenceCount)
    refuse("CONF: " + std::to_string(conference) + " is not a conference of MCONF.DAT (1 to " +
           std::to_string(conferenceCount) + ")");
}

int tallyEvent(const Invocation& in) {
  const UserArgument first = userArgument(in.positional[0], "FIRST");
  const UserArgument second = userArgument(in.positional[1], "SECOND");
  const std::int16_t conference = conferenceArgument(in.positional[2], INT16_MIN);
  openBbs();
  // Both users are looked up before either half is counted.
  const std::uint16_t u = findUser(first), v = findUser(second);
  // Half by half, so that a failure names its file and what was counted before it.
  if (!incrementUserTallies(u, 0, conference))
    fail(kDataFailure, "unable to count the event in user " + std::to_string(u) + "'s record of " +
                           shownPath(usersFile) + ": nothing was counted");
  // A user number of 0 leaves that half out of the call. If this half fails, the first stays
  // counted: for users 3 and 5 the message names user 5's counter and adds that user 3's tally was
  // counted. With u at 0 there was no first tally to report.
  if (!incrementUserTallies(0, v, conference))
    fail(kDataFailure, "unable to count the event in user " + std::to_string(v) + "'s counter of " +
                           shownPath(usersSpmFile) + (u != 0 ? ": user " + std::to_string(u) + "'s tally was counted" : ""));
  return kDone;
}

// Does not return, so callers need no return after it; done is appended as it stands and must
// bring its own punctuation.
[[noreturn]] void failedAdjustment(std::int32_t user, std::int16_t conference, const std::string& done) {
  fail(kDataFailure, "unable to change user " + std::to_string(user) + "'s counter in conference " +
                         std::to_string(conference) + " of " + shownPath(usersSpmFile) + done);
}

int tallyAdjust(const Invocation& in) {
  const UserArgument user = userArgument(in.positional[0], "USER");
  const std::int16_t conference = conferenceArgument(in.positional[1], INT16_MIN);
  const std::int16_t delta = deltaArgument(in.positional[2]);
  openBbs();
  mustBeConference(conference);
  const std::uint16_t u = findUser(user);
  if (!adjustUserConfTally(u, conference, delta)) failedAdjustment(u, conference, "");
  return kDone;
}

int tallyAdjustAll(const Invocation& in) {
  const std::int16_t conference = conferenceArgument(in.positional[0], INT16_MIN);
  const std::int16_t delta = deltaArgument(in.positional[1]);
  openBbs();
  mustBeConference(conference);
  const std::int32_t stopped = adjustConfTallyForAll(conference, delta);
  // The result is the user at which the run stopped, and earlier users keep their change. A stop
  // at 5 reports users 1 to 4 as adjusted; a stop at 1 has its own message because there is no
  // earlier user.
  if (stopped == 1) failedAdjustment(stopped, conference, ": nothing was changed");
  if (stopped > 1) failedAdjustment(stopped, conference, ": users 1 to " + std::to_string(stopped - 1) + " were adjusted");
  return kDone;
}

int tallyShow(const Invocation& in) {
  const UserArgument user = userArgument(in.positional[0], "USER");
  const std::int16_t conference = conferenceArgument(in.positional[1], INT16_MIN);
  openBbs();
  mustBeConference(conference);
  const std::int32_t r = confRecordNumber(findUser(user), conference);
  if (!readOrZero(usersSpmFile, r)) failedTransfer(usersSpmFile, r, false);
  // The value comes from the file's own record buffer, which the read just above fills, so no
  // other use of this file may come between them.
  std::printf("%d\n", usersSpmFile.recordBuffer.confTally.get());
  return kDone;
}

}  // namespace

// The handlers index their positional arguments without checking, so minArgs must cover the
// highest index each one uses.
const std::vector<Command>& tallyCommands() {
  static const std::vector<Command> commands = {
      {.words = "tally event",
       .synopsis = "FIRST SECOND CONF",
       .summary = "counts one event: the first user's tally and the second user's counter in the conference",
       .details = "FIRST and SECOND are users, each a user number (digits only), or a name or alias.\n",
       .minArgs = 3, .maxArgs = 3, .run = tallyEvent},
      {.words = "tally adjust",
       .synopsis = "USER CONF DELTA",
       .summary = "adds DELTA (-32768 to 32767) to the user's counter in the conference",
       .details = "USER is a user number (digits only), or a name or alias.\n",
       .minArgs = 3, .maxArgs = 3, .run = tallyAdjust},
      {.words = "tally adjust-all",
       .synopsis = "CONF DELTA",
       .summary = "adds DELTA to every user's counter in the conference",
       .minArgs = 2, .maxArgs = 2, .run = tallyAdjustAll},
      {.words = "tally show",
       .synopsis = "USER CONF",
       .summary = "prints the user's counter in the conference",
       .details = "USER is a user number (digits only), or a name or alias.\n",
       .minArgs = 2, .maxArgs = 2, .run = tallyShow},
  };
  return commands;
}

}  // namespace korva::bbsdata
