// users list, show, add, import, set, delete, find.
#include <cstdio>
#include <optional>
#include <string>

#include "bbsdata/bbs.hpp"
#include "bbsdata/commands.hpp"
#include "bbsdata/user_argument.hpp"
#include "bbsdata/user_export.hpp"
#include "bbsdata/user_fields.hpp"
#include "bbsdata/user_import.hpp"
#include "datafiles/instances.hpp"
#include "platform/terminal.hpp"
#include "shareio/shared_open.hpp"
#include "shareio/stream_registry.hpp"
#include "tool/user_block.hpp"
#include "userdb/name_index.hpp"
#include "userdb/user_change.hpp"
#include "util/strings.hpp"

namespace korva::bbsdata {

namespace {

// The field options of users add and users set (--city, --security, ...) by their fields' keys.
FieldValues optionValues(const Invocation& in) {
  FieldValues values;
  // Drops the two dashes, so "--city" is stored under "city", the key that parseChanges looks up.
  // Options must therefore be at least two characters long.
  for (const auto& [option, value] : in.options) values[option.substr(2)] = value;
  return values;
}

int usersList(const Invocation& in) {
  // The default depends on where the output goes: columns for a person at a terminal, CSV for a
  // pipe or a file. An unknown --format is refused before the data set is opened.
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
  readEach(usersFile, n, [&](std::int32_t u, const UserRecord& record) {
    if (format == ListFormat::lst) {
      char block[kMaxUserBlockBytes];
      // USER.LST blocks are written as each record is read, and rows stays empty. The other forms
      // gather every user first, because their writers take the whole list.
      std::fwrite(block, 1, formatUserBlock(block, static_cast<std::uint32_t>(u), record), stdout);
    } else {
      rows.push_back(shownFields(static_cast<std::uint32_t>(u), record));
    }
  });
  if (format == ListFormat::table) writeTable(stdout, rows);
  if (format == ListFormat::csv) writeCsv(stdout, rows);
  if (format == ListFormat::json) writeJson(stdout, rows);
  return kDone;
}

int usersShow(const Invocation& in) {
  // Parsed before the data set is opened, so a malformed argument is refused without touching a
  // data file.
  const UserArgument who = userArgument(in.positional[0], "USER");
  openBbsForReading();
  const std::uint16_t u = findUser(who);
  // findUser returns a plain number without reading its record, so the record must be read here
  // before the buffer is shown.
  readOrFail(usersFile, u);
  for (const ShownField& f : shownFields(u, usersFile.recordBuffer)) std::printf("%s: %s\n", f.key, f.value.c_str());
  return kDone;
}

int usersFind(const Invocation& in) {
  // Digits are a name here as well, unlike in the other commands that take a user: 1984 looks up
  // the name "1984", not user 1984.
  const UserArgument who = nameArgument(in.positional[0], "NAME");
  openBbsForReading();
  std::printf("%u\n", static_cast<unsigned>(findUser(who)));
  return kDone;
}

// Ends with the status and message of a change that was not made. `name` and
// `alias` are what the change gave them (null: left as they were); `where`, when not
// empty, begins the message ("users.csv, row 4 (line 5): ").
void mustBeDone(const UserChangeResult& r, const std::string* name, const std::string* alias,
                const std::string& where = "") {
  // The result's file tells which text is at fault: ALIAS.IDX means the alias, and any other file
  // is described as the name.
  const bool isAlias = r.file == &aliasIndexFile;
  const std::string what = isAlias ? "alias" : "name";
  const std::string* text = isAlias ? alias : name;
  // The text is in the code page, so shown() decodes it for the message. A change that left the
  // text alone passes null, which is quoted as empty.
  const std::string quoted = "\"" + shown(text ? *text : "") + "\"";
  switch (r.status) {
    // The one status that lets the caller go on. The refusals and failures below end the command,
    // so code after mustBeDone may rely on the change having been made.
    case UserChangeStatus::done: return;
    case UserChangeStatus::held: refuse(where + what + " " + quoted + " is already held by user " + std::to_string(r.user));
    case UserChangeStatus::tooLong: refuse(where + what + " " + quoted + " is longer than 60 characters");
    case UserChangeStatus::noUser: fail(kNotFound, "no user " + std::to_string(r.user));
    case UserChangeStatus::noNumber:
      fail(kDataFailure, "USERS.DAT already holds " + std::to_string(kHighestUserNumber) + " users, the most user numbers allow");
    case UserChangeStatus::noSlot:
      fail(kDataFailure, where + shownPath(*r.file) + " has no empty slot for the " + what + " " + quoted);
    case UserChangeStatus::busy: fail(kDataFailure, "another process kept the update lock of " + shownPath(*r.file));
    case UserChangeStatus::readFailed:
      // For USERS.DAT the user's number goes along, so the failure can name the record; an index
      // is named by its file alone.
      if (r.file == &usersFile) failedTransfer(usersFile, r.user, false);
      fail(kDataFailure, "unable to read " + shownPath(*r.file));
    case UserChangeStatus::writeFailed:
      // The message depends on whether the writes were taken back: with undone set the files are
      // as before, otherwise the user must be told that some of the change may remain.
      fail(kDataFailure, "unable to write " + shownPath(*r.file) +
                             (r.undone ? ": nothing changed"
                                       : ": what was written could not all be taken back, but the user is found "
                                         "under the name and alias his record holds"));
  }
  // Reached for a status that the switch does not list, so a new one needs its own case above.
  fail(kDataFailure, "unknown result of a user change");
}

// Every change of a user is one user change of the library, under the update locks of
// USERS.DAT, USERS.IDX and ALIAS.IDX, so that no two of them give one name to two users.
int usersAdd(const Invocation& in) {
  FieldValues values = optionValues(in);
  // NAME takes the place of a --name option, which fieldOptions(false) leaves out of this command.
  // Under the common key it gets the same checks as a name given to users set.
  values["name"] = in.positional[0];
  const UserChanges changes =
      parseChanges(values, [](const std::string& key) { return key == "name" ? std::string("NAME") : "--" + key; });
  // The pointer cannot be null: "name" was put into the values above, and parseChanges records a
  // text for every key it finds, even an empty one.
  const std::string& name = *changedText(changes, "name");
  // parseChanges lets an empty name through, since import needs it for the places of deleted
  // users, so it is refused here.
  if (name.empty()) refuse("NAME: a user needs a name");

  openBbs();
  // Starts empty, so the fields that were not given are stored as empty texts and zeros.
  UserRecord record{};
  applyChanges(record, changes);
  const UserChangeResult r = addUser(record);
  mustBeDone(r, &name, changedText(changes, "alias"));
  // Printed after mustBeDone has returned, so a number on standard output means that the user was
  // added.
  std::printf("%u\n", static_cast<unsigned>(r.user));
  return kDone;
}

int usersSet(const Invocation& in) {
  const UserArgument who = userArgument(in.positional[0], "USER");
  const UserChanges changes = parseChanges(optionValues(in), [](const std::string& key) { return "--" + key; });
  // Without an option the change would rewrite the record as it is, so it is refused before the
  // data set is opened.
  if (in.options.empty()) refuse("users set: no field to change (see bbsdata users set --help)");
  const std::string* name = changedText(changes, "name");
  // A null pointer means that --name was not given, which is fine; an empty text would leave the
  // user without a name, which is how a deleted user is marked. An empty --alias passes and leaves
  // the user without one.
  if (name && name->empty()) refuse("--name: a user needs a name");

  openBbs();
  // findUser runs first, as an argument, and ends the command when there is no such user. The
  // function passed in edits the record that changeUser hands it, touching just the fields that
  // were given.
  const UserChangeResult r = changeUser(findUser(who), [&](UserRecord& record) { applyChanges(record, changes); });
  mustBeDone(r, name, changedText(changes, "alias"));
  return kDone;
}

// The record keeps its place, since record positions are user numbers; its texts are
// blanked, and its name and alias leave their indexes in the same user change.
int usersDelete(const Invocation& in) {
  const UserArgument who = userArgument(in.positional[0], "USER");
  openBbs();
  const std::uint16_t u = findUser(who);
  readOrFail(usersFile, u);
  // An empty name is the mark of a deleted user. Such a user can still be named by number, so this
  // test is needed even though findUser succeeded.
  if (usersFile.recordBuffer.name.empty()) fail(kNotFound, "user " + std::to_string(u) + " is deleted already");
  const UserChangeResult r = changeUser(u, [](UserRecord& record) {
    // An empty text zeroes the whole field, name and alias included. Security, tally and flags are
    // not in kTextFields and stay as they are.
    for (const TextFieldInfo& f : kTextFields) setText(record, f, "");
  });
  mustBeDone(r, nullptr, nullptr);
  return kDone;
}

// The bytes of the file to import, or of standard input for "-", read whole before
// any data file is opened.
std::string importBytes(const std::string& path) {
  // Standard input is already open and is not closed below; a stream opened here is closed on both
  // the good and the failed path.
  std::FILE* stream = stdin;
  if (path != "-") {
    OpenError why = OpenError::none;
    stream = sharedOpen(path.c_str(), "rb", kDenyNone, &why);
    if (!stream) refuse("unable to open " + shownPath(path) + reasonOf(why));
  }
  std::string bytes;
  std::vector<char> chunk(1 << 20);
  // fread gives 0 at the end of the file and on an error alike, so the loop cannot tell them apart
  // and ferror is asked afterwards.
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), stream)) > 0;) bytes.append(chunk.data(), n);
  // Asked before the stream is closed, since it may not be used after that. The refusal waits
  // until the close has been done.
  const bool failed = std::ferror(stream) != 0;
  if (stream != stdin) closeStream(stream);
  if (failed) refuse("unable to read " + (path == "-" ? std::string("standard input") : shownPath(path)));
  return bytes;
}

// The format --format names, else the file's extension; for standard input without
// --format, none yet: its first byte will tell.
std::optional<ImportFormat> namedFormat(const Invocation& in, const std::string& path) {
  // An explicit --format wins over the extension, so a CSV file named users.txt can still be
  // imported.
  if (in.has("--format")) {
    const std::string& f = in.options.at("--format");
    if (f == "csv") return ImportFormat::csv;
    if (f == "json") return ImportFormat::json;
    refuse("--format: \"" + f + "\" is not one of csv, json");
  }
  if (path == "-") return std::nullopt;
  // "users.csv" gives ".CSV". With no dot find_last_of gives npos, min turns that into the path's
  // length, and the empty extension is refused below.
  const std::string extension = upperCased(path.substr(std::min(path.size(), path.find_last_of('.'))));
  if (extension == ".CSV") return ImportFormat::csv;
  if (extension == ".JSON") return ImportFormat::json;
  refuse("FILE: \"" + path + "\" ends in neither .csv nor .json: give --format csv or --format json");
}

// Every row becomes a record, checked as users add checks its options, before any data
// file is opened; the number column is not read (each user gets the next number).
// `labels` receives each row's "row 4 (line 5)".
std::vector<UserRecord> importedRecords(const std::vector<ImportRow>& rows, const std::string& source,
                                        std::vector<std::string>* labels) {
  std::vector<UserRecord> records;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ImportRow& row = rows[i];
    labels->push_back("row " + std::to_string(i + 1) + " (line " + std::to_string(row.line) + ")");
    const std::string at = source + ", " + labels->back();
    FieldValues values;
    for (const auto& [key, value] : row.fields) {
      if (key == "number") continue;
      const bool isNumber = key == "security" || key == "tally" || key == "flags";
      // JSON tells strings from numbers, so "security": "10" and "city": 5 are both refused. CSV
      // values are untyped and skip this test. A word such as true in a number field passes it and
      // is left for parseNumber to judge.
      if (value.typed && value.string == isNumber)
        refuse(at + ", " + key + ": " + (isNumber ? "a number" : "a string") + " is wanted");
      values[key] = value.text;
    }
    const UserChanges changes = parseChanges(values, [&](const std::string& key) { return at + ", " + key; });
    const std::string* name = changedText(changes, "name");
    const std::string* alias = changedText(changes, "alias");
    // A row without a name keeps a deleted user's number, as users list shows him.
    if ((!name || name->empty()) && alias && !alias->empty())
      refuse(at + ", alias: a row without a name is a deleted user, who has no alias");
    // Every row adds one record, one without a name too, so records, rows and labels share their
    // indexes. usersImport depends on this to name the row of a failed record.
    UserRecord& record = records.emplace_back();
    applyChanges(record, changes);
  }
  return records;
}

int usersImport(const Invocation& in) {
  const std::string& path = in.positional[0];
  // Settled before the input is read, so a wrong --format or extension is refused without waiting
  // on standard input.
  const std::optional<ImportFormat> named = namedFormat(in, path);
  const std::string bytes = importBytes(path);
  const ImportFormat format = named ? *named : sniffedFormat(bytes);
  std::vector<std::string> keys;
  // The accepted keys come from shownFields, the source of the columns that users list writes, so
  // a new field there is also allowed here.
  for (const ShownField& f : shownFields(0, UserRecord{})) keys.emplace_back(f.key);
  const std::string source = path == "-" ? "standard input" : shownPath(path);
  std::vector<std::string> labels;
  // Every row is parsed and checked here, before openBbs, so a fault in the file ends the command
  // with the data set untouched.
  const std::vector<UserRecord> records = importedRecords(readImport(format, bytes, source, keys), source, &labels);

  openBbs();
  UserChange change;  // the three update locks, taken once for the whole file
  mustHold(change.locks());
  std::size_t refused = 0;
  // Counted under the locks, so that the number of the first new user, before + 1, still holds
  // when addAll runs.
  const std::int32_t before = userCount();
  const UserChangeResult r = change.addAll(records, &refused);
  // Told apart from mustBeDone's own message, because the file may have room left and just not
  // enough for all the rows.
  if (r.status == UserChangeStatus::noNumber)
    fail(kDataFailure, "USERS.DAT holds " + std::to_string(before) + " users, and " + std::to_string(records.size()) +
                           " more would pass the " + std::to_string(kHighestUserNumber) + " that user numbers allow");
  if (r.status != UserChangeStatus::done) {
    const UserRecord& bad = records[refused];
    const std::string name(bad.name.view()), alias(bad.alias.view());
    const std::string where = source + ", " + labels[refused] + ": ";
    const auto first = static_cast<std::uint32_t>(before + 1);
    // A number from first on belongs to a row of this file. With 10 users before, first is 11, and
    // a name held by user 12 was given by labels[1], the second row. Since nothing remains of that
    // user, the message names the row and not the number.
    if (r.status == UserChangeStatus::held && r.user >= first) {  // held by a row before it
      const bool isAlias = r.file == &aliasIndexFile;
      refuse(where + (isAlias ? "alias \"" + shown(alias) : "name \"" + shown(name)) +
             "\" is already the name or alias of " + labels[r.user - first]);
    }
    // The other failures, and a name held by a user who was there before, get the usual messages,
    // begun with the row where mustBeDone uses it.
    mustBeDone(r, &name, &alias, where);
  }
  // Without records there is no first number to print. Otherwise r.user is the first one: 3
  // records from 11 on print "11 to 13".
  if (records.empty()) std::printf("imported 0 users\n");
  else
    std::printf("imported %zu users: %u to %zu\n", records.size(), static_cast<unsigned>(r.user),
                static_cast<std::size_t>(r.user) + records.size() - 1);
  return kDone;
}

// The limits told here repeat those that parseChanges enforces, 1023 being kFlagsMask, so the two
// must be changed together.
const char kTextOptions[] =
    "  --alias T  --address1 T  --address2 T  --city T  --state T  --country T  --zip T  --phone T\n"
    "  --security N (-32768 to 32767)  --tally N (0 to 4294967295)  --flags N (0 to 1023: bits 0 to 9)\n"
    "Text is UTF-8 and is stored in the DOS code page; a character the code page lacks,\n"
    "or a text longer than its field, is refused naming the field, and so is a name or\n"
    "alias that is blank or has blanks before or after it.\n";

const char kUserArgument[] =
    "USER is a user number (digits only), or a name or alias in any case of a to z. A name\n"
    "whose index entry points at a record that does not hold it is reported as a stale\n"
    "entry, with the index rebuild that mends it (status 1).\n";

// Built from kTextFields, so a new text field becomes an option by itself; the three numbers are
// listed by hand, as in shownFields and parseChanges. users add passes false because its name is
// an argument.
std::vector<std::string> fieldOptions(bool withName) {
  std::vector<std::string> out;
  for (const TextFieldInfo& f : kTextFields)
    if (withName || std::string(f.key) != "name") out.push_back(std::string("--") + f.key);
  for (const char* number : {"--security", "--tally", "--flags"}) out.push_back(number);
  return out;
}

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace

const std::vector<Command>& usersCommands() {
  // The table below takes c_str() of these two texts, so they are static and built before it: the
  // pointers stay good as long as the table does.
  static const std::string setDetails = joined({kUserArgument, kTextOptions});
  static const std::string deleteDetails = joined(
      {"The record stays, with its number (record positions are user numbers), security, tally\n"
       "and flags; no name finds it any more. Status 1 for a user deleted already.\n",
       kUserArgument});
  // Built once, on the first call. The handlers that read positional[0] do so without a check and
  // rely on their minArgs of 1, and the initializers must keep the order in which Command declares
  // its members.
  static const std::vector<Command> commands = {
      {.words = "users list",
       .synopsis = "[--format table|csv|json|lst]",
       .summary = "every user in USERS.DAT order",
       .details = "table: aligned UTF-8 columns (the default on a terminal); csv: RFC 4180 with a header row\n"
                  "(the default otherwise); json: an array of objects; lst: the USER.LST blocks as they stand,\n"
                  "in the DOS code page.\n",
       .options = {"--format"}, .minArgs = 0, .maxArgs = 0, .run = usersList},
      {.words = "users show",
       .synopsis = "USER",
       .summary = "one user, one \"field: value\" line per field",
       .details = kUserArgument,
       .minArgs = 1, .maxArgs = 1, .run = usersShow},
      {.words = "users add",
       .synopsis = "NAME [OPTION...]",
       .summary = "appends a user and enters the name and alias into their indexes; prints the number",
       .details = kTextOptions,
       .options = fieldOptions(false), .minArgs = 1, .maxArgs = 1, .run = usersAdd},
      {.words = "users import",
       .synopsis = "FILE|- [--format csv|json]",
       .summary = "appends the users of a file as users list writes it, all or none; prints the first and last number",
       .details = "FILE is CSV with a header row (the columns of users list, in any order; name is needed,\n"
                  "the others default to empty and 0) or JSON, an array of objects with those keys; the\n"
                  "format is --format, else the extension (.csv, .json), and for - (standard input) JSON\n"
                  "when its first byte that is not a blank is [. The number column is passed over: each\n"
                  "user gets the next number. Every row is checked before anything is written, as users\n"
                  "add checks its options; a name or alias another user holds, or one that an earlier row\n"
                  "holds, is refused as well, naming the row, its line and the field (status 2). A row with\n"
                  "an empty name keeps a deleted user's place. The users are then appended in file order\n"
                  "under the update locks of USERS.DAT, USERS.IDX and ALIAS.IDX, taken once; a write that\n"
                  "fails takes back every one of them. So users list --format csv | bbsdata -m NEW users\n"
                  "import - gives an empty BBS the same USERS.DAT.\n",
       .options = {"--format"}, .minArgs = 1, .maxArgs = 1, .run = usersImport},
      {.words = "users set",
       .synopsis = "USER OPTION...",
       .summary = "changes fields of one user; a new name or alias is renamed in its index",
       .details = setDetails.c_str(),
       .options = fieldOptions(true), .minArgs = 1, .maxArgs = 1, .run = usersSet},
      {.words = "users delete",
       .synopsis = "USER",
       .summary = "frees the user's name and alias for others and blanks his record's texts",
       .details = deleteDetails.c_str(),
       .minArgs = 1, .maxArgs = 1, .run = usersDelete},
      {.words = "users find",
       .synopsis = "NAME",
       .summary = "the user number of a name or an alias",
       .details = "NAME is looked up in USERS.IDX, then in ALIAS.IDX, in any case of a to z. An entry that\n"
                  "points at a record that does not hold the name is reported as stale, with the index\n"
                  "rebuild that mends it (status 1).\n",
       .minArgs = 1, .maxArgs = 1, .run = usersFind},
  };
  return commands;
}

}  // namespace korva::bbsdata
