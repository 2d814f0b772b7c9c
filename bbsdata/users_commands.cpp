// users list, show, add, set, find.
#include <cstdio>
#include <string>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "bbsdata/user_export.hpp"
#include "bbsdata/user_fields.hpp"
#include "datafiles/instances.hpp"
#include "platform/terminal.hpp"
#include "tool/user_block.hpp"
#include "userdb/name_index.hpp"
#include "userdb/user_change.hpp"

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

// The user named by a number or a name.
std::int32_t userOf(const std::string& argument, const std::string& encoded) {
  if (!argument.empty() && argument.find_first_not_of("0123456789") == std::string::npos) {
    const auto n = static_cast<std::int32_t>(parseNumber(argument, "NUMBER", 1, kMaxUsers));
    return n <= userCount() ? n : -1;
  }
  return userNamed(encoded, argument);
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
  std::printf("%u\n", static_cast<unsigned>(userNamed(name, in.positional[0])));
  return kDone;
}

// Ends with the status and message of a change that was not made. `name` and
// `alias` are what the change gave them (null: left as they were).
void mustBeDone(const UserChangeResult& r, const std::string* name, const std::string* alias) {
  const bool isAlias = r.file == &aliasIndexFile;
  const std::string what = isAlias ? "alias" : "name";
  const std::string* text = isAlias ? alias : name;
  const std::string quoted = "\"" + shown(text ? *text : "") + "\"";
  switch (r.status) {
    case UserChangeStatus::done: return;
    case UserChangeStatus::held: refuse(what + " " + quoted + " is already held by user " + std::to_string(r.user));
    case UserChangeStatus::tooLong: refuse(what + " " + quoted + " is longer than 60 characters");
    case UserChangeStatus::noUser: fail(kNotFound, "no user " + std::to_string(r.user));
    case UserChangeStatus::noNumber:
      fail(kDataFailure, "USERS.DAT already holds " + std::to_string(kHighestUserNumber) + " users, the most user numbers allow");
    case UserChangeStatus::noSlot: fail(kDataFailure, shownPath(*r.file) + " has no empty slot for the " + what + " " + quoted);
    case UserChangeStatus::busy: fail(kDataFailure, "another process kept the update lock of " + shownPath(*r.file));
    case UserChangeStatus::readFailed:
      if (r.file == &usersFile) failedTransfer(usersFile, r.user, false);
      fail(kDataFailure, "unable to read " + shownPath(*r.file));
    case UserChangeStatus::writeFailed:
      fail(kDataFailure, "unable to write " + shownPath(*r.file) +
                             (r.undone ? ": nothing changed"
                                       : ": what was written could not all be taken back, but the user is found "
                                         "under the name and alias his record holds"));
  }
  fail(kDataFailure, "unknown result of a user change");
}

// Every change of a user is one user change of the library, under the update locks of
// USERS.DAT, USERS.IDX and ALIAS.IDX, so that no two of them give one name to two users.
int usersAdd(const Invocation& in) {
  UserChanges changes = changesOf(in);
  const std::string name = codePageText(in.positional[0], "NAME", sizeof(UserRecord::name));
  if (name.empty()) refuse("NAME: a user needs a name");
  changes.texts.insert(changes.texts.begin(), {&kTextFields.front(), name});  // the name field

  openBbs();
  UserRecord record{};
  applyChanges(record, changes);
  const UserChangeResult r = addUser(record);
  mustBeDone(r, &name, changedText(changes, "alias"));
  std::printf("%u\n", static_cast<unsigned>(r.user));
  return kDone;
}

int usersSet(const Invocation& in) {
  const auto u = static_cast<std::uint16_t>(parseNumber(in.positional[0], "NUMBER", 1, kMaxUsers));
  const UserChanges changes = changesOf(in);
  const std::string* name = changedText(changes, "name");
  if (name && name->empty()) refuse("--name: a user needs a name");

  openBbs();
  const UserChangeResult r = changeUser(u, [&](UserRecord& record) { applyChanges(record, changes); });
  mustBeDone(r, name, changedText(changes, "alias"));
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
