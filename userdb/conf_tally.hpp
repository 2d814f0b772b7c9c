// The per-user counters: `tally` in a user's record of MWORK\USERS.DAT, and
// `confTally` in MWORK\USERS.SPM, one record per user and conference, row by row.
//
// Users are found by name through `findUserNumber`. Each counter's read and write
// run under the update lock of its file, so that no node loses another's count.
// A conference outside 1 to `conferenceCount` changes no USERS.SPM record; a USERS.SPM
// record that the file does not hold yet counts from zero, and its write extends the
// file. The 16-bit counters saturate at 32767 and -32768 instead of wrapping.
#pragma once

#include <cstdint>
#include <string_view>

namespace korva {

// The USERS.SPM record of user u in conference k: (u - 1) * conferenceCount + k,
// in 32 bits, with u - 1 taken as unsigned 16 bits.
std::int32_t confRecordNumber(std::uint16_t user, std::int16_t conference);

// Counts one event: `tally` of the first user goes up by one (wrapping in 32 bits),
// whatever the conference, and `confTally` of the second user in the conference by
// one (stopping at 32767). A name in neither index, or a conference outside 1 to
// `conferenceCount` for the second half, skips its half only. False when a half that
// was to count could not (its update lock, read or write failed); the other half
// counted.
bool incrementTallies(std::string_view firstName, std::string_view secondName, std::int16_t conference);

// The same for users given by their numbers, as found already: 0 is no user, and a
// number beyond USERS.DAT counts nothing in it.
bool incrementUserTallies(std::uint16_t firstUser, std::uint16_t secondUser, std::int16_t conference);

// Adds `delta` to the user's `confTally` in the conference; a sum below 0 is stored
// as 0, and one above 32767 as 32767. False when the counter could not be changed.
bool adjustConfTally(std::string_view name, std::int16_t conference, std::int16_t delta);

// The same for a user given by his number; 0 is no user.
bool adjustUserConfTally(std::uint16_t user, std::int16_t conference, std::int16_t delta);

// The same for every record of USERS.DAT, counted once at the start, in order. Stops
// at the first user whose counter could not be changed and returns his number (the
// users before him are adjusted); 0 when every user's was.
std::int32_t adjustConfTallyForAll(std::int16_t conference, std::int16_t delta);

}  // namespace korva
