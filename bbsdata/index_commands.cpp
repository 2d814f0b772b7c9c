// index lookup, insert, rename, rebuild: the name and alias indexes slot by slot.
#include <cstdio>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "bbsdata/index_rebuild.hpp"
#include "datafiles/instances.hpp"
#include "userdb/name_index.hpp"

namespace korva::bbsdata {

namespace {

// Taken from the record's own field, so the width given to codePageText follows the slot layout.
constexpr std::size_t kNameWidth = sizeof(IndexSlot::name);

// The match is exact, so "Users" is refused. Nothing is returned after refuse, which therefore
// must not come back. The commands call this before openBbs, so a wrong word ends them with no
// data file opened.
bool isAliasIndex(const std::string& which) {
  if (which == "users") return false;
  if (which == "alias") return true;
  refuse("\"" + which + "\" is not an index: users or alias");
}

RecordFile<IndexSlot>& indexFile(bool alias) { return alias ? aliasIndexFile : usersIndexFile; }

// Slots count from 1, which leaves 0 free for indexInsert and indexRename to report failure.
int printSlot(std::int32_t slot) {
  std::printf("%d\n", slot);
  return kDone;
}

int indexLookupCommand(const Invocation& in) {
  const bool alias = isAliasIndex(in.positional[0]);
  const std::string name = codePageText(in.positional[1], "NAME", kNameWidth);
  openBbs();
  const NameLookup hit = lookUpName(indexFile(alias), name);
  // An unreadable slot is kept apart from a missing name: the name may lie in that slot, and
  // kNotFound would tell a script that it is absent.
  if (hit.found == Found::unknown)
    fail(kDataFailure,
         "unable to read a slot of " + shownPath(indexFile(alias)) + " that \"" + in.positional[1] + "\" may lie in");
  if (hit.found == Found::no) fail(kNotFound, "\"" + in.positional[1] + "\" is not in " + shownPath(indexFile(alias)));
  return printSlot(hit.slot);
}

int indexInsertCommand(const Invocation& in) {
  const bool alias = isAliasIndex(in.positional[0]);
  const std::string name = codePageText(in.positional[1], "NAME", kNameWidth);
  // An empty name is what marks a slot as free, so an entry stored under one would look like no
  // entry at all.
  if (name.empty()) refuse("NAME: the empty name cannot be stored");
  // These bounds are those of the 16-bit user number, so the cast loses nothing; 65536 would wrap
  // to user 0.
  const auto number = static_cast<std::uint16_t>(parseNumber(in.positional[2], "NUMBER", 0, 65535));
  openBbs();
  const std::int32_t slot = indexInsert(indexFile(alias), name, number);
  if (slot == 0) fail(kDataFailure, "unable to store \"" + in.positional[1] + "\" in " + shownPath(indexFile(alias)));
  return printSlot(slot);
}

int indexRenameCommand(const Invocation& in) {
  const bool alias = isAliasIndex(in.positional[0]);
  const std::string oldName = codePageText(in.positional[1], "OLD", kNameWidth);
  const std::string newName = codePageText(in.positional[2], "NEW", kNameWidth);
  if (newName.empty()) refuse("NEW: the empty name cannot be stored");
  openBbs();
  const std::int32_t slot = indexRename(indexFile(alias), oldName, newName);
  // The single result 0 covers both causes, so the message has to name both.
  if (slot == 0)
    fail(kNotFound, "\"" + in.positional[1] + "\" is not in " + shownPath(indexFile(alias)) +
                        ", or \"" + in.positional[2] + "\" belongs to another user");
  return printSlot(slot);
}

int indexRebuildCommand(const Invocation& in) {
  const bool alias = isAliasIndex(in.positional[0]);
  openBbs();
  // The flag picks the file to write here and, inside rebuildIndex, the user field to read. Both
  // must come from the same value, or aliases would end up in USERS.IDX.
  const RebuildResult r = rebuildIndex(indexFile(alias), alias);
  printRebuild(r, indexFile(alias), alias);
  // Notes do not mean that the rebuild stopped: the other names are in the index by now. With
  // aliases "Twin" for user 1 and "TWIN" for user 2, the first is entered, the second noted, and
  // the status is kNotFound.
  return r.notes.empty() ? kDone : kNotFound;
}

}  // namespace

// The table is static because allCommands keeps pointers to its elements. The run functions read
// in.positional without checking its size, so minArgs must cover the highest index used: index
// insert reads positional[2] and needs 3.
const std::vector<Command>& indexCommands() {
  static const std::vector<Command> commands = {
      {.words = "index lookup",
       .synopsis = "users|alias NAME",
       .summary = "the slot that holds the name, in USERS.IDX or ALIAS.IDX",
       .minArgs = 2, .maxArgs = 2, .run = indexLookupCommand},
      {.words = "index insert",
       .synopsis = "users|alias NAME NUMBER",
       .summary = "stores the name with a user number (0 to 65535); prints the slot",
       .details = "The insert does not look for the name first: a name stored twice has two slots.\n",
       .minArgs = 3, .maxArgs = 3, .run = indexInsertCommand},
      {.words = "index rename",
       .synopsis = "users|alias OLD NEW",
       .summary = "moves the entry of OLD to NEW with its user number; prints the slot",
       .minArgs = 3, .maxArgs = 3, .run = indexRenameCommand},
      {.words = "index rebuild",
       .synopsis = "users|alias",
       .summary = "rewrites the index from USERS.DAT's names or aliases, in place",
       .details = "The index is rewritten in place under the update locks of USERS.DAT, USERS.IDX and\n"
                  "ALIAS.IDX while nodes keep it open: every name that a node finds before the rebuild and\n"
                  "that stays is found throughout. A name that an earlier user holds, one longer than 60\n"
                  "characters, and those a full table has no slot for are left out and named, and the last\n"
                  "line counts them: status 1 then.\n",
       .minArgs = 1, .maxArgs = 1, .run = indexRebuildCommand},
  };
  return commands;
}

}  // namespace korva::bbsdata
