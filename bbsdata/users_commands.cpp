// users list, show, add, set, find.
#include <cstdio>
#include <string>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "bbsdata/user_export.hpp"
#include "bbsdata/user_fields.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/update_lock.hpp"
#include "platform/terminal.hpp"
#include "tool/user_block.hpp"
#include "userdb/name_index.hpp"

namespace korva::bbsdata {

namespace {

// The options of users add and users set, checked and encoded.
UserChanges changesOf(const Invocation& in) {
  UserChanges changes;
  for (const TextFieldInfo& f : kTextFields) {
    const auto it = in.options.find(std::string("--") + f.key);
    if (it != in.options.end()) changes.texts.emplace_back(&f, codePageText(it->second, it->first, f.width));
  }
  if (in.has("--security")) {
    changes.hasSecurity = true;
    changes.security = static_cast<std::int16_t>(parseNumber(in.options.at("--security"), "--security", -32768, 32767));
  }
  return changes;
}

const std::string* changedText(const UserChanges& changes, const char* key) {
  for (const auto& [f, bytes] : changes.texts)
    if (std::string(f->key) == key) return &bytes;
  return nullptr;
}

// The user number the index holds for the name, 0 when it holds none.
std::uint16_t indexedUser(RecordFile<IndexSlot>& index, std::string_view name) {
  return indexLookup(index, name) != 0 ? index.recordBuffer.userNumber.get() : 0;
}

// The user named by a number or a name.
std::int32_t userOf(const std::string& argument, const std::string& encoded) {
  if (!argument.empty() && argument.find_first_not_of("0123456789") == std::string::npos) {
    const auto n = static_cast<std::int32_t>(parseNumber(argument, "NUMBER", 1, kMaxUsers));
    return n <= userCount() ? n : -1;
  }
  const std::int16_t n = findUserNumber(encoded);
  return n == -1 ? -1 : static_cast<std::uint16_t>(n);
}

int usersList(const Invocation& in) {
  ListFormat format = isTerminal(stdout) ? ListFormat::table : ListFormat::csv;
  if (in.has("--format")) {
    const std::string& f = in.options.at("--format");
    if (f == "table") format = ListFormat::table;
    else if (f == "csv") format = ListFormat::csv;
    else if (f == "json") format = ListFormat::json;
    else if (f == "lst") format = ListFormat::lst;
    else refuse("--format: \"" + f + "\" is not one of table, csv, json, lst");
  }
  openBbsForReading();
  const std::int32_t n = userCount();
  std::vector<std::vector<ShownField>> rows;
  for (std::int32_t u = 1; u <= n; ++u) {
    readOrFail(usersFile, u);
    if (format == ListFormat::lst) {
      char block[kMaxUserBlockBytes];
      std::fwrite(block, 1, formatUserBlock(block, static_cast<std::uint32_t>(u), usersFile.recordBuffer), stdout);
    } else {
      rows.push_back(shownFields(static_cast<std::uint32_t>(u), usersFile.recordBuffer));
    }
  }
  if (format == ListFormat::table) writeTable(stdout, rows);
  if (format == ListFormat::csv) writeCsv(stdout, rows);
  if (format == ListFormat::json) writeJson(stdout, rows);
  return kDone;
}

int usersShow(const Invocation& in) {
  const std::string& who = in.positional[0];
  const std::string encoded = codePageText(who, "NAME", 61);
  openBbsForReading();
  const std::int32_t u = userOf(who, encoded);
  if (u < 1) fail(kNotFound, "no user " + who);
  readOrFail(usersFile, u);
  for (const ShownField& f : shownFields(static_cast<std::uint32_t>(u), usersFile.recordBuffer))
    std::printf("%s: %s\n", f.key, f.value.c_str());
  return kDone;
}

int usersFind(const Invocation& in) {
  const std::string name = codePageText(in.positional[0], "NAME", 61);
  openBbsForReading();
  const std::int16_t u = findUserNumber(name);
  if (u == -1) fail(kNotFound, "no user " + in.positional[0]);
  std::printf("%u\n", static_cast<unsigned>(static_cast<std::uint16_t>(u)));
  return kDone;
}

// Refuses a name that the index gives to another user than `self` (0: anyone).
void refuseHeld(RecordFile<IndexSlot>& index, const std::string& name, std::uint16_t self, const char* what) {
  const std::uint16_t holder = indexedUser(index, name);
  if (holder != 0 && holder != self)
    refuse(std::string(what) + " \"" + shown(name) + "\" is already held by user " + std::to_string(holder));
}

// Every bbsdata change of a user runs under USERS.DAT's update lock, taken first, so
// that no two of them give one name to two users between the test and the change.
int usersAdd(const Invocation& in) {
  UserChanges changes = changesOf(in);
  const std::string name = codePageText(in.positional[0], "NAME", sizeof(UserRecord::name));
  if (name.empty()) refuse("NAME: a user needs a name");
  changes.texts.insert(changes.texts.begin(), {&kTextFields.front(), name});  // the name field
  const std::string* alias = changedText(changes, "alias");

  openBbs();
  const UpdateLock lock(usersFile);
  mustHold(lock, usersFile);
  refuseHeld(usersIndexFile, name, 0, "name");
  if (alias && !alias->empty()) refuseHeld(aliasIndexFile, *alias, 0, "alias");
  if (usersFile.count() >= kMaxUsers) fail(kDataFailure, "USERS.DAT already holds " + std::to_string(kMaxUsers) + " users");
  const auto u = static_cast<std::int32_t>(usersFile.count() + 1);

  UserRecord& record = usersFile.recordBuffer;
  record = UserRecord{};
  applyChanges(record, changes);
  writeOrFail(usersFile, u);
  const auto number = static_cast<std::uint16_t>(u);
  const bool named = indexInsert(usersIndexFile, name, number) != 0;
  const bool aliased = named && (!alias || alias->empty() || indexInsert(aliasIndexFile, *alias, number) != 0);
  if (!aliased) {
    // The record stays, as a user without a name or alias, so that no index entry
    // points at a user who is not there.
    if (named) indexRemove(usersIndexFile, name);
    record = UserRecord{};
    usersFile.write(u);
    fail(kDataFailure, "unable to enter user " + std::to_string(u) + " into " +
                           (named ? aliasIndexFile.path : usersIndexFile.path));
  }
  std::printf("%d\n", u);
  return kDone;
}

// Moves the user's entry from `oldName` to `newName` in one index: a rename when the
// index holds the old name for this user, an insert when it does not, a removal when
// the new name is empty.
void reindex(RecordFile<IndexSlot>& index, std::string_view oldName, const std::string& newName, std::uint16_t u) {
  if (oldName == newName) return;
  const bool indexed = !oldName.empty() && indexedUser(index, oldName) == u;
  std::int32_t done = 1;
  if (newName.empty()) done = indexed ? indexRemove(index, oldName) : 1;
  else if (indexed) done = indexRename(index, oldName, newName);
  else done = indexInsert(index, newName, u);
  if (done == 0) fail(kDataFailure, "unable to change the entry of user " + std::to_string(u) + " in " + index.path);
}

int usersSet(const Invocation& in) {
  const auto u = static_cast<std::uint16_t>(parseNumber(in.positional[0], "NUMBER", 1, kMaxUsers));
  const UserChanges changes = changesOf(in);
  const std::string* name = changedText(changes, "name");
  const std::string* alias = changedText(changes, "alias");
  if (name && name->empty()) refuse("--name: a user needs a name");

  openBbs();
  const UpdateLock lock(usersFile);
  mustHold(lock, usersFile);
  if (u > userCount()) fail(kNotFound, "no user " + std::to_string(u));
  readOrFail(usersFile, u);
  UserRecord record = usersFile.recordBuffer;
  const std::string oldName(record.name.view()), oldAlias(record.alias.view());
  if (name) refuseHeld(usersIndexFile, *name, u, "name");
  if (alias && !alias->empty()) refuseHeld(aliasIndexFile, *alias, u, "alias");

  if (name) reindex(usersIndexFile, oldName, *name, u);
  if (alias) reindex(aliasIndexFile, oldAlias, *alias, u);
  applyChanges(record, changes);
  usersFile.recordBuffer = record;
  writeOrFail(usersFile, u);
  return kDone;
}

const char kTextOptions[] =
    "  --alias T  --address1 T  --address2 T  --city T  --state T  --country T  --zip T  --phone T\n"
    "  --security N (-32768 to 32767)\n"
    "Text is UTF-8 and is stored in the DOS code page; a character the code page lacks,\n"
    "or a text longer than its field, is refused naming the field.\n";

std::vector<std::string> textOptions(bool withName) {
  std::vector<std::string> out;
  for (const TextFieldInfo& f : kTextFields)
    if (withName || std::string(f.key) != "name") out.push_back(std::string("--") + f.key);
  out.push_back("--security");
  return out;
}

}  // namespace

const std::vector<Command>& userCommands() {
  static const std::vector<Command> commands = {
      {"users list", "[--format table|csv|json|lst]", "every user in USERS.DAT order",
       "table: aligned UTF-8 columns (the default on a terminal); csv: RFC 4180 with a header row\n"
       "(the default otherwise); json: an array of objects; lst: the USER.LST blocks as they stand,\n"
       "in the DOS code page.\n",
       {"--format"}, 0, 0, usersList},
      {"users show", "NAME|NUMBER", "one user, one \"field: value\" line per field", "", {}, 1, 1, usersShow},
      {"users add", "NAME [OPTION...]", "appends a user and enters the name and alias into their indexes; prints the number",
       kTextOptions, textOptions(false), 1, 1, usersAdd},
      {"users set", "NUMBER [--name T] [OPTION...]", "changes fields of one user; a new name or alias is renamed in its index",
       kTextOptions, textOptions(true), 1, 1, usersSet},
      {"users find", "NAME", "the user number of a name or an alias", "", {}, 1, 1, usersFind},
  };
  return commands;
}

}  // namespace korva::bbsdata
