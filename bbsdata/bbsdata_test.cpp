// bbsdata end to end: the real binary on temporary BBS directories.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "platform/platform.hpp"
#include "records/message_header.hpp"
#include "records/whos_on_record.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/file_checks.hpp"
#include "records/index_slot.hpp"
#include "userdb/name_index.hpp"
#include "util/strings.hpp"

namespace korva {
namespace {

using testing::ProgramResult;
using testing::readFile;
using testing::writeFile;

// Puts the binary in front as argv[0] and starts it with `cwd` as its working directory, so
// relative paths in `args` (node1, u.csv) are looked up there. The fixture's bbsdata() uses it;
// tests call it themselves where no -m may stand in front or where another program runs.
ProgramResult run(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::runProgram(argv, cwd);
}

// Every file under a directory with its bytes, to show that a command changed nothing.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // An ordered map keyed by path, so two snapshots compare equal whatever order the directory is
  // walked in, and a failed comparison names the file. Directories themselves are not recorded.
  // Tests also use a snapshot as a store: before.at(path) gives a file's old bytes to write back.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().string()] = readFile(entry.path().string());
  return files;
}

// A USERS.DAT record to append to the file by hand, past every check of users add and with no
// entry in an index. An empty name makes the record of a deleted user, as the stats test needs.
UserRecord named(const std::string& name, const std::string& alias = "") {
  testing::UserFields fields;
  fields.name = name;
  fields.alias = alias;
  return testing::makeUserRecord(fields);
}

// The fixture gives each test a temporary directory of its own, with the BBS in its subdirectory
// bbs. The directory is not a BBS until init() has run. Node directories, import files and further
// BBSes go beside bbs, so that a snapshot of bbs does not see them.
class BbsdataTest : public ::testing::Test {
 protected:
  // Must stay declared before bbs: members are initialised in order of declaration, and bbs takes
  // its path from dir.
  testing::TempDir dir;
  std::string bbs = dir / "bbs";

  // bbsdata -m bbs ARGS..., run in the temporary directory.
  ProgramResult bbsdata(std::vector<std::string> args) {
    // The -m goes in front of the test's own words. A test that wants another BBS passes a second
    // -m after this one and relies on the later one being used.
    args.insert(args.begin(), {"-m", bbs});
    return run(BBSDATA_BINARY, args, dir.path());
  }
  // The same with standard input read from the file `input`.
  ProgramResult bbsdataReading(const std::string& input, std::vector<std::string> args) {
    // The same argument list as bbsdata() builds, but started through runProgram directly, as
    // run() has no parameter for an input file. The false keeps the ordinary user; true is for a
    // run without privileges.
    args.insert(args.begin(), {"-m", bbs});
    std::vector<std::string> argv = {BBSDATA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::runProgram(argv, dir.path(), false, input);
  }
  // Runs a command that must succeed and gives its output.
  std::string ok(const std::vector<std::string>& args) {
    // `args` must not be empty, as args[0] labels a failure. The checks are EXPECT and not ASSERT
    // because a fatal assertion returns without a value, which a function that returns a string
    // cannot do; a failure is recorded and the test goes on. Anything on standard error fails too,
    // even with status 0.
    const ProgramResult r = bbsdata(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.errors;
    EXPECT_EQ(r.errors, "") << args[0];
    return r.output;
  }
  void init() { ok({"init"}); }
  std::string mwork(const std::string& name) const { return dir / ("bbs/MWORK/" + name); }
  // Faults of every kind on a BBS of users 1 John Smith (alias Smitty) and 2 Anne
  // Smith: a NETWORK.DAT of 261 bytes; index entries of user 0, of a wrong name, and of
  // an alias for user 3, who has none; users 3 Hidden, 4 JOHN SMITH (alias Smitty),
  // both names held by user 1, and 5 Far Away, stored one slot past its empty home
  // slot, where no lookup reaches it; a second ring whose head lies outside it.
  void makeFaults() {
    // 261 is one whole record of 256 bytes and 5 bytes over, which is why check later speaks of
    // cutting the file to 256.
    writeFile(mwork("NETWORK.DAT"), std::string(261, '\0'));
    // index insert takes a name and a number without looking at USERS.DAT, so it can plant entries
    // that no users command would make: a number 0, a user who is not there yet, a name that is
    // not user 1's.
    ok({"index", "insert", "users", "Ghost", "0"});
    ok({"index", "insert", "alias", "Phantom", "3"});
    ok({"index", "insert", "users", "Wrong", "1"});
    // The records go straight to the end of USERS.DAT. Since it holds two users, they become 3, 4
    // and 5, and as no index entry is made, Hidden stays unknown to USERS.IDX. The caller must
    // therefore have added exactly the two users named above.
    std::string users = readFile(mwork("USERS.DAT"));
    users += testing::recordBytes(std::vector<UserRecord>{named("Hidden"), named("JOHN SMITH", "Smitty"), named("Far Away")});
    writeFile(mwork("USERS.DAT"), users);
    std::string index = readFile(mwork("USERS.IDX"));
    // The slot is cleared first so that bytes behind the name are zero like those of a slot the
    // program wrote.
    IndexSlot far;
    std::memset(&far, 0, sizeof far);
    far.name.set("Far Away");
    far.userNumber.set(5);
    // Slot s starts at byte (s - 1) * 65, so an offset of homeSlot * 65 is the slot after the home
    // slot. A lookup starts at the home slot, finds it empty and stops. replace swaps 65 bytes for
    // 65, so the table keeps its length.
    index.replace(static_cast<std::size_t>(homeSlot("Far Away")) * sizeof far, sizeof far,
                  std::string(reinterpret_cast<const char*>(&far), sizeof far));
    writeFile(mwork("USERS.IDX"), index);
    // Two cleared records. The second has head 1024 and tail 0; places in a ring run from 0 to
    // 1023, so 1024 is the first value outside. Record 1 stays a sound, empty ring.
    std::vector<WhosOnRecord> rings(2);
    std::memset(rings.data(), 0, rings.size() * sizeof(WhosOnRecord));
    rings[1].ringHead.set(1024);
    writeFile(mwork("WHOSON.DAT"), testing::recordBytes(rings));
  }
  // Users count from 1, so user u is at byte (u - 1) * 1024: user 3 at 2048. The record must be
  // whole in the file, because the copy takes all its bytes from the part cut out. Reading the raw
  // file shows what is stored without trusting users show.
  UserRecord userRecord(int u) const {
    UserRecord record;
    const std::string bytes = readFile(mwork("USERS.DAT")).substr(static_cast<std::size_t>(u - 1) * 1024, 1024);
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
  }
};

// First a new BBS, file by file; then a second init on a BBS with one file damaged and one
// missing, which may make the missing one and must leave the other bytes as they are.
TEST_F(BbsdataTest, InitMakesTheBbsAndNeverTouchesAFileThatIsThere) {
  const std::string made = ok({"init"});
  for (const char* name : {"MWORK", "SYSDAT1.DAT", "MWORK/USERS.DAT", "MWORK/USERS.IDX", "MWORK/ALIAS.IDX"})
    EXPECT_NE(made.find("created " + (dir / ("bbs/" + std::string(name))) + "\n"), std::string::npos) << name;
  // The length 12 is given to the string so that it keeps the zero byte: 11 characters of the name
  // and the byte that ends it.
  EXPECT_EQ(readFile(bbs + "/SYSDAT1.DAT").substr(81, 12), std::string("Unnamed BBS\0", 12));
  EXPECT_EQ(testing::fileLengthAt(bbs + "/SYSDAT1.DAT"), 4096);
  // An index is made at full size from the start: 65521 slots of 65 bytes are 4258865 bytes, all
  // zero, which makes every slot empty.
  for (const char* index : {"USERS.IDX", "ALIAS.IDX"})
    EXPECT_EQ(readFile(mwork(index)), std::string(4258865, '\0')) << index;
  // These files begin without a record and grow as records are added, unlike SYSDAT1.DAT and the
  // indexes.
  for (const char* name : {"USERS.DAT", "USERS.SPM", "USERS.SPF", "MCONF.DAT", "FAREA.DAT", "NETWORK.DAT", "WHOSON.DAT"})
    EXPECT_EQ(testing::fileLengthAt(mwork(name)), 0) << name;

  ok({"users", "add", "Sysop"});
  // Nine bytes are no whole record of 1024, so this file is plainly damaged; init has to pass it
  // by all the same, because it exists.
  writeFile(mwork("MCONF.DAT"), "not whole");
  std::filesystem::remove(mwork("FAREA.DAT"));
  const auto before = snapshot(bbs);
  EXPECT_EQ(ok({"init"}), "created " + mwork("FAREA.DAT") + "\n");
  // FAREA.DAT was missing when `before` was taken, so it is taken out of the new snapshot; all
  // else must then match byte for byte.
  auto after = snapshot(bbs);
  after.erase(mwork("FAREA.DAT"));
  EXPECT_EQ(after, before);
}

// The numbers handed out, the bytes of the two files a node gets, and the two refusals: a
// directory that is a node already (status 1) and one whose path is too long (status 2).
TEST_F(BbsdataTest, NodeAddRegistersTheNodeAndKeepsItsDirectoryFromTheRoot) {
  init();
  for (const char* node : {"node1", "node2"}) testing::makeDirectoryForAll(dir / node);
  // SYSDAT2.DAT keeps the directory, from the root, in a field of 79 characters and a backslash.
  const std::string absolute = std::filesystem::weakly_canonical(dir.path()).string();
  // The expected path is built on the canonical form of the temporary directory, since a link on
  // the way to it would otherwise make the stored text differ from the expected one.
  const std::string node2 = absolute + kNativeSeparator + "node2";
  // Whether the path fits depends on where the system puts temporary directories. 79 characters
  // still fit; from 80 on the test checks the refusal, with nothing written, and skips the rest.
  if (node2.size() > 79) {
    const auto before = snapshot(dir.path());
    const ProgramResult tooLong = bbsdata({"-n", "node2", "node", "add"});
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_EQ(tooLong.errors,
              "bbsdata: -n: \"" + node2 + "\" is longer than the 79 characters SYSDAT2.DAT can hold\n");
    EXPECT_EQ(snapshot(dir.path()), before);
    GTEST_SKIP() << "the temporary directory is too long for the directory field of SYSDAT2.DAT";
  }
  EXPECT_EQ(ok({"-n", "node1", "node", "add"}), "1\n");
  // The second node is given in the form --node=VALUE, by a path that goes through node1 and back
  // and ends in a separator. The checks below expect the tidy path to node2 in SYSDAT2.DAT.
  EXPECT_EQ(ok({"--node=./node1/../node2/", "node", "add"}), "2\n");
  EXPECT_EQ(testing::fileLengthAt(dir / "node2/NODE.DAT"), 4096);
  // The node number is a 16-bit value at byte 159, low byte first, so node 2 is 02 00.
  EXPECT_EQ(readFile(dir / "node2/NODE.DAT").substr(159, 2), std::string("\x02\x00", 2));
  // The stored directory ends in a backslash on every system, then a zero byte; the length 2 keeps
  // that zero in the expected string.
  EXPECT_EQ(readFile(dir / "node2/SYSDAT2.DAT").substr(0, node2.size() + 2), node2 + std::string("\\\0", 2));
  // The nodes lie beside bbs and not in it, so the list is asked for one directory higher. That
  // directory holds no SYSDAT1.DAT, and node list still has to succeed there.
  EXPECT_EQ(ok({"-m", dir.path(), "node", "list"}),  // the directories one level below
            "1 " + absolute + kNativeSeparator + "node1\\\n2 " + node2 + "\\\n");
  // The snapshot covers the whole temporary directory, so it would also show a SYSDAT1.DAT changed
  // by a refused second registration.
  const auto before = snapshot(dir.path());
  const ProgramResult again = bbsdata({"-n", "node1", "node", "add"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.errors, "bbsdata: " + absolute + kNativeSeparator + "node1" + kNativeSeparator +
                              "NODE.DAT already exists\n");
  EXPECT_EQ(snapshot(dir.path()), before);
  // 80 letters pass the limit of 79 by themselves, so this refusal is met wherever the temporary
  // directory lies.
  const std::string deep = dir / std::string(80, 'n');
  const ProgramResult tooLong = bbsdata({"-n", deep, "node", "add"});
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_EQ(tooLong.errors, "bbsdata: -n: \"" + deep + "\" is longer than the 79 characters SYSDAT2.DAT can hold\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The same three users are made twice, once through the command line and once by the test's own
// builder. USERS.DAT and the listing korva writes from it must be the same bytes, so an error in
// bbsdata's encoding cannot hide behind bbsdata's own reading.
TEST_F(BbsdataTest, InitAndUsersAddThenKorvaGiveTheListing) {
  init();
  // These texts are given as code page bytes (8F is Å, 94 is ö), while the commands below pass the
  // same names in UTF-8. The security levels -32768 and 32767 are the two ends of what the field
  // takes.
  const std::vector<testing::UserFields> users = {
      {"John Smith", "Smitty", "12 Main Street", "Apartment 4", "Springfield", "Illinois", "USA", "62701",
       "217-555-0142", 10},
      {"\x8Fke \x8Fngstr\x94m", "", "", "", "Malm\x94", "", "Sverige", "", "", -32768},
      {"Anne Smith", "Annie", "", "", "", "", "", "", "", 32767},
  };
  EXPECT_EQ(ok({"users", "add", "John Smith", "--alias", "Smitty", "--address1", "12 Main Street", "--address2",
                "Apartment 4", "--city", "Springfield", "--state", "Illinois", "--country", "USA", "--zip", "62701",
                "--phone", "217-555-0142", "--security", "10"}),
            "1\n");
  // One option is written with = and the other as two words; both forms must give the same kind of
  // field. The -32768 after --security must be read as a value, although it begins with a dash.
  EXPECT_EQ(ok({"users", "add", "Åke Ångström", "--city=Malmö", "--country", "Sverige", "--security", "-32768"}),
            "2\n");
  EXPECT_EQ(ok({"users", "add", "Anne Smith", "--alias", "Annie", "--security", "32767"}), "3\n");

  // The same users written straight into a BBS of their own give the expected listing.
  const std::string reference = dir / "reference";
  testing::makeDirectoryForAll(reference);
  testing::makeBbs(reference, users);
  EXPECT_EQ(readFile(mwork("USERS.DAT")), readFile(reference + "/MWORK/USERS.DAT"));
  // korva leaves USER.LST in its working directory, so each BBS gets a run directory of its own;
  // in a shared one the second listing would take the place of the first.
  for (const std::string& where : {bbs, reference}) {
    const std::string cwd = where + "-run";
    testing::makeDirectoryForAll(cwd);
    EXPECT_EQ(run(KORVA_BINARY, {where}, cwd).status, 0);
  }
  EXPECT_EQ(readFile(bbs + "-run/USER.LST"), readFile(reference + "-run/USER.LST"));
  // The two listings could agree and both be wrong, so one line is also checked against bytes
  // written out here.
  EXPECT_NE(readFile(bbs + "-run/USER.LST").find("Name:     \x8Fke \x8Fngstr\x94m"), std::string::npos);
  EXPECT_EQ(ok({"users", "find", "smitty"}), "1\n");
  EXPECT_EQ(bbsdata({"users", "find", "ÅKE ÅNGSTRÖM"}).status, 1);  // a to z only are folded
}

// Started as a shell starts a program (on Windows with a wide command line), text and
// paths that the ANSI code page lacks (Ω, π, ≥, ═) arrive as typed, on every system.
TEST_F(BbsdataTest, NonAsciiArgumentsAndPathsGiveTheSameResultOnEverySystem) {
  // A relative path, so the name with Ω reaches the program exactly as written here.
  const std::string main = "bbs-Ωmega";
  // The fixture's bbsdata() would put the -m of the other BBS in front, so the commands here are
  // run with their own words alone.
  const auto here = [&](const std::string& program, std::vector<std::string> args) {
    return run(program, args, dir.path());
  };
  EXPECT_EQ(here(BBSDATA_BINARY, {"-m", main, "init"}).status, 0);
  const ProgramResult added =
      here(BBSDATA_BINARY, {"-m", main, "users", "add", "Åke Ångström", "--city", "Malmö", "--phone", "½ π ≥ ═"});
  EXPECT_EQ(added.status, 0) << added.errors;
  EXPECT_EQ(added.output, "1\n");
  EXPECT_EQ(here(BBSDATA_BINARY, {"-m", main, "users", "find", "åke ångström"}).status, 1);  // a to z only fold
  EXPECT_EQ(here(BBSDATA_BINARY, {"-m", main, "users", "show", "Åke Ångström"}).output,
            "number: 1\nname: Åke Ångström\nalias: \naddress1: \naddress2: \ncity: Malmö\nstate: \ncountry: \n"
            "zip: \nphone: ½ π ≥ ═\nsecurity: 0\ntally: 0\nflags: 0\n");
  // The name begins with Ω, which the code page has, so the refusal must pass over it and quote
  // the € alone.
  const ProgramResult refused = here(BBSDATA_BINARY, {"-m", main, "users", "add", "Ωmega €uro"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.errors, "bbsdata: NAME: \"€\" is not in the DOS code page (or not UTF-8)\n");
  // korva reports the missing BBS on standard output, so the message is looked for there. The
  // directory comes back as typed, with a separator added.
  const ProgramResult nowhere = here(KORVA_BINARY, {"nowhere-Ω"});
  EXPECT_EQ(nowhere.output, std::string("SYSDAT1.DAT does not exist in the nowhere-Ω") + kNativeSeparator +
                                " directory\n");
  // The listing holds the code page's bytes of what was typed.
  EXPECT_EQ(here(KORVA_BINARY, {main}).status, 0);
  // The blank at the end of each expected line shows that the value ends there and the padding of
  // its field begins.
  const std::string listing = readFile(dir / "USER.LST");
  for (const char* line : {"Name:     \x8Fke \x8Fngstr\x94m ", "City:     Malm\x94 ", "Phone:    \xAB \xE3 \xF2 \xCD "})
    EXPECT_NE(listing.find(line), std::string::npos) << line;
}

TEST_F(BbsdataTest, NodeAddMakesTheNodeDirectoryAndCompletesANodeWhoseSysdat2HoldsNoRecord) {
  init();
  // The text that SYSDAT2.DAT must hold is the canonical path, so it is worked out before the
  // directory exists.
  const std::string node1 = std::filesystem::weakly_canonical(dir.path()).string() + kNativeSeparator + "node1";
  if (node1.size() > 79) GTEST_SKIP() << "the temporary directory is too long for the directory field of SYSDAT2.DAT";
  // The backslash and the zero byte that follow the path in the field; comparing the zero as well
  // shows that nothing stands after the directory.
  const std::string stored = node1 + std::string("\\\0", 2);
  // The directory is missing this time, so the command makes it and says so on a line before the
  // number. When it is there already, the number is all that is printed.
  EXPECT_EQ(ok({"-n", "node1", "node", "add"}), "created " + node1 + "\n1\n");
  EXPECT_EQ(readFile(dir / "node1/SYSDAT2.DAT").substr(0, stored.size()), stored);
  // Kept to show later that completing the node rewrites neither its number nor the system's count
  // of nodes.
  const std::string nodeDat = readFile(dir / "node1/NODE.DAT"), sysDat1 = readFile(bbs + "/SYSDAT1.DAT");

  // A node add that died before its SYSDAT2.DAT write: the next one completes it.
  writeFile(dir / "node1/SYSDAT2.DAT", "");
  const std::string in1 = node1 + kNativeSeparator;
  // No number is printed, because none is given out: NODE.DAT keeps the one it has, and the line
  // tells which file was made and which was found.
  EXPECT_EQ(ok({"-n", "node1", "node", "add"}),
            "created " + in1 + "SYSDAT2.DAT (" + in1 + "NODE.DAT was there already)\n");
  EXPECT_EQ(readFile(dir / "node1/SYSDAT2.DAT").substr(0, stored.size()), stored);
  // One whole record, in the place of the empty file.
  EXPECT_EQ(testing::fileLengthAt(dir / "node1/SYSDAT2.DAT"), 256);
  EXPECT_EQ(readFile(dir / "node1/NODE.DAT"), nodeDat);
  EXPECT_EQ(readFile(bbs + "/SYSDAT1.DAT"), sysDat1);  // no second registration
  // With both files complete the same command is a plain second add, refused with status 1.
  EXPECT_EQ(bbsdata({"-n", "node1", "node", "add"}).status, 1);
}

// Text goes in as UTF-8, is stored in the code page and comes out as UTF-8 in csv, json, table and
// show; lst gives the stored bytes. Each stage is compared with literal text, and the last step
// feeds the output back in.
TEST_F(BbsdataTest, ExportsDecodeTheCodePageAndAddGivesBackTheSameBytes) {
  init();
  // The alias holds a comma and quotes, so that CSV must quote the field and double its quotes,
  // and JSON must escape them.
  ok({"users", "add", "Zoë Müller", "--alias", "Señor, \"Z\"", "--city", "Malmö"});
  ok({"users", "add", "Åke Ångström", "--phone", "½ π ≥ ═"});
  const UserRecord zoe = userRecord(1), ake = userRecord(2);
  EXPECT_EQ(zoe.name.view(), "Zo\x89 M\x81ller");
  EXPECT_EQ(zoe.alias.view(), "Se\xA4or, \"Z\"");
  EXPECT_EQ(ake.phone.view(), "\xAB \xE3 \xF2 \xCD");

  // CSV has a header row and ends its lines in CR LF. An empty text is an empty field, while the
  // three numbers at the end are written even when 0.
  EXPECT_EQ(ok({"users", "list", "--format", "csv"}),
            "number,name,alias,address1,address2,city,state,country,zip,phone,security,tally,flags\r\n"
            "1,Zoë Müller,\"Señor, \"\"Z\"\"\",,,Malmö,,,,,0,0,0\r\n"
            "2,Åke Ångström,,,,,,,,½ π ≥ ═,0,0,0\r\n");
  // JSON ends its lines in a line feed alone, writes the numbers without quotes and gives every
  // field even when it is empty.
  EXPECT_EQ(ok({"users", "list", "--format=json"}),
            "[\n"
            "  {\"number\": 1, \"name\": \"Zoë Müller\", \"alias\": \"Señor, \\\"Z\\\"\", \"address1\": \"\", "
            "\"address2\": \"\", \"city\": \"Malmö\", \"state\": \"\", \"country\": \"\", \"zip\": \"\", \"phone\": \"\", "
            "\"security\": 0, \"tally\": 0, \"flags\": 0},\n"
            "  {\"number\": 2, \"name\": \"Åke Ångström\", \"alias\": \"\", \"address1\": \"\", \"address2\": \"\", "
            "\"city\": \"\", \"state\": \"\", \"country\": \"\", \"zip\": \"\", \"phone\": \"½ π ≥ ═\", \"security\": 0, "
            "\"tally\": 0, \"flags\": 0}\n"
            "]\n");
  // A column is as wide as its longest value counted in characters, not bytes, with two blanks
  // between columns. Åke Ångström has 12 characters but 15 bytes in UTF-8; the header therefore
  // has 10 blanks after the 4 letters of name, 12 + 2 - 4.
  const std::string table = ok({"users", "list", "--format", "table"});
  EXPECT_EQ(table.substr(0, table.find('\n')),
            "number  name          alias       address1  address2  city   state  country  zip  phone    security  "
            "tally  flags");
  EXPECT_NE(table.find("\n     1  Zoë Müller    Señor, \"Z\"                      Malmö                         "
                       "              0      0      0\n"),
            std::string::npos)
      << table;
  EXPECT_EQ(ok({"users", "show", "2"}),
            "number: 2\nname: Åke Ångström\nalias: \naddress1: \naddress2: \ncity: \nstate: \ncountry: \nzip: \n"
            "phone: ½ π ≥ ═\nsecurity: 0\ntally: 0\nflags: 0\n");
  EXPECT_EQ(ok({"users", "show", "zoë müller"}).substr(0, 10), "number: 1\n");
  // Not a terminal: CSV. lst: the blocks of USER.LST in USERS.DAT order, as they stand.
  EXPECT_EQ(ok({"users", "list"}), ok({"users", "list", "--format", "csv"}));
  // The lst format is not decoded: it carries the code page bytes, as the comparison with 89 and
  // 81 shows.
  const std::string lst = ok({"users", "list", "--format", "lst"});
  // The first line is 48 bytes with its CR LF, so 64 bytes reach 16 into the Name line: the label
  // padded to 10, then the first six bytes of the name.
  EXPECT_EQ(lst.substr(0, 64), "Record of user number: 1  Security level:    0\r\nName:     Zo\x89 M\x81");
  // A block has the same size whatever its texts hold. The nine terms add up to 557 bytes, so two
  // users make 1114.
  EXPECT_EQ(lst.size(), 2u * (48 + 73 + 73 + 53 + 53 + 81 + 61 + 43 + 72));

  // What list and show print goes back in through users add as the same bytes.
  ok({"users", "add", "Åke Ångström 2", "--phone", "½ π ≥ ═", "--alias", "Señor, \"Z\" 2"});
  EXPECT_EQ(userRecord(3).phone.view(), ake.phone.view());
  // The alias has a 2 added because user 1 still holds the first one; a second user with the same
  // alias would be refused.
  EXPECT_EQ(userRecord(3).alias.view(), std::string(zoe.alias.view()) + " 2");
}

// A table of refused commands. Each must give its status, one line on standard error and nothing
// on standard output, and after all of them no file may have changed.
TEST_F(BbsdataTest, EveryRefusalSaysWhyWithStatus2AndTouchesNothing) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty"});
  // The cases lean on this state: user 1 with an alias, user 2 without one, no user 3 and no
  // conference. Names and aliases share one space, so smitty is refused as a name and Anne SMITH
  // as an alias, in any case.
  ok({"users", "add", "Anne Smith"});
  // `error` is the beginning of the message after the program's name, so a long ending can be left
  // out. In this table status 1 stands for a user, an index entry or a header file that is not
  // found; the other cases are 2. The range "1 to 0" is how a BBS without conferences is told.
  struct Case {
    std::vector<std::string> args;
    std::string error;
    int status;
  } cases[] = {
      {{"users", "add", "Bob", "--security", "abc"}, "--security: \"abc\" is not a number", 2},
      {{"users", "add", "Bob", "--security", "32768"}, "--security: \"32768\" is outside -32768 to 32767", 2},
      {{"users", "add", "Bob", "--security", "1x"}, "--security: \"1x\" is not a number", 2},
      {{"users", "add", "Bob", "--security"}, "--security: needs a value", 2},
      {{"users", "add", "john SMITH"}, "name \"john SMITH\" is already held by user 1", 2},
      {{"users", "add", "Bob", "--alias", "SMITTY"}, "alias \"SMITTY\" is already held by user 1", 2},
      {{"users", "add", "José€"}, "NAME: \"€\" is not in the DOS code page (or not UTF-8)", 2},
      {{"users", "add", "Bob", "--city", "Zürich\u0301"}, "--city: \"\u0301\" is not in the DOS code page", 2},
      {{"users", "add", "Bob", "--zip", "12345678901"}, "--zip: \"12345678901\" is longer than its 10 characters", 2},
      {{"users", "add", std::string(61, 'x')}, "NAME: \"" + std::string(61, 'x') + "\" is longer than its 60", 2},
      {{"users", "add", ""}, "NAME: a user needs a name", 2},
      {{"users", "add", "  "}, "NAME: \"  \" is blank", 2},
      {{"users", "add", " Bob"}, "NAME: \" Bob\" has blanks before or after it", 2},
      {{"users", "add", "Bob\u00A0"}, "NAME: \"Bob\u00A0\" has blanks before or after it", 2},
      {{"users", "add", "Bob", "--alias", " "}, "--alias: \" \" is blank", 2},
      {{"users", "add", "Bob", "--alias", "Bobby "}, "--alias: \"Bobby \" has blanks before or after it", 2},
      {{"users", "add", "smitty"}, "name \"smitty\" is already held by user 1", 2},
      {{"users", "add", "Bob", "--alias", "Anne SMITH"}, "alias \"Anne SMITH\" is already held by user 2", 2},
      {{"users", "set", "2", "--name", "Smitty"}, "name \"Smitty\" is already held by user 1", 2},
      {{"users", "set", "Anne Smith", "--alias", "john smith"}, "alias \"john smith\" is already held by user 1", 2},
      {{"users", "set", "1", "--name", "John "}, "--name: \"John \" has blanks before or after it", 2},
      {{"users", "set", "1"}, "users set: no field to change", 2},
      {{"users", "set", "1", "--flags", "1024"}, "--flags: \"1024\" is outside 0 to 1023", 2},
      {{"users", "set", "1", "--tally", "4294967296"}, "--tally: \"4294967296\" is outside 0 to 4294967295", 2},
      {{"users", "set", "1", "--tally", "-1"}, "--tally: \"-1\" is outside 0 to 4294967295", 2},
      {{"users", "set", "Nobody", "--city", "X"}, "no user Nobody", 1},
      {{"users", "delete", "3"}, "no user 3", 1},
      {{"users", "delete", "Nobody"}, "no user Nobody", 1},
      {{"users", "delete", "65536"}, "USER: \"65536\" is outside 1 to 65535", 2},
      {{"tally", "event", "7", "1", "1"}, "no user 7", 1},
      {{"users", "add", "Bob", "--colour", "red"}, "users add: unknown option --colour", 2},
      {{"users", "add"}, "usage: bbsdata users add NAME [OPTION...]", 2},
      {{"users", "set", "2", "--name", "JOHN SMITH"}, "name \"JOHN SMITH\" is already held by user 1", 2},
      {{"users", "set", "2", "--name", ""}, "--name: a user needs a name", 2},
      {{"users", "set", "0", "--city", "X"}, "USER: \"0\" is outside 1 to 65535", 2},
      {{"users", "set", "3", "--city", "X"}, "no user 3", 1},
      {{"users", "show", "Nobody"}, "no user Nobody", 1},
      {{"users", "find", "Nobody"}, "no user Nobody", 1},
      {{"users", "frobnicate"}, "unknown command users frobnicate", 2},
      {{"users"}, "the users commands are list, show, add, import, set, delete, find (see bbsdata users --help)", 2},
      {{"rebuild"}, "unknown command rebuild", 2},
      {{"--colour"}, "unknown option --colour", 2},
      {{"index", "lookup", "names", "x"}, "\"names\" is not an index: users or alias", 2},
      {{"index", "insert", "users", "x", "65536"}, "NUMBER: \"65536\" is outside 0 to 65535", 2},
      {{"index", "insert", "users", "", "1"}, "NAME: the empty name cannot be stored", 2},
      {{"index", "lookup", "users", "Nobody"}, "\"Nobody\" is not in", 1},
      {{"tally", "adjust", "John Smith", "1", "-40000"}, "DELTA: \"-40000\" is outside -32768 to 32767", 2},
      {{"tally", "show", "John Smith", "1"}, "CONF: 1 is not a conference of MCONF.DAT (1 to 0)", 2},
      {{"tally", "show", "John Smith", "40000"}, "CONF: \"40000\" is outside -32768 to 32767", 2},
      {{"tally", "adjust-all", "-1", "1"}, "CONF: -1 is not a conference of MCONF.DAT (1 to 0)", 2},
      {{"tally", "event", "John Smith", "Nobody", "1"}, "no user Nobody", 1},
      {{"ring", "put", "1", "256"}, "BYTE: \"256\" is outside 0 to 255", 2},
      {{"ring", "get", "0"}, "RECORD: \"0\" is outside 1 to 32767", 2},
      {{"ring", "put-string", "1", "€"}, "TEXT: \"€\" is not in the DOS code page", 2},
      {{"headers", "find", "x", "1"}, "CONF: \"x\" is not a number", 2},
      {{"headers", "find", "-1", "1"}, "CONF: \"-1\" is outside 0 to 32767", 2},
      {{"headers", "find", "7", "1"}, "conference 7 has no header file", 1},
      {{"headers", "match", "1", "4294967296", "1"}, "VALUE: \"4294967296\" is outside 0 to 4294967295", 2},
      {{"-m", dir / "nowhere", "users", "list"}, "SYSDAT1.DAT does not exist in the " + (dir / "nowhere") + kNativeSeparator, 2},
  };
  // One snapshot serves all the cases, since none may change anything; comparing once at the end
  // saves reading both index files after each command.
  const auto before = snapshot(dir.path());
  for (const Case& c : cases) {
    const ProgramResult r = bbsdata(c.args);
    EXPECT_EQ(r.status, c.status) << c.error;
    // rfind with position 0 can match at the start alone, so this asks whether the message begins
    // with the expected text.
    EXPECT_EQ(r.errors.rfind("bbsdata: " + c.error, 0), 0u) << r.errors;
    // Exactly one line feed means one line: a message in two parts, or one without its end, fails.
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    EXPECT_EQ(r.output, "") << c.error;
  }
  EXPECT_EQ(snapshot(dir.path()), before);
}

// A change of name or alias has two places to reach, the record and the index. The record is read
// raw and the index is asked by users find, for the old names as well as the new.
TEST_F(BbsdataTest, UsersSetChangesTheRecordAndRenamesInItsIndex) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty", "--city", "Springfield"});
  ok({"users", "add", "Anne Smith", "--alias", "Annie"});
  // An empty --alias takes the alias away, so Smitty must leave ALIAS.IDX; the lookup below
  // expects status 1, and user 2 then takes the name.
  ok({"users", "set", "1", "--name", "Jon Smythe", "--alias", "", "--city", "Zürich", "--security", "-5"});
  const UserRecord john = userRecord(1);
  EXPECT_EQ(john.name.view(), "Jon Smythe");
  EXPECT_EQ(john.alias.view(), "");
  EXPECT_EQ(john.city.view(), "Z\x81rich");
  EXPECT_EQ(john.securityLevel.get(), -5);
  EXPECT_EQ(ok({"users", "find", "jon smythe"}), "1\n");
  EXPECT_EQ(bbsdata({"users", "find", "John Smith"}).status, 1);
  EXPECT_EQ(bbsdata({"users", "find", "Smitty"}).status, 1);
  // Another case of its own name is a rename; a name another user let go may be taken.
  ok({"users", "set", "2", "--name", "ANNE SMITH", "--alias", "Smitty"});
  EXPECT_EQ(ok({"index", "lookup", "users", "anne smith"}), ok({"index", "lookup", "users", "ANNE SMITH"}));
  EXPECT_EQ(ok({"users", "find", "smitty"}), "2\n");
  EXPECT_EQ(userRecord(2).name.view(), "ANNE SMITH");
  const std::string report = ok({"check"});
  // The text is 8 characters and a line feed, so a position of size - 9 means that the report ends
  // with it. With any fault the count would differ.
  EXPECT_EQ(report.find("0 faults"), report.size() - 9);
}

// What users list writes, users import takes back: the same USERS.DAT, USERS.IDX and
// ALIAS.IDX on an empty BBS, from CSV and JSON, through a file and standard input.
TEST_F(BbsdataTest, ImportOfWhatUsersListWritesGivesAnEmptyBbsTheSameFiles) {
  init();
  // The values are chosen to be hard to carry over: a comma in an address, quotes in an alias,
  // letters outside ASCII, and numbers at the ends of their ranges, 4294967295 for the tally, 1023
  // for the flags and -32768 for the security level.
  ok({"users", "add", "John Smith", "--alias", "Smitty", "--address1", "12 Main Street, Apt. 4", "--city",
      "Springfield", "--security", "10", "--tally", "4294967295", "--flags", "1023"});
  ok({"users", "add", "Zoë Müller", "--alias", "Señor, \"Z\"", "--phone", "½ π ≥ ═", "--security", "-32768"});
  ok({"users", "add", "Anne Smith", "--zip", "62701"});
  writeFile(dir / "users.csv", ok({"users", "list", "--format", "csv"}));
  writeFile(dir / "users.json", ok({"users", "list", "--format", "json"}));
  // The three files are read now, before the delete further down changes them.
  std::map<std::string, std::string> original;
  for (const char* name : {"USERS.DAT", "USERS.IDX", "ALIAS.IDX"}) original[name] = readFile(mwork(name));
  // Import appends after the users that are there, so each import needs an empty BBS for the
  // numbers to begin at 1. The counter gives each a new directory: fresh1, fresh2 and on.
  int fresh = 0;
  // Makes an empty BBS, imports the file into it and returns its directory. It expects three users
  // each time, so it fits files with exactly three rows.
  const auto imported = [&](const std::string& file, bool fromStandardInput) {
    const std::string other = dir / ("fresh" + std::to_string(++fresh));
    EXPECT_EQ(bbsdata({"-m", other, "init"}).status, 0);
    // The dash stands for standard input. There is no file name then, so the format must be found
    // from the first bytes; with a file name the extension gives it.
    const ProgramResult r = fromStandardInput ? bbsdataReading(dir / file, {"-m", other, "users", "import", "-"})
                                              : bbsdata({"-m", other, "users", "import", file});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, "imported 3 users: 1 to 3\n");
    return other;
  };
  // Two formats by two ways in make four imports, each compared with the same original.
  for (const char* file : {"users.csv", "users.json"})
    for (const bool fromStandardInput : {false, true}) {
      SCOPED_TRACE(std::string(file) + (fromStandardInput ? " on standard input" : ""));
      const std::string other = imported(file, fromStandardInput);
      // The comparison is made inside EXPECT_TRUE, so a difference names the file and does not
      // print an index of 4258865 bytes.
      for (const char* name : {"USERS.DAT", "USERS.IDX", "ALIAS.IDX"})
        EXPECT_TRUE(readFile(other + "/MWORK/" + name) == original.at(name)) << name;
    }

  // A deleted user keeps his place, so that every user keeps his number.
  ok({"users", "delete", "Zoë Müller"});
  // The deleted user is still a row, with empty texts. The import counts it, which is why the
  // helper's "3 users: 1 to 3" holds here as well.
  writeFile(dir / "users.csv", ok({"users", "list", "--format", "csv"}));
  const std::string other = imported("users.csv", true);
  // USERS.DAT must be the same bytes. The indexes are compared through lookups instead: the live
  // names give the same numbers and the deleted user's alias gives none.
  EXPECT_EQ(readFile(other + "/MWORK/USERS.DAT"), readFile(mwork("USERS.DAT")));
  for (const char* name : {"john smith", "SMITTY", "Anne Smith"})
    EXPECT_EQ(bbsdata({"-m", other, "users", "find", name}).output, ok({"users", "find", name})) << name;
  EXPECT_EQ(bbsdata({"-m", other, "users", "find", "Señor, \"Z\""}).status, 1);
  EXPECT_EQ(bbsdata({"-m", other, "check"}).status, 0);
}

// Each import adds to the one before, so the number ranges run on: Sysop is 1, then 2 to 3, 4, 5
// and 6. The files differ in how the format is found.
TEST_F(BbsdataTest, ImportAppendsAfterTheUsersThereAndTakesItsFormatFromTheExtensionOrTheFirstByte) {
  init();
  ok({"users", "add", "Sysop"});
  // The columns in any order, some left out; the number column is passed over.
  writeFile(dir / "new.CSV", "alias,number,name,security\r\nAl,7,Alice,5\r\n,,Bob,0\r\n\r\n");
  // The extension counts in capitals too. Alice becomes 2 although her row says 7, Bob's empty
  // number does no harm, and the blank line at the end makes no user.
  EXPECT_EQ(ok({"users", "import", "new.CSV"}), "imported 2 users: 2 to 3\n");
  EXPECT_EQ(userRecord(2).alias.view(), "Al");
  EXPECT_EQ(userRecord(2).securityLevel.get(), 5);
  EXPECT_EQ(ok({"users", "find", "bob"}), "3\n");
  // Standard input: JSON when its first byte that is not a blank is [, after a byte order mark.
  writeFile(dir / "in.txt", "\xEF\xBB\xBF \n [{\"name\": \"Carol\", \"city\": \"Malm\\u00f6 \\ud83d\\ude00\"}]");
  const ProgramResult emoji = bbsdataReading(dir / "in.txt", {"users", "import", "-"});
  EXPECT_EQ(emoji.status, 2);
  EXPECT_EQ(emoji.errors, "bbsdata: standard input, row 1 (line 2), city: \"\U0001F600\" is not in the DOS code page "
                          "(or not UTF-8)\n");
  writeFile(dir / "in.txt", "\xEF\xBB\xBF \n [{\"name\": \"Carol\", \"city\": \"Malm\\u00f6\"}]");
  // Carol gets number 4, which shows that the refused import just before left no record behind.
  EXPECT_EQ(bbsdataReading(dir / "in.txt", {"users", "import", "-"}).output, "imported 1 users: 4 to 4\n");
  EXPECT_EQ(userRecord(4).city.view(), "Malm\x94");
  // The first byte is an n, so this is read as CSV; its lines end in a line feed without CR, which
  // must do as well.
  writeFile(dir / "in.txt", "name\nDan\n");
  EXPECT_EQ(bbsdataReading(dir / "in.txt", {"users", "import", "-"}).output, "imported 1 users: 5 to 5\n");
  writeFile(dir / "in.txt", "[{\"name\": \"Eve\"}]");
  // The .txt extension names no format, so --format has to.
  EXPECT_EQ(ok({"users", "import", "in.txt", "--format", "json"}), "imported 1 users: 6 to 6\n");
  // An empty array with blanks about it is a valid file of no users. The message then has no range
  // of numbers, and the length below stays at six records: Sysop, Alice, Bob, Carol, Dan and Eve.
  writeFile(dir / "none.json", " [ ] ");
  EXPECT_EQ(ok({"users", "import", "none.json"}), "imported 0 users\n");
  EXPECT_EQ(testing::fileLengthAt(mwork("USERS.DAT")), 6 * 1024);
}

// One bad row refuses the whole file, even when the rows before it are good. Errors in a value
// name the row and mostly the field; errors in the form of the file name a line alone.
TEST_F(BbsdataTest, ImportRefusesTheWholeFileNamingTheRowAndTheFieldAndTouchesNothing) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty"});
  const std::string header = "number,name,alias,city\r\n";
  struct Case {
    const char* file;
    std::string bytes;
    std::string error;
    // Empty unless given, so that most cases can end after the message. The cases that fill it
    // test --format: a word it does not know, and json forced on a CSV text.
    std::vector<std::string> options = {};
  } cases[] = {
      {"u.csv", header + "1,Alice,,\r\n2,Bob,,Llanfairpwllgwyngyllgogerychwyrndrobwll\r\n",
       "u.csv, row 2 (line 3), city: \"Llanfairpwllgwyngyllgogerychwyrndrobwll\" is longer than its 30 characters"},
      {"u.csv", header + "1,Alice,,\r\n2,Bob,,Z\xC3\xBCrich\xE2\x82\xAC\r\n",
       "u.csv, row 2 (line 3), city: \"\xE2\x82\xAC\" is not in the DOS code page (or not UTF-8)"},
      {"u.csv", header + "1,Alice,,\r\n2,SMITTY,,\r\n", "u.csv, row 2 (line 3): name \"SMITTY\" is already held by user 1"},
      {"u.csv", header + "1,Alice,,\r\n2,Bob,john smith,\r\n",
       "u.csv, row 2 (line 3): alias \"john smith\" is already held by user 1"},
      {"u.csv", header + "1,Alice,Al,\r\n2,\"Bob\r\nBobson\",,\r\n3,ALICE,,\r\n",
       "u.csv, row 2 (line 3), name: \"\\r\" is not in the DOS code page"},
      {"u.csv", header + "1,Alice,Al,\r\n2,Bob,,\r\n3,ALICE,,\r\n",
       "u.csv, row 3 (line 4): name \"ALICE\" is already the name or alias of row 1 (line 2)"},
      {"u.csv", header + "1,Alice,Al,\r\n2,Bob,al,\r\n",
       "u.csv, row 2 (line 3): alias \"al\" is already the name or alias of row 1 (line 2)"},
      {"u.csv", header + "1, Alice,,\r\n", "u.csv, row 1 (line 2), name: \" Alice\" has blanks before or after it"},
      {"u.csv", header + "1,Alice, ,\r\n", "u.csv, row 1 (line 2), alias: \" \" is blank"},
      {"u.csv", header + "1,,Ghost,\r\n", "u.csv, row 1 (line 2), alias: a row without a name is a deleted user"},
      {"u.csv", header + "1,Alice,\r\n", "u.csv line 2: 3 fields where the header row has 4"},
      {"u.csv", "name,colour\r\nAlice,red\r\n", "u.csv line 1: unknown column \"colour\" (the columns are number, name,"},
      {"u.csv", "name,city,name\r\n", "u.csv line 1: the column \"name\" is given twice"},
      {"u.csv", "alias,city\r\nAl,X\r\n", "u.csv line 1: the header row has no \"name\" column"},
      {"u.csv", "", "u.csv line 1: no header row"},
      {"u.csv", "name\r\n\"Alice\r\n", "u.csv line 2: a quoted field that does not end"},
      {"u.csv", "name\r\n\"Al\"ice\r\n", "u.csv line 2: after a closing quote, a comma or the end of the line"},
      {"u.csv", "name\r\nAl\"ice\r\n", "u.csv line 2: a quote inside a field that does not begin with one"},
      {"u.csv", "name,security\r\nAlice,high\r\n", "u.csv, row 1 (line 2), security: \"high\" is not a number"},
      {"u.json", "[{\"name\": \"Alice\", \"tally\": \"5\"}]", "u.json, row 1 (line 1), tally: a number is wanted"},
      {"u.json", "[{\"name\": 5}]", "u.json, row 1 (line 1), name: a string is wanted"},
      {"u.json", "[\n{\"name\": \"Alice\"},\n{\"name\": \"Bob\", \"flags\": 1024}]",
       "u.json, row 2 (line 3), flags: \"1024\" is outside 0 to 1023"},
      {"u.json", "[{\"name\": \"Alice\", \"security\": 1.5}]", "u.json, row 1 (line 1), security: \"1.5\" is not a number"},
      {"u.json", "[{\"name\": \"Alice\", \"colour\": \"red\"}]", "u.json line 1: unknown key \"colour\""},
      {"u.json", "[{\"name\": \"Alice\", \"name\": \"Bob\"}]", "u.json line 1: the key \"name\" is given twice"},
      {"u.json", "[{\"name\": [\"Alice\"]}]", "u.json line 1: a value must be a string or a number"},
      {"u.json", "[{\"name\": \"Alice\"}] x", "u.json line 1: text after the closing ]"},
      {"u.json", "[{\"name\": \"Alice\"}\n{\"name\": \"Bob\"}]", "u.json line 2: expected a comma or ] after a user"},
      {"u.json", "{\"name\": \"Alice\"}", "u.json line 1: expected an array of users, [ ... ]"},
      {"u.json", "[{\"name\": \"Al\tice\"}]", "u.json line 1: a control character in a string"},
      {"u.json", "[{\"name\": \"\\ud83d\"}]", "u.json line 1: a \\u escape of a lone high surrogate"},
      {"u.txt", "name\r\nAlice\r\n", "FILE: \"u.txt\" ends in neither .csv nor .json: give --format csv or --format json"},
      {"u.csv", "name\r\nAlice\r\n", "--format: \"xml\" is not one of csv, json", {"--format", "xml"}},
      {"u.json", "name\r\nAlice\r\n", "u.json line 1: expected an array of users", {"--format", "json"}},
  };
  // The snapshot is of bbs and not of the whole directory, because the loop writes the import file
  // beside it for each case.
  const auto before = snapshot(bbs);
  for (const Case& c : cases) {
    writeFile(dir / c.file, c.bytes);
    std::vector<std::string> args = {"users", "import", c.file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult r = bbsdata(args);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.errors.rfind("bbsdata: " + c.error, 0), 0u) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    EXPECT_EQ(r.output, "") << c.error;
    // Compared after each case, unlike in the test of refusals above, so a partial import is
    // charged to the file that caused it.
    EXPECT_EQ(snapshot(bbs), before) << c.error;
  }
  // An import file that cannot be opened is a mistake in the command, status 2; a data file of the
  // BBS that cannot be opened ends with 3.
  const ProgramResult missing = bbsdata({"users", "import", "nowhere.csv"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.errors, "bbsdata: unable to open nowhere.csv: no such file or directory\n");

  // More users than numbers are left: refused before anything is written.
  std::filesystem::resize_file(mwork("USERS.DAT"), 65533 * 1024);
  // The file is stretched to 65533 records, which the system fills with zeros. Two more would make
  // 65535 and the last usable number is 65534, so the import is refused although its first user
  // would still fit.
  const auto full = snapshot(bbs);
  writeFile(dir / "two.csv", "name\r\nAlice\r\nBob\r\n");
  const ProgramResult tooMany = bbsdata({"users", "import", "two.csv"});
  EXPECT_EQ(tooMany.status, 3);
  EXPECT_EQ(tooMany.errors,
            "bbsdata: USERS.DAT holds 65533 users, and 2 more would pass the 65534 that user numbers allow\n");
  EXPECT_EQ(snapshot(bbs), full);
}

// Three things: flags and tally are set without touching the neighbouring bits, each command with
// a USER argument takes a number, a name or an alias, and users find takes digits as a name.
TEST_F(BbsdataTest, UsersSetSetsTheFlagsAndTheTallyAndEveryCommandNamesAUserByNumberOrName) {
  init();
  // A conference is a record of 1024 bytes, and zeros will do; the tally commands below need
  // conferences 1 and 2 to exist.
  writeFile(mwork("MCONF.DAT"), std::string(2 * 1024, '\0'));  // two conferences
  ok({"users", "add", "Alice", "--alias", "Al"});
  ok({"users", "add", "Bob", "--tally", "7", "--flags", "5"});
  std::string users = readFile(mwork("USERS.DAT"));
  // The flags are two bytes from byte 458, low byte first, so this is the upper one. FC is 1111
  // 1100, which sets the bits for 10 to 15 and leaves 8 and 9 clear.
  users[458 + 1] = '\xFC';  // Alice's flag bits 10 to 15, which the system does not carry
  writeFile(mwork("USERS.DAT"), users);
  // The ends of both ranges: 1023 sets all ten flags. The low byte becomes FF, and the upper
  // becomes 03 together with the FC that must be kept, again FF.
  ok({"users", "set", "1", "--flags", "1023", "--tally", "4294967295"});
  EXPECT_EQ(userRecord(1).userFlags[0], 0xFF);
  EXPECT_EQ(userRecord(1).userFlags[1], 0xFF);
  EXPECT_EQ(userRecord(1).tally.get(), 4294967295u);
  // 256 is bit 8 alone: the low byte is cleared, and the upper becomes 01 with the kept FC, that
  // is FD.
  ok({"users", "set", "al", "--flags", "256"});
  EXPECT_EQ(userRecord(1).userFlags[0], 0x00);
  EXPECT_EQ(userRecord(1).userFlags[1], 0xFD);  // bit 8 set, bits 10 to 15 as they were
  EXPECT_EQ(userRecord(2).tally.get(), 7u);
  EXPECT_EQ(userRecord(2).userFlags[0], 5);
  // show gives the ten flags as a number, 256, without the upper bits that are still set in the
  // record.
  EXPECT_NE(ok({"users", "show", "AL"}).find("\ntally: 4294967295\nflags: 256\n"), std::string::npos);

  // The same user by his number, his name and his alias, in every command that takes one.
  EXPECT_EQ(ok({"users", "show", "1"}), ok({"users", "show", "alice"}));
  EXPECT_EQ(ok({"users", "show", "1"}), ok({"users", "show", "AL"}));
  // An event adds 1 to the first user's tally and 1 to the second user's counter in the
  // conference. Two events by Bob take his tally from 7 to 9 and Alice's counter in conference 2
  // to 2.
  ok({"tally", "event", "2", "al", "2"});
  ok({"tally", "event", "bob", "1", "2"});
  ok({"tally", "adjust", "1", "1", "5"});
  EXPECT_EQ(userRecord(2).tally.get(), 9u);
  EXPECT_EQ(ok({"tally", "show", "Alice", "2"}), "2\n");
  EXPECT_EQ(ok({"tally", "show", "1", "1"}), "5\n");
  ok({"users", "set", "Bob", "--city", "Bergen"});
  EXPECT_EQ(userRecord(2).city.view(), "Bergen");
  // users find takes a name alone: digits there are a name.
  ok({"users", "add", "1984"});
  EXPECT_EQ(ok({"users", "find", "1984"}), "3\n");
  // The cut of 20 characters is both lines: 10 for the number with its line feed and 10 for the
  // name. The number 3 is passed here, because show would take 1984 as a user number.
  EXPECT_EQ(ok({"users", "show", "3"}).substr(0, 20), "number: 3\nname: 1984");
}

// A delete empties the texts and the index entries but leaves the record in its place, with its
// numbers. Were the record taken out, the users behind it would get other numbers.
TEST_F(BbsdataTest, UsersDeleteFreesTheNamesAndBlanksTheTextsButKeepsTheNumber) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty", "--city", "Springfield", "--security", "10", "--tally", "3"});
  ok({"users", "add", "Anne Smith", "--alias", "Annie", "--phone", "555-0100", "--flags", "9"});
  ok({"users", "add", "Carl"});
  // The user is named by alias, and both the alias and the name must be gone afterwards.
  ok({"users", "delete", "Annie"});
  const UserRecord anne = userRecord(2);
  for (const std::string_view text : {anne.name.view(), anne.alias.view(), anne.phone.view(), anne.city.view()})
    EXPECT_EQ(text, "");
  // Flags, security level and tally are not part of what a delete clears; this and the checks on
  // user 1 below hold it to that.
  EXPECT_EQ(anne.userFlags[0], 9);
  EXPECT_EQ(testing::fileLengthAt(mwork("USERS.DAT")), 3 * 1024);  // the number stays: user 3 is still 3
  for (const char* gone : {"Anne Smith", "annie"}) {
    const ProgramResult r = bbsdata({"users", "find", gone});
    EXPECT_EQ(r.status, 1) << gone;
    EXPECT_EQ(r.errors, std::string("bbsdata: no user ") + gone + "\n");
  }
  ok({"users", "delete", "1"});
  EXPECT_EQ(userRecord(1).name.view(), "");
  EXPECT_EQ(userRecord(1).securityLevel.get(), 10);
  EXPECT_EQ(userRecord(1).tally.get(), 3u);
  EXPECT_EQ(ok({"users", "find", "carl"}), "3\n");
  // The names are free for others; a deleted user stays deleted.
  EXPECT_EQ(ok({"users", "add", "Anne Smith", "--alias", "Smitty"}), "4\n");
  // The new user became 4 and did not take over the place of 1 or 2, so this snapshot has two
  // deleted records in it.
  const auto before = snapshot(bbs);
  const ProgramResult again = bbsdata({"users", "delete", "2"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.errors, "bbsdata: user 2 is deleted already\n");
  EXPECT_EQ(snapshot(bbs), before);
  // Four records: two live and two deleted. The index count of 2 shows that the deletes took their
  // entries out.
  EXPECT_NE(ok({"stats"}).find("users: 2\ndeleted users: 2\nnames in USERS.IDX: 2 of"), std::string::npos);
  // A deleted record is no fault for check, though its name is in no index.
  EXPECT_EQ(bbsdata({"check"}).status, 0);
}

// An entry that points at a record that does not hold the name finds no one.
TEST_F(BbsdataTest, AStaleIndexEntryIsReportedWithTheRebuildThatMendsIt) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty"});
  // Ghost points at a record that exists but holds another name, and Phantom at one beyond the end
  // of the file. The two are reported in different words.
  ok({"index", "insert", "users", "Ghost", "1"});
  ok({"index", "insert", "alias", "Phantom", "9"});  // as an add that died before its record leaves it
  const auto before = snapshot(bbs);
  // Each command gets Ghost in another case. The message quotes what was typed, args[2], while the
  // lookup ignores the case.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"users", "find", "ghost"},
                                               {"users", "show", "Ghost"}, {"users", "delete", "GHOST"}}) {
    const ProgramResult r = bbsdata(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.errors, "bbsdata: \"" + args[2] + "\" is in " + mwork("USERS.IDX") +
                            " for user 1, whose name is \"John Smith\": a stale entry (bbsdata index rebuild users "
                            "mends it)\n");
    EXPECT_EQ(r.output, "");
  }
  // show finds no such name in USERS.IDX and goes on to the aliases, so the message names
  // ALIAS.IDX and the rebuild for that index.
  const ProgramResult beyond = bbsdata({"users", "show", "phantom"});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.errors, "bbsdata: \"phantom\" is in " + mwork("ALIAS.IDX") +
                               " for user 9, whom USERS.DAT does not hold (1 users): a stale entry (bbsdata index "
                               "rebuild alias takes it out)\n");
  // None of the commands mends the entry by itself, not even the delete; that is left to the
  // rebuild it names.
  EXPECT_EQ(snapshot(bbs), before);
  // The rebuild goes by the names in USERS.DAT, where no Ghost is. Afterwards the same question
  // gets the plain answer.
  ok({"index", "rebuild", "users"});
  EXPECT_EQ(bbsdata({"users", "find", "ghost"}).errors, "bbsdata: no user ghost\n");
}

// An add that died before its record left its entries with the number its record
// would have had: the next add, of another name, gets that number, and the dead add's
// names do not find him.
TEST_F(BbsdataTest, TheNamesOfAnAddThatDiedBeforeItsRecordDoNotFindTheNextUser) {
  init();
  ok({"users", "add", "John Smith"});
  // USERS.DAT holds one user, so 2 is the number the next add will use. The entries are put in by
  // hand, with no record behind them.
  ok({"index", "insert", "users", "Dead Add", "2"});
  ok({"index", "insert", "alias", "Ghost", "2"});
  EXPECT_EQ(ok({"users", "add", "Anne Smith", "--alias", "Annie"}), "2\n");
  // Both ways of asking are needed: users find checks the record as well, so only index lookup
  // shows that the old entries have left the indexes and are not just passed over.
  for (const char* dead : {"Dead Add", "ghost"}) {
    EXPECT_EQ(bbsdata({"users", "find", dead}).errors, std::string("bbsdata: no user ") + dead + "\n");
    EXPECT_EQ(bbsdata({"index", "lookup", std::string(dead) == "ghost" ? "alias" : "users", dead}).status, 1) << dead;
  }
  EXPECT_EQ(ok({"users", "find", "annie"}), "2\n");
  EXPECT_EQ(bbsdata({"check"}).status, 0);
}

// A rename beside the lookup has entered the new name and not yet written the record:
// the lookup waits for it rather than call the entry stale.
TEST_F(BbsdataTest, ALookupBesideAChangeThatHasNotWrittenTheRecordYetFindsTheUser) {
  init();
  ok({"users", "add", "Bob"});
  // At this point Robert leads to a record that still says Bob, which by itself looks just like a
  // stale entry.
  ok({"index", "insert", "users", "Robert", "1"});  // the change's new entry
  // A second process plays the node that makes the change, so the lock is held by another process
  // as it would be in use.
  testing::HelperProcess changer;
  // Opened without denying others, so the lookup can open the file and meets the update lock
  // alone. Both steps are ASSERTs and stand before the thread starts: leaving the test with a
  // thread not joined would end the whole program.
  ASSERT_EQ(changer.open(mwork("USERS.DAT"), "r+b", kDenyNone), "ok");
  ASSERT_TRUE(changer.takeUpdateLock());
  ProgramResult found;
  // The command runs in a thread because the call returns when the command has ended, and it
  // cannot end before this test lets the lock go. `found` belongs to the thread until join.
  std::thread lookup([&] { found = bbsdata({"users", "find", "Robert"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a lookup that does not wait to finish
  {
    // Opened for reading and writing, which keeps the contents; opened for output alone the file
    // would be emptied.
    std::fstream users(mwork("USERS.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    // Seven bytes are the six letters and the zero that ends them. The name is at the start of the
    // record, and user 1 is at the start of the file, so no seek is needed.
    users.write("Robert", 7);  // the change's record
  }
  // The lock goes after the block above has closed its stream and so written the name. Let go
  // earlier, the lookup could still read Bob.
  changer.close();
  lookup.join();
  EXPECT_EQ(found.status, 0) << found.errors;
  EXPECT_EQ(found.output, "1\n");
}

// Two limits of users add, a full index and the last user number. Both must end with status 3
// before anything is written.
TEST_F(BbsdataTest, AnAddThatCannotBeMadeLeavesNoRecordAndNumber65535IsNeverHandedOut) {
  init();
  ok({"users", "add", "Sysop"});
  // USERS.IDX has no empty slot left.
  writeFile(mwork("USERS.IDX"), testing::recordBytes(std::vector<IndexSlot>(kIndexSlots, [] {
              // One entry copied into all 65521 slots. None is empty, so a search for a free one
              // goes round the whole table without finding a place.
              IndexSlot slot{};
              slot.name.set("Sysop");
              slot.userNumber.set(1);
              return slot;
            }())));
  auto before = snapshot(bbs);
  // The alias has room in ALIAS.IDX, which is untouched. The snapshot makes sure that it is not
  // entered there when the name cannot be.
  ProgramResult r = bbsdata({"users", "add", "Newcomer", "--alias", "New"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.errors, "bbsdata: " + mwork("USERS.IDX") + " has no empty slot for the name \"Newcomer\"\n");
  EXPECT_EQ(snapshot(bbs), before);

  // 65,534 users: 65535 would be found as no user at all.
  std::filesystem::remove(mwork("USERS.IDX"));
  // init makes the index that was just removed, now with every slot empty, so the next refusal
  // comes from the number and not from a full table.
  init();
  std::filesystem::resize_file(mwork("USERS.DAT"), 65534 * 1024);
  // Taken before the add, to show below that the name of a user who gets no number is not entered.
  const std::string index = readFile(mwork("USERS.IDX"));
  r = bbsdata({"users", "add", "Newcomer"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.errors, "bbsdata: USERS.DAT already holds 65534 users, the most user numbers allow\n");
  EXPECT_EQ(testing::fileLengthAt(mwork("USERS.DAT")), 65534 * 1024);
  EXPECT_EQ(readFile(mwork("USERS.IDX")), index);
}

// The index commands work on slots and do not ask whether the users exist: the BBS here has none.
// The slots printed show where an entry lands and how others move.
TEST_F(BbsdataTest, IndexCommandsPrintTheSlot) {
  init();
  // The table is empty, so the entry goes into the home slot of abc, 17939. The lookup in capitals
  // gives the same slot, as case does not matter to it.
  EXPECT_EQ(ok({"index", "insert", "alias", "abc", "7"}), "17939\n");
  EXPECT_EQ(ok({"index", "lookup", "alias", "ABC"}), "17939\n");
  EXPECT_EQ(ok({"index", "insert", "alias", "aBc", "8"}), "17940\n");  // no look first: a second entry
  // The first abc moves to the home slot of xyz and leaves 17939 empty. A gap there would hide the
  // second entry in 17940, since a lookup stops at an empty slot, so that entry has to move back.
  EXPECT_EQ(ok({"index", "rename", "alias", "abc", "xyz"}), std::to_string(homeSlot("xyz")) + "\n");
  EXPECT_EQ(ok({"index", "lookup", "alias", "abc"}), "17939\n");  // the second entry, moved back
  EXPECT_EQ(bbsdata({"index", "rename", "alias", "nobody", "x"}).status, 1);
  // The entries went into the alias index; the index of names knows nothing of them.
  EXPECT_EQ(bbsdata({"index", "lookup", "users", "abc"}).status, 1);
  // A name another user holds is refused, and nothing changes.
  const std::string before = readFile(mwork("ALIAS.IDX"));
  // xyz belongs to user 7 and ABC to user 8, so the rename would give two users one name.
  const ProgramResult taken = bbsdata({"index", "rename", "alias", "xyz", "ABC"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.errors, "bbsdata: \"xyz\" is not in " + mwork("ALIAS.IDX") +
                              ", or \"ABC\" belongs to another user\n");
  EXPECT_EQ(readFile(mwork("ALIAS.IDX")), before);
  // The first insert into an empty index file makes the whole table.
  writeFile(mwork("USERS.IDX"), "");
  EXPECT_EQ(ok({"index", "insert", "users", "abc", "7"}), "17939\n");
  // The whole 65521 slots of 65 bytes are there after one insert, not just the file up to slot
  // 17939.
  EXPECT_EQ(testing::fileLengthAt(mwork("USERS.IDX")), 4258865);
}

// The counters are kept per user and conference, the tally per user. The test follows both through
// events, single changes and a change for all users, to the ends of the range.
TEST_F(BbsdataTest, TallyCommandsCountAndShow) {
  init();
  writeFile(mwork("MCONF.DAT"), std::string(2 * 1024, '\0'));  // two conferences
  ok({"users", "add", "Alice"});
  ok({"users", "add", "Bob", "--alias", "B"});
  ok({"tally", "event", "Alice", "Bob", "2"});
  // The same event again, with one name in lower case and the other an alias; it must count for
  // the same two users and make 2 of each.
  ok({"tally", "event", "alice", "b", "2"});
  EXPECT_EQ(ok({"tally", "show", "Bob", "2"}), "2\n");
  EXPECT_EQ(ok({"tally", "show", "Bob", "1"}), "0\n");
  EXPECT_EQ(userRecord(1).tally.get(), 2u);
  EXPECT_EQ(ok({"users", "show", "Alice"}).find("tally: 2\n") != std::string::npos, true);
  // 2 - 5 would be -3; a counter stops at 0.
  ok({"tally", "adjust", "Bob", "2", "-5"});
  EXPECT_EQ(ok({"tally", "show", "Bob", "2"}), "0\n");
  ok({"tally", "adjust-all", "1", "30000"});
  EXPECT_EQ(ok({"tally", "show", "Alice", "1"}), "30000\n");
  EXPECT_EQ(ok({"tally", "show", "Bob", "1"}), "30000\n");
  // 30000 twice would be 60000, more than the 32767 at which a counter stops.
  ok({"tally", "adjust-all", "1", "30000"});  // the counters saturate
  EXPECT_EQ(ok({"tally", "show", "Bob", "1"}), "32767\n");
  // An event in a conference MCONF.DAT does not have still counts the first user's tally.
  ok({"tally", "event", "Alice", "Bob", "9"});
  // The tally goes from 2 to 3 even though there is no counter to raise for conference 9.
  EXPECT_EQ(userRecord(1).tally.get(), 3u);
  // Two users by two conferences are four counters of 13 bytes, 52 in all; the event for
  // conference 9 added none.
  EXPECT_EQ(testing::fileLengthAt(mwork("USERS.SPM")), 4 * 13);
  // adjust is stricter than event: a conference that does not exist is refused.
  EXPECT_EQ(bbsdata({"tally", "adjust", "Bob", "3", "1"}).status, 2);
}

// Adding conferences changes how many counters each user has in USERS.SPM, so the file has to be
// laid out anew. Each counter must stay with its user and conference, and the work must not start
// while another process has the file open.
TEST_F(BbsdataTest, ConferenceAddKeepsEveryUsersCountersAndWaitsForTheNodesToStop) {
  init();
  for (const char* name : {"Alice", "Bob", "Carol"}) ok({"users", "add", name});
  EXPECT_EQ(bbsdata({"tally", "show", "Bob", "1"}).errors,
            "bbsdata: CONF: 1 is not a conference of MCONF.DAT (1 to 0)\n");
  // The numbers of the new conferences are printed, one a line, going on from the last one there.
  EXPECT_EQ(ok({"conference", "add", "2"}), "1\n2\n");
  ok({"tally", "adjust", "Bob", "2", "5"});
  ok({"tally", "adjust", "Carol", "1", "7"});
  // Carol's counter in conference 2 is 0 and stays at 0, so the event after it makes 1.
  ok({"tally", "adjust", "Carol", "2", "-3"});
  ok({"tally", "event", "Alice", "Carol", "2"});  // Carol's counter in 2 goes to 1
  // Reads five counters for each of the three users into one line, with a dash where the
  // conference does not exist. The first five places are Alice's, the next five Bob's, the last
  // five Carol's.
  const auto counters = [&] {
    std::string all;
    for (const char* name : {"Alice", "Bob", "Carol"})
      for (const char* k : {"1", "2", "3", "4", "5"}) {
        const ProgramResult r = bbsdata({"tally", "show", name, k});  // "-": not a conference
        // The last character of the output is its line feed, which is cut off.
        all += (r.status == 0 ? r.output.substr(0, r.output.size() - 1) : "-") + " ";
      }
    return all;
  };
  EXPECT_EQ(counters(), "0 0 - - - 0 5 - - - 7 1 - - - ");

  // While a node keeps USERS.SPM open, nothing is laid out anew.
  const auto before = snapshot(dir.path());
  {
    // The helper lives in a block of its own, so that it is gone before conference add is tried
    // again below.
    testing::HelperProcess node;
    ASSERT_EQ(node.open(mwork("USERS.SPM"), "r+b", kDenyNone), "ok");
    const ProgramResult busy = bbsdata({"conference", "add"});
    EXPECT_EQ(busy.status, 3);
    EXPECT_EQ(busy.errors, "bbsdata: nodes are running: another process has " + mwork("USERS.SPM") +
                               " open (stop every node, then try again)\n");
    EXPECT_EQ(busy.output, "");
    // The refusal comes before the work: neither MCONF.DAT nor USERS.SPM may have grown.
    EXPECT_EQ(snapshot(dir.path()), before);
  }
  EXPECT_EQ(ok({"conference", "add", "3"}), "3\n4\n5\n");
  // Read beside the line before it: each user's two values stand where they stood, and the three
  // new conferences are 0. Bob's 5 is still in conference 2.
  EXPECT_EQ(counters(), "0 0 0 0 0 0 5 0 0 0 7 1 0 0 0 ");
  EXPECT_EQ(testing::fileLengthAt(mwork("MCONF.DAT")), 5 * 1024);
  // Three users by five conferences by 13 bytes are 195 bytes; before, there was room for two
  // conferences each.
  EXPECT_EQ(testing::fileLengthAt(mwork("USERS.SPM")), 3 * 5 * 13);
  // An add that has finished leaves no CONFADD.JNL behind.
  EXPECT_FALSE(testing::pathExists(mwork("CONFADD.JNL")));
  ok({"tally", "adjust", "Alice", "5", "9"});
  writeFile(mwork("M0002.HDR"), std::string(3 * 1024, '\0'));
  // The headers column is the number of records in the conference's header file, or none without a
  // file: 3 * 1024 bytes are 3. The counters column is the number of users whose counter is not 0:
  // in conference 2 Bob with 5 and Carol with 1, so 2.
  EXPECT_EQ(ok({"conference", "list"}),
            "conference   headers  counters\n"
            "         1      none         1\n"
            "         2         3         2\n"
            "         3      none         0\n"
            "         4      none         0\n"
            "         5      none         1\n");

  const auto after = snapshot(dir.path());
  // Too small, not a number, and above 32767: refused as arguments, whatever the BBS holds.
  for (const char* count : {"0", "x", "32768"}) {
    const ProgramResult r = bbsdata({"conference", "add", count});
    EXPECT_EQ(r.status, 2) << count;
    EXPECT_EQ(r.errors.rfind(std::string("bbsdata: COUNT: \"") + count + "\"", 0), 0u) << r.errors;
  }
  // 32763 is a valid count in itself, but with the 5 there it makes 32768, one more than MCONF.DAT
  // can hold.
  const ProgramResult tooMany = bbsdata({"conference", "add", "32763"});
  EXPECT_EQ(tooMany.status, 2);
  EXPECT_EQ(tooMany.errors, "bbsdata: COUNT: 32763 more conferences would pass what " + mwork("MCONF.DAT") +
                                " can hold (5 now): nothing changed\n");
  EXPECT_EQ(snapshot(dir.path()), after);
}

// Three searches over one header file, each printing a record number: find wants the exact message
// number, from the first one not below it, match a value.
TEST_F(BbsdataTest, HeaderSearchesPrintTheRecord) {
  init();
  // The records get the message numbers 10, 20 and 30, in rising order. Two share the value 5; the
  // third has 4000000000, which is beyond a signed 32-bit number and shows that the field is read
  // as unsigned.
  std::vector<MessageHeader> headers(3);
  std::memset(headers.data(), 0, headers.size() * sizeof(MessageHeader));
  for (int i = 0; i < 3; ++i) {
    headers[i].messageNumber.set(10 * (i + 1));
    headers[i].matchValue.set(i == 2 ? 4000000000u : 5u);
  }
  // The conference number is in the file name, four digits wide. MCONF.DAT is empty here, and the
  // searches work without an entry in it.
  writeFile(mwork("M0007.HDR"), testing::recordBytes(headers));
  EXPECT_EQ(ok({"headers", "find", "7", "20"}), "2\n");
  EXPECT_EQ(bbsdata({"headers", "find", "7", "25"}).status, 1);
  // There is no message 25; the next one is 30, in record 3. For 31 nothing is left, hence status
  // 1.
  EXPECT_EQ(ok({"headers", "from", "7", "25"}), "3\n");
  EXPECT_EQ(bbsdata({"headers", "from", "7", "31"}).status, 1);
  EXPECT_EQ(ok({"headers", "match", "7", "4000000000", "5"}), "3\n");
  // The last argument is the lowest 32-bit number, so the search leaves nothing out and gives the
  // first of the two records that hold 5.
  EXPECT_EQ(ok({"headers", "match", "7", "5", "-2147483648"}), "1\n");
  EXPECT_FALSE(testing::pathExists(mwork("M0008.HDR")));
  EXPECT_EQ(bbsdata({"headers", "find", "8", "10"}).status, 1);
  EXPECT_FALSE(testing::pathExists(mwork("M0008.HDR")));  // a search creates no header file
}

// Bytes must come out of a ring in the order they went in, whatever their value, and a ring that
// is full or empty must be told by the status.
TEST_F(BbsdataTest, RingCommandsPassBytesThrough) {
  init();
  EXPECT_EQ(bbsdata({"ring", "pending", "3"}).output, "0\n");
  // The é takes two bytes in UTF-8 and one in the code page, so five bytes are stored, not six.
  EXPECT_EQ(ok({"ring", "put-string", "3", "héllo"}), "5\n");
  EXPECT_EQ(ok({"ring", "pending", "3"}), "1\n");
  // 104 is the h, the oldest byte; get prints it as a number and takes it out.
  EXPECT_EQ(ok({"ring", "get", "3"}), "104\n");
  ok({"ring", "put", "3", "255"});
  // drain gives the bytes raw, without a line feed after them: the é as 82, the rest of the word,
  // and the 255 that was put in last.
  EXPECT_EQ(ok({"ring", "drain", "3"}), "\x82llo\xFF");
  const ProgramResult empty = bbsdata({"ring", "get", "3"});
  EXPECT_EQ(empty.status, 1);
  // Draining an empty ring succeeds and prints nothing, while get has no byte to give and ends
  // with 1.
  EXPECT_EQ(ok({"ring", "drain", "3"}), "");
  // Writing record 3 makes the file three records long; 1 and 2 come into being with it.
  EXPECT_EQ(testing::fileLengthAt(mwork("WHOSON.DAT")), 3 * 4096);

  // A ring has 1024 places but holds 1023 bytes: one stays free, since head and tail at the same
  // place mean empty. Of 1100 bytes the first 1023 go in, the count is printed, and status 1 tells
  // that 77 were left out.
  const ProgramResult full = bbsdata({"ring", "put-string", "1", std::string(1100, 'x')});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.output, "1023\n");
  EXPECT_EQ(full.errors, "bbsdata: the ring of record 1 is full: 1023 of 1100 bytes stored\n");
  EXPECT_EQ(ok({"ring", "drain", "1"}), std::string(1023, 'x'));
}

// copy needs no BBS, so it is run without -m, on relative names in the temporary directory.
TEST_F(BbsdataTest, CopyKeepsTheDateAndSaysWhenItDidNotFinish) {
  writeFile(dir / "source", std::string(70000, 's'));
  // The source gets a set time; without one, source and copy would be made almost together, and
  // equal times would prove little.
  testing::setFileTimeOf(dir / "source", FileTime{1000000000, 0});
  const ProgramResult r = run(BBSDATA_BINARY, {"copy", "source", "copy"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(readFile(dir / "copy"), readFile(dir / "source"));
  EXPECT_EQ(testing::fileTimeOf(dir / "copy"), (FileTime{1000000000, 0}));
  // The copy from the first run is still there. A source that cannot be read must not cost it its
  // contents.
  const ProgramResult missing = run(BBSDATA_BINARY, {"copy", "nothing", "copy"}, dir.path());
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.errors,
            "bbsdata: nothing cannot be read (missing, held by another process, or not a file): copy is untouched\n");
  EXPECT_EQ(readFile(dir / "copy"), readFile(dir / "source"));
  // The same file under another spelling. Opening it for writing as the target would empty the
  // source before it is read, so the command has to see that both are one file.
  const ProgramResult itself = run(BBSDATA_BINARY, {"copy", "source", "./source"}, dir.path());
  EXPECT_EQ(itself.status, 2);
  EXPECT_EQ(itself.errors, "bbsdata: ./source is source itself: nothing copied\n");
  EXPECT_EQ(readFile(dir / "source"), std::string(70000, 's'));
}

#ifndef _WIN32
// A command that waits more than a few seconds for another node says so once on
// standard error, then does its work. (Its waits are real: this one takes about 3 s.)
TEST_F(BbsdataTest, AWaitForAnotherNodeIsToldOnceOnStandardError) {
  init();
  testing::HelperProcess other;
  // The other process keeps USERS.DAT open and holds its update lock; users add needs that lock
  // and so has to wait.
  ASSERT_EQ(other.open(mwork("USERS.DAT"), "r+b", kDenyNone), "ok");
  ASSERT_TRUE(other.takeUpdateLock());
  const std::string errors = dir / "errors";
  ProgramResult r;
  // A shell sends standard error to a file, so that the notice can be read while the command still
  // waits; runProgram gives its text when the command has ended. The paths are passed as $0, $1
  // and $2, so no character in them needs quoting.
  std::thread adding([&] {
    r = testing::runProgram({"/bin/sh", "-c", "exec \"$0\" -m \"$1\" users add \"Ann Able\" 2>\"$2\"",
                             BBSDATA_BINARY, bbs, errors},
                            dir.path());
  });
  // The other node lets go once the command has said that it waits.
  for (int i = 0; i < 3000 && (!testing::pathExists(errors) || readFile(errors).empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The lock is let go after the notice has come, or after the loop's 3000 turns of 10 ms, about
  // 30 s, so a command that says nothing cannot hang the test.
  other.close();
  adding.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "1\n");
  // The whole file is compared, so a notice given twice would fail. The path in it is in capitals,
  // since the notice spells it that way and not as found on the disk.
  EXPECT_EQ(readFile(errors), "bbsdata: waiting for the update lock of " + upperCased(mwork("USERS.DAT")) +
                                  ", held by another process\n");
}
#endif

// init is not called, so these commands meet a -m directory that does not exist; help and version
// must work without it and must not make it.
TEST_F(BbsdataTest, HelpAndVersion) {
  const ProgramResult all = bbsdata({"--help"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.output.rfind("Usage: bbsdata [-m DIR] [-n DIR] COMMAND [ARG...]\n", 0), 0u);
  // Each command must begin a line of its own, two blanks in; the line feed in front keeps a
  // mention within another line from counting.
  for (const char* command : {"init", "node add", "users list", "index rebuild", "tally adjust-all", "headers match",
                              "ring drain", "copy SRC DST", "check"})
    EXPECT_NE(all.output.find(std::string("\n  ") + command), std::string::npos) << command;
  const ProgramResult users = bbsdata({"users", "--help"});
  EXPECT_EQ(users.status, 0);
  EXPECT_NE(users.output.find("  users set USER"), std::string::npos);
  // The help for one group leaves out the commands of the others.
  EXPECT_EQ(users.output.find("index rebuild"), std::string::npos);
  const ProgramResult add = bbsdata({"users", "add", "--help"});
  EXPECT_EQ(add.status, 0);
  EXPECT_EQ(add.output.rfind("Usage: bbsdata [-m DIR] [-n DIR] users add NAME [OPTION...]\n", 0), 0u);
  EXPECT_NE(add.output.find("--phone T"), std::string::npos);
  EXPECT_EQ(bbsdata({"--version"}).output, std::string("bbsdata ") + KORVA_VERSION + "\n");
  EXPECT_FALSE(testing::pathExists(bbs));
}

// The first half holds all ways of asking for help to the same text, the second half holds words
// that are not known to a refusal, with the nearest command when there is one.
TEST_F(BbsdataTest, HelpIsAskedTheSameWayEverywhereAndAnUnknownOptionIsRefused) {
  init();
  const auto before = snapshot(dir.path());
  // -h and help COMMAND give what --help gives, wherever they stand, and run nothing.
  const std::string add = ok({"users", "add", "--help"});
  // Help wins wherever it stands, even after arguments that would make a complete users add; the
  // snapshot below shows that Bob was not added.
  const std::vector<std::vector<std::string>> sameAsAdd = {
      {"users", "add", "-h"}, {"users", "add", "Bob", "-h"}, {"users", "add", "Bob", "--city", "X", "-h"},
      {"help", "users", "add"}, {"-m", bbs, "help", "users", "add"}};
  for (const auto& args : sameAsAdd) EXPECT_EQ(ok(args), add) << args.back();
  EXPECT_EQ(ok({"-h"}), ok({"--help"}));
  EXPECT_EQ(ok({"help"}), ok({"--help"}));
  EXPECT_EQ(ok({"users", "-h"}), ok({"users", "--help"}));
  EXPECT_EQ(ok({"help", "users"}), ok({"users", "--help"}));
  EXPECT_EQ(ok({"help", "help"}).rfind("Usage: bbsdata [-m DIR] [-n DIR] help [COMMAND]\n", 0), 0u);
  EXPECT_NE(ok({"--help"}).find("\n  help [COMMAND]\n"), std::string::npos);
  EXPECT_EQ(snapshot(dir.path()), before);

  // These messages are compared whole. A slip of a few letters gets a suggestion, as does rebuild,
  // which is the second word of index rebuild; xyzzy is like no command and ad is too short to
  // tell, so they get the pointer to the help alone.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"users", "add", "-x"}, "users add: unknown option -x"},
      {{"users", "add", "Bob", "-x"}, "users add: unknown option -x"},
      {{"users", "add", "Bob", "--colour=red"}, "users add: unknown option --colour"},
      {{"users", "list", "-f", "csv"}, "users list: unknown option -f"},
      {{"check", "-v"}, "check: unknown option -v"},
      {{"check", "--repair=yes"}, "check: --repair takes no value"},
      {{"-x", "check"}, "unknown option -x (see bbsdata --help)"},
      {{"usres", "list"}, "unknown command usres; did you mean users? (see bbsdata --help)"},
      {{"rebuild", "users"}, "unknown command rebuild; did you mean index rebuild? (see bbsdata --help)"},
      {{"chek"}, "unknown command chek; did you mean check? (see bbsdata --help)"},
      {{"users", "lsit"}, "unknown command users lsit; did you mean users list? (see bbsdata users --help)"},
      {{"tally", "ajust", "Bob", "1", "1"},
       "unknown command tally ajust; did you mean tally adjust? (see bbsdata tally --help)"},
      {{"xyzzy"}, "unknown command xyzzy (see bbsdata --help)"},
      {{"ad"}, "unknown command ad (see bbsdata --help)"},
      {{"help", "xyzzy"}, "unknown command xyzzy (see bbsdata --help)"},
      {{"help", "users", "lsit"}, "unknown command users lsit; did you mean users list? (see bbsdata users --help)"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = bbsdata(c.args);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.errors, "bbsdata: " + c.error + "\n");
    EXPECT_EQ(r.output, "");
  }
  EXPECT_EQ(snapshot(dir.path()), before);

  // After -- a word that looks like an option is an argument; a negative number always is.
  EXPECT_EQ(ok({"users", "add", "--", "-h"}), "1\n");
  // Without the -- the same word would have printed the help; here it is stored as a name.
  EXPECT_EQ(userRecord(1).name.view(), "-h");
  EXPECT_EQ(ok({"users", "set", "1", "--security", "-5"}), "");
  EXPECT_EQ(userRecord(1).securityLevel.get(), -5);
}

// A report must work on files it may not write and must not make one that is missing. The first
// part runs in the fixture's own BBS, the second as a user without write permission on a copy.
TEST_F(BbsdataTest, ReportsOpenTheFilesForReadingOnlyAndCreateNothing) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty"});
  // The output while all is writable, to compare with what the user without write permission gets.
  const std::string list = ok({"users", "list", "--format", "csv"});
  const std::string show = ok({"users", "show", "1"});
  // A data file that is missing is not made: the report says so.
  std::filesystem::remove(mwork("FAREA.DAT"));
  // Two files are missing, yet the message names FAREA.DAT alone: the command ends at the first
  // file it cannot open.
  std::filesystem::remove(mwork("USERS.SPF"));
  const auto before = snapshot(dir.path());
  for (const std::vector<std::string>& report : {std::vector<std::string>{"users", "list"},
                                                 {"users", "show", "1"}, {"users", "find", "smitty"}}) {
    const ProgramResult r = bbsdata(report);
    EXPECT_EQ(r.status, 3) << report[1];
    EXPECT_EQ(r.errors, "bbsdata: unable to open " + mwork("FAREA.DAT") +
                            ": no such file or directory (bbsdata init makes the data files that are missing)\n");
    EXPECT_EQ(r.output, "");
  }
  EXPECT_EQ(snapshot(dir.path()), before);
  // Puts back the two missing files, as the copy made below has to be complete.
  ok({"init"});

#ifdef _WIN32
  GTEST_SKIP() << "a sysop without write permission needs a user whom file modes bind, which only Linux drops to";
#endif
  // A sysop who may read the BBS but not write it runs every report.
  testing::UnprivilegedPlace place;
  if (!place.ok()) GTEST_SKIP() << "no directory that an unprivileged user can reach";
  // The program is copied as well, since the user without privileges may not be able to reach the
  // directory it was built in.
  const std::string program = place.copyProgram(BBSDATA_BINARY);
  const std::string readOnly = place / "bbs";
  std::filesystem::copy(bbs, readOnly, std::filesystem::copy_options::recursive);
  // Removed while the directory can still be written to; after the permissions below are set, an
  // ordinary user could not.
  std::filesystem::remove(readOnly + "/MWORK/NETWORK.DAT");  // for check to find
  using std::filesystem::perms;
  const perms readable = perms::owner_read | perms::group_read | perms::others_read;
  // A directory needs the execute bits to be passed through, a file needs the read bits alone. No
  // one gets a write bit, not even the owner.
  const perms passable = readable | perms::owner_exec | perms::group_exec | perms::others_exec;
  std::filesystem::permissions(readOnly + "/MWORK", passable);
  std::filesystem::permissions(readOnly, passable);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(readOnly))
    if (entry.is_regular_file()) std::filesystem::permissions(entry.path(), readable);
  const auto unchanged = snapshot(readOnly);
  // The same program and the same BBS for each command, run as the user without privileges.
  const auto sysop = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program, "-m", readOnly};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::runProgram(argv, place.path(), /*asUnprivileged=*/true);
  };
  EXPECT_EQ(sysop({"users", "list", "--format", "csv"}).output, list);
  EXPECT_EQ(sysop({"users", "show", "1"}).output, show);
  EXPECT_EQ(sysop({"users", "find", "SMITTY"}).output, "1\n");
  const ProgramResult nobody = sysop({"users", "find", "Nobody"});
  // Status 1 is an answer, not a failed open, which would have been 3: the files were opened and
  // searched.
  EXPECT_EQ(nobody.status, 1) << nobody.errors;
  // The missing file is a fault that check can report without writing, so 9 files are counted in
  // place of 10. The 131042 slots are two indexes of 65521.
  const ProgramResult check = sysop({"check"});
  EXPECT_EQ(check.status, 1) << check.errors;
  EXPECT_EQ(check.output, readOnly + "/MWORK/NETWORK.DAT: missing (mend: bbsdata check --repair, which makes it as "
                          "init does)\nchecked 9 files, 1 users, 131042 index slots, 0 rings: 1 fault\n");
  // The repair has to make the file and may not, so it ends with the system's reason and status 3.
  const ProgramResult repair = sysop({"check", "--repair"});
  EXPECT_EQ(repair.status, 3);
  EXPECT_EQ(repair.errors, "bbsdata: unable to open " + readOnly + "/MWORK/NETWORK.DAT: permission denied\n");
  // A change is refused with the system's reason, naming the file as it is.
  const ProgramResult add = sysop({"users", "add", "Anne"});
  EXPECT_EQ(add.status, 3);
  EXPECT_EQ(add.errors, "bbsdata: unable to open " + readOnly + "/SYSDAT1.DAT: permission denied\n");
  EXPECT_EQ(snapshot(readOnly), unchanged);
  // The write permission comes back so that the temporary place can be cleared away; files cannot
  // be removed from a directory that may not be written to.
  std::filesystem::permissions(readOnly, perms::all);
  std::filesystem::permissions(readOnly + "/MWORK", perms::all);
}

// Files are filled by hand so that each line of the report has a number of its own to show. An
// empty BBS comes first, where every count is 0 and no share of a full table may divide badly.
TEST_F(BbsdataTest, StatsCountsWhatTheBbsHoldsAndChangesNothing) {
  init();
  const ProgramResult empty = bbsdata({"stats"});
  EXPECT_EQ(empty.status, 0) << empty.errors;
  EXPECT_EQ(empty.output,
            "users: 0\ndeleted users: 0\nnames in USERS.IDX: 0 of 65521 slots (0.0% full)\n"
            "aliases in ALIAS.IDX: 0 of 65521 slots (0.0% full)\nnodes: 0\nconferences: 0\nfile areas: 0\n"
            "rings: 0\nrings with bytes pending: 0 (0 bytes)\n");
  ok({"users", "add", "John Smith", "--alias", "Smitty"});
  ok({"users", "add", "Anne Smith"});
  std::string users = readFile(mwork("USERS.DAT"));
  // The records become users 3 and 4. With John, Anne and Bob live that is 3 users and 1 deleted;
  // the two index entries below bring the names to 3 and the aliases to 2.
  users += testing::recordBytes(std::vector<UserRecord>{named(""), named("Bob", "B")});  // user 3 is deleted
  writeFile(mwork("USERS.DAT"), users);
  ok({"index", "insert", "users", "Bob", "4"});
  ok({"index", "insert", "alias", "B", "4"});
  std::string system = readFile(bbs + "/SYSDAT1.DAT");
  // No node directory exists, so the 7 in the report can come from this count in SYSDAT1.DAT
  // alone.
  system[1427] = 7;  // nodeCount
  writeFile(bbs + "/SYSDAT1.DAT", system);
  writeFile(mwork("MCONF.DAT"), std::string(2 * 1024, '\0'));
  writeFile(mwork("FAREA.DAT"), std::string(3 * 4096, '\0'));
  std::vector<WhosOnRecord> rings(4);
  std::memset(rings.data(), 0, rings.size() * sizeof(WhosOnRecord));
  // Pending bytes are head minus tail, plus 1024 when that is negative: 5 - 0 = 5 for record 2,
  // and 3 - 1020 + 1024 = 7 for record 3, together 12 in 2 rings. Record 4 has its tail outside,
  // so it is counted on a line of its own and adds no bytes.
  rings[1].ringHead.set(5);
  rings[2].ringHead.set(3);
  rings[2].ringTail.set(1020);  // wrapped: 7 bytes
  rings[3].ringTail.set(4000);
  writeFile(mwork("WHOSON.DAT"), testing::recordBytes(rings));
  const auto before = snapshot(dir.path());
  EXPECT_EQ(ok({"stats"}),
            "users: 3\ndeleted users: 1\nnames in USERS.IDX: 3 of 65521 slots (0.0% full)\n"
            "aliases in ALIAS.IDX: 2 of 65521 slots (0.0% full)\nnodes: 7\nconferences: 2\nfile areas: 3\n"
            "rings: 4\nrings with bytes pending: 2 (12 bytes)\n"
            "rings whose head or tail lies outside the ring: 1 (see bbsdata check)\n");
  // A full table says so.
  std::string full = readFile(mwork("ALIAS.IDX"));
  // A slot counts as used when its name is not empty, so one byte at its start is enough. 52417
  // slots are marked, and one of the two aliases there lies beyond them, which makes 52418 of
  // 65521, or 80.0%.
  for (std::size_t s = 0; s < 52417; ++s) full[s * 65] = 'x';
  writeFile(mwork("ALIAS.IDX"), full);
  EXPECT_NE(ok({"stats"}).find("aliases in ALIAS.IDX: 52418 of 65521 slots (80.0% full)\n"), std::string::npos);
  // Without WHOSON.DAT the report goes on and says so, unlike for a file of the data set.
  std::filesystem::remove(mwork("WHOSON.DAT"));
  EXPECT_NE(ok({"stats"}).find("\nrings: 0 (no WHOSON.DAT)\n"), std::string::npos);
  // The two files the test itself changed are put back, so that the last comparison shows what
  // stats did and nothing else.
  writeFile(mwork("ALIAS.IDX"), before.at(mwork("ALIAS.IDX")));
  writeFile(mwork("WHOSON.DAT"), before.at(mwork("WHOSON.DAT")));
  EXPECT_EQ(snapshot(dir.path()), before);
}

// node list goes by the files in each directory: the number from NODE.DAT, the path from
// SYSDAT2.DAT. It is tried with the directories it finds itself and with directories named on the
// command line.
TEST_F(BbsdataTest, NodeListReadsEachNodesNumberAndDirectory) {
  init();
  // Makes a node directory by hand: the number at byte 159 of NODE.DAT, and the path at the start
  // of SYSDAT2.DAT. With an empty `directory` there is no SYSDAT2.DAT at all.
  const auto node = [&](const std::string& name, std::uint16_t number, const std::string& directory) {
    testing::makeDirectoryForAll(bbs + "/" + name);
    writeFile(bbs + "/" + name + "/NODE.DAT", testing::ExpectedBytes(4096).le16(159, number).bytes);
    if (!directory.empty())
      writeFile(bbs + "/" + name + "/SYSDAT2.DAT", testing::ExpectedBytes(256).text(0, directory).bytes);
  };
  // The numbers run against the names, node1 being 2 and node2 being 1, so the expected order
  // shows a list sorted by number. The stored paths need not be where the nodes lie; they are
  // printed as stored.
  node("node1", 2, "C:\\BBS\\NODE1\\");
  node("node2", 1, "/srv/bbs/node2\\");
  node("node3", 3, "");
  // A directory without NODE.DAT is no node. The search passes it by in silence, but named on the
  // command line it is an error.
  testing::makeDirectoryForAll(bbs + "/files");
  const auto before = snapshot(dir.path());
  EXPECT_EQ(ok({"node", "list"}), "1 /srv/bbs/node2\\\n2 C:\\BBS\\NODE1\\\n3 " + bbs + kNativeSeparator +
                                      "node3 (SYSDAT2.DAT holds no directory)\n");
  // A bad directory does not stop the others: node1 is listed, the fault goes to standard error
  // and the status is 1.
  const ProgramResult given = bbsdata({"node", "list", bbs + "/node1", bbs + "/files"});
  EXPECT_EQ(given.status, 1);
  EXPECT_EQ(given.output, "2 C:\\BBS\\NODE1\\\n");
  EXPECT_EQ(given.errors, "bbsdata: " + bbs + "/files: no NODE.DAT\n");
  // Five bytes where a record has 4096: the file exists, but no number can be read from it.
  writeFile(bbs + "/node3/NODE.DAT", "short");
  const ProgramResult broken = bbsdata({"node", "list", bbs + "/node3"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.errors, "bbsdata: " + bbs + "/node3" + kNativeSeparator + "NODE.DAT holds no whole record\n");
  // The old bytes come from the snapshot. Its keys are spelled as the directory walk gives them,
  // with the system's own separator, so the key is built with that.
  writeFile(bbs + "/node3/NODE.DAT", before.at(bbs + kNativeSeparator + "node3" + kNativeSeparator + "NODE.DAT"));
  EXPECT_EQ(snapshot(dir.path()), before);
  // This directory has nothing below it, and a list without nodes ends with 1.
  const ProgramResult none = bbsdata({"-m", bbs + "/files", "node", "list"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.output, "");
}

// What the user typed and what the system reports both end up in messages. Neither may break the
// one line a message has, and paths must be those on the disk.
TEST_F(BbsdataTest, MessagesNameThePathAsFoundAndAreOneLine) {
  init();
  // A line feed, an escape sequence, a tab and a CR in an argument. They are printed as escapes,
  // so the message stays one line and a terminal does not act on them.
  const ProgramResult control = bbsdata({"headers", "find", "7", "1\n\x1B[2J\t2\r"});
  EXPECT_EQ(control.status, 2);
  EXPECT_EQ(control.errors, "bbsdata: NUMBER: \"1\\n\\x1B[2J\\t2\\r\" is not a number\n");
#ifndef _WIN32  // a Windows command line is Unicode: it carries no byte that is not UTF-8
  // F6 followed by r is not valid UTF-8. The byte is quoted as \xF6, and the refusal stops there
  // without going on to the C2 85 behind it.
  const ProgramResult bytes = bbsdata({"users", "find", "Bj\xF6rn \xC2\x85"});
  EXPECT_EQ(bytes.status, 2);
  EXPECT_EQ(bytes.errors, "bbsdata: NAME: \"\\xF6\" is not in the DOS code page (or not UTF-8)\n");
#endif
  // C2 85 is valid UTF-8, so it is refused for what it is and shown as its two bytes; the ë before
  // it is accepted.
  const ProgramResult c1 = bbsdata({"users", "show", "Zo\xC3\xAB \xC2\x85"});  // U+0085 is a control character
  EXPECT_EQ(c1.errors, "bbsdata: USER: \"\\xC2\\x85\" is not in the DOS code page (or not UTF-8)\n");

  // An open that fails says why, also for the files beyond the data set.
  std::filesystem::remove(mwork("WHOSON.DAT"));
  // A directory in the file's place: the name is there, but it cannot be opened as a file. For
  // stats this is not the same as a missing WHOSON.DAT, which it accepts.
  testing::makeDirectoryForAll(mwork("WHOSON.DAT"));
  for (const std::vector<std::string>& command : {std::vector<std::string>{"ring", "get", "1"}, {"stats"}}) {
    const ProgramResult r = bbsdata(command);
    EXPECT_EQ(r.status, 3) << command[0];
    EXPECT_EQ(r.errors, "bbsdata: unable to open " + mwork("WHOSON.DAT") + ": not a regular file\n") << command[0];
  }
  // So does a directory that cannot be made.
  const ProgramResult orphan = run(BBSDATA_BINARY, {"-m", "missing/bbs", "init"}, dir.path());
  // init makes the BBS directory itself but not the one above it, so a mistyped path does not grow
  // a tree.
  EXPECT_EQ(orphan.status, 3);
  EXPECT_EQ(orphan.errors, "bbsdata: unable to make the directory missing/bbs: no such file or directory\n");

#ifndef _WIN32
  // A BBS with the lower-case names of a DOS copy: the path that names the file.
  const std::string lower = dir / "lower";
  // The program asks for the names in capitals and must still find these files. All but
  // sysdat1.dat are empty, which is enough for a lookup that ends with not found and names the
  // index.
  testing::makeDirectoryForAll(lower);
  testing::makeDirectoryForAll(lower + "/mwork");
  writeFile(lower + "/sysdat1.dat", std::string(4096, '\0'));
  for (const char* name : {"mconf.dat", "farea.dat", "users.dat", "users.spm", "users.spf", "users.idx", "alias.idx"})
    writeFile(lower + "/mwork/" + name, "");
  const ProgramResult r = run(BBSDATA_BINARY, {"-m", "lower", "index", "lookup", "users", "Bob"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "bbsdata: \"Bob\" is not in lower/mwork/users.idx\n");
#endif
}

// The fault lines of a check, without its last line.
std::vector<std::string> faultLines(const std::string& output) {
  // Cuts the output at its line feeds and drops the last line, which is the summary:
  // "a\nb\nchecked ...\n" gives a and b. Text after the last line feed is not taken, and empty
  // output gives an empty list.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(output.substr(start, end - start));
  if (!lines.empty()) lines.pop_back();
  return lines;
}

// What mends a fault of an index.
std::string rebuild(const char* which) { return std::string(" (mend: bbsdata index rebuild ") + which + ")"; }

TEST_F(BbsdataTest, CheckFindsEachKindOfFault) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty"});
  ok({"users", "add", "Anne Smith"});
  // The sound BBS first, so that the faults below are those of makeFaults. 131042 is 2 * 65521,
  // both indexes in full.
  EXPECT_EQ(ok({"check"}), "checked 10 files, 2 users, 131042 index slots, 0 rings: 0 faults\n");

  makeFaults();
  const ProgramResult r = bbsdata({"check"});
  EXPECT_EQ(r.status, 1) << r.errors;
  // Paths as they are found, each fault with what mends it.
  const std::string idx = mwork("USERS.IDX"), aliases = mwork("ALIAS.IDX");
  // Nine lines for the faults made. User 5's slot holds the right name and number, so the one
  // complaint is that no lookup finds him. User 4 gets the two lines on names held by user 1, and
  // none that an index does not find them.
  const std::vector<std::string> expected = {
      mwork("NETWORK.DAT") + ": 261 bytes is not a whole number of 256-byte records (not mended by bbsdata: "
                             "with the nodes stopped, cut it to its 256 bytes of whole records)",
      idx + " slot " + std::to_string(homeSlot("Ghost")) + " \"Ghost\": user number 0 is not a user (USERS.DAT holds 5)" +
          rebuild("users"),
      idx + " slot " + std::to_string(homeSlot("Wrong")) + " \"Wrong\": not the name of user 1 (\"John Smith\")" +
          rebuild("users"),
      aliases + " slot " + std::to_string(homeSlot("Phantom")) + " \"Phantom\": not the alias of user 3 (\"\")" +
          rebuild("alias"),
      "user 3: " + idx + " does not find the name \"Hidden\"" + rebuild("users"),
      "user 5: " + idx + " does not find the name \"Far Away\"" + rebuild("users"),
      "user 4: name \"JOHN SMITH\" is held by user 1 too (mend: bbsdata users set 4 --name NEW)",
      "user 4: alias \"Smitty\" is held by user 1 too (mend: bbsdata users set 4 --alias NEW)",
      mwork("WHOSON.DAT") + " record 2: ring head 1024, tail 0 outside 0 to 1023 (mend: bbsdata check --repair, "
                            "which empties the ring)",
  };
  std::vector<std::string> lines = faultLines(r.output);
  // Both lists are sorted before they are compared, so the test asks for the right lines and
  // leaves their order open.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(lines, sorted) << r.output;
  EXPECT_NE(r.output.find("checked 10 files, 5 users, 131042 index slots, 2 rings: 9 faults\n"), std::string::npos)
      << r.output;

  // Number 6 is one past the last of 5 users, the other end of the range from the 0 of Ghost, and
  // it is told in the same words.
  ok({"index", "insert", "alias", "Phantom2", "6"});
  EXPECT_NE(bbsdata({"check"}).output.find("\"Phantom2\": user number 6 is not a user (USERS.DAT holds 5)"),
            std::string::npos);
}

TEST_F(BbsdataTest, CheckFindsANameStoredTwiceUser65535AndFilesWithoutTheRecordTheyMustHold) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty"});
  // What a rename that died in its backward shift leaves: one user's entry in two slots.
  ok({"index", "insert", "users", "JOHN SMITH", "1"});
  ok({"index", "insert", "alias", "smitty", "1"});
  // The first entries lie in their home slots, and the second ones went into the next slot, since
  // insert does not look whether the name is there. The report must name both.
  const std::int32_t name = homeSlot("John Smith"), alias = homeSlot("Smitty");
  // A creator that died before its write: configuration files without their record.
  writeFile(bbs + "/SYSDAT1.DAT", "");
  testing::makeDirectoryForAll(dir / "node");
  // One file without a byte and one with 100 of its 4096: both lack a whole record, and the
  // message gives the length found.
  writeFile(dir / "node/SYSDAT2.DAT", "");
  writeFile(dir / "node/NODE.DAT", std::string(100, '\0'));
  // More conference records than conferenceCount holds, and a user of number 65535.
  std::filesystem::resize_file(mwork("MCONF.DAT"), 32768 * 1024);
  // The file is stretched with zeros, so all the users between 1 and 65535 are blank records,
  // which check takes for deleted ones.
  std::filesystem::resize_file(mwork("USERS.DAT"), 65535 * 1024);
  {
    // In and out together keep the contents; output alone would empty the file that was just
    // stretched.
    std::fstream users(mwork("USERS.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    // Record 65535 starts at 65534 * 1024, as records count from 1. The 9 bytes are the 8 of the
    // name and the zero after it.
    users.seekp(65534 * 1024);
    users.write("Last One", 9);
  }
  ok({"index", "insert", "users", "Last One", "65535"});

  // With -n the files of that node are checked too, which adds the lines for SYSDAT2.DAT and
  // NODE.DAT.
  const ProgramResult r = bbsdata({"-n", "node", "check"});
  EXPECT_EQ(r.status, 1) << r.errors;
  const std::string idx = mwork("USERS.IDX"), aliases = mwork("ALIAS.IDX");
  const std::string defaults = " (mend: bbsdata check --repair, which writes its default record)";
  const std::string last = " (not mended by bbsdata: user numbers end at 65534, and no command shortens USERS.DAT)";
  // The 32768 records are one more than a signed 16-bit count can hold, which would read as
  // -32768. User 65535 is told twice, for the record and for the index slot, and neither can be
  // mended by a command.
  std::vector<std::string> expected = {
      idx + ": the name \"John Smith\" of user 1 is stored 2 times, in slots " + std::to_string(name) + ", " +
          std::to_string(name + 1) + rebuild("users"),
      aliases + ": the alias \"Smitty\" of user 1 is stored 2 times, in slots " + std::to_string(alias) + ", " +
          std::to_string(alias + 1) + rebuild("alias"),
      bbs + kNativeSeparator + "SYSDAT1.DAT: 0 bytes hold no whole 4096-byte record" + defaults,
      std::string("node") + kNativeSeparator + "SYSDAT2.DAT: 0 bytes hold no whole 256-byte record" + defaults,
      std::string("node") + kNativeSeparator + "NODE.DAT: 100 bytes hold no whole 4096-byte record" + defaults,
      mwork("MCONF.DAT") + ": 32768 records, more conferences than conferenceCount holds (-32768) (not mended by "
                           "bbsdata: a BBS holds at most 32767 conferences)",
      "user 65535: user number 65535, which every lookup reads as no user" + last,
      idx + " slot " + std::to_string(homeSlot("Last One")) + " \"Last One\": user number 65535, which every lookup "
          "reads as no user" + last,
  };
  std::vector<std::string> lines = faultLines(r.output);
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected) << r.output;
}

// A check's output with the counts of slots a rebuild wrote taken out: they follow
// from where the names lie.
std::string withoutSlotCounts(const std::string& output) {
  // For example, "2 names, 17 slots written" becomes "2 names, N slots written"; the counts of
  // names are still compared.
  return std::regex_replace(output, std::regex("[0-9]+ slots written"), "N slots written");
}

TEST_F(BbsdataTest, CheckCreatesNothingAndReportsAMissingDataFileThatRepairMakes) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty"});
  // The state to come back to. The three files removed next were still as init made them, so a
  // repair that makes them as init does can restore every byte.
  const auto whole = snapshot(dir.path());
  for (const char* name : {"FAREA.DAT", "USERS.SPF", "NETWORK.DAT"}) std::filesystem::remove(mwork(name));
  const auto before = snapshot(dir.path());
  const ProgramResult r = bbsdata({"check"});
  EXPECT_EQ(r.status, 1) << r.errors;
  const std::string missing = ": missing (mend: bbsdata check --repair, which makes it as init does)\n";
  // The lines are compared in the order check prints them. Three files of ten are missing, so 7
  // are counted.
  EXPECT_EQ(r.output, mwork("NETWORK.DAT") + missing + mwork("FAREA.DAT") + missing + mwork("USERS.SPF") + missing +
                          "checked 7 files, 1 users, 131042 index slots, 0 rings: 3 faults\n");
  EXPECT_EQ(snapshot(dir.path()), before);

  // Repair says what it made and counts again: 10 files, and status 0 because nothing is left.
  const ProgramResult repaired = bbsdata({"check", "--repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.errors;
  EXPECT_EQ(repaired.output, "created " + mwork("NETWORK.DAT") + "\ncreated " + mwork("FAREA.DAT") + "\ncreated " +
                                 mwork("USERS.SPF") +
                                 "\nchecked 10 files, 1 users, 131042 index slots, 0 rings: 3 faults, 3 mended, 0 left\n");
  EXPECT_EQ(snapshot(dir.path()), whole);
  // A second repair finds nothing to do and prints the summary of a sound BBS, without counts of
  // mended faults.
  EXPECT_EQ(ok({"check", "--repair"}), "checked 10 files, 1 users, 131042 index slots, 0 rings: 0 faults\n");
}

// Of the nine faults repair can mend six: the five of the indexes and the ring. The three left
// need a decision by a person, such as which user gives up a name, so the status stays 1.
TEST_F(BbsdataTest, CheckRepairRebuildsTheIndexesEmptiesAStrayRingAndNamesWhatIsLeft) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty"});
  ok({"users", "add", "Anne Smith"});
  makeFaults();
  // The ring file before the repair, as the model for what it must hold afterwards.
  const std::string ring = readFile(mwork("WHOSON.DAT"));

  const ProgramResult r = bbsdata({"check", "--repair"});
  EXPECT_EQ(r.status, 1) << r.errors;
  // The faults that stay, in the order of the report. They are the same lines that check prints,
  // with the command that would mend each.
  const std::string left =
      mwork("NETWORK.DAT") + ": 261 bytes is not a whole number of 256-byte records (not mended by bbsdata: with the "
                             "nodes stopped, cut it to its 256 bytes of whole records)\n"
                             "user 4: name \"JOHN SMITH\" is held by user 1 too (mend: bbsdata users set 4 --name NEW)\n"
                             "user 4: alias \"Smitty\" is held by user 1 too (mend: bbsdata users set 4 --alias NEW)\n";
  // Of five users four names are entered: JOHN SMITH of user 4 is left out because user 1 has the
  // name already. The same happens with his alias, so one alias is entered.
  EXPECT_EQ(withoutSlotCounts(r.output),
            "name \"JOHN SMITH\" of user 4 is held by user 1: not entered\n" + mwork("USERS.IDX") +
                " rebuilt: 4 names, N slots written, 1 left out\n"
                "alias \"Smitty\" of user 4 is held by user 1: not entered\n" +
                mwork("ALIAS.IDX") + " rebuilt: 1 aliases, N slots written, 1 left out\n" + mwork("WHOSON.DAT") +
                " record 2: ring emptied, 0 bytes dropped\n" + left +
                "checked 10 files, 5 users, 131042 index slots, 2 rings: 9 faults, 6 mended, 3 left\n");
  // Far Away and Hidden had records that no lookup reached; after the rebuild both are found, and
  // the two entries without a user are gone.
  EXPECT_EQ(ok({"users", "find", "Far Away"}), "5\n");
  EXPECT_EQ(ok({"users", "find", "hidden"}), "3\n");
  EXPECT_EQ(bbsdata({"index", "lookup", "users", "Ghost"}).status, 1);
  EXPECT_EQ(bbsdata({"index", "lookup", "alias", "Phantom"}).status, 1);
  // The ring's indices and reserved bytes are zero, its other bytes as they were.
  std::string emptied = ring;
  // Record 2 begins at byte 4096, and its bytes 1089 and 1090 held the head of 1024. They are the
  // one difference to expect, since makeFaults left the other bytes at zero.
  emptied[4096 + 1089] = emptied[4096 + 1090] = 0;
  EXPECT_EQ(readFile(mwork("WHOSON.DAT")), emptied);

  // What is left is left alone, and said again.
  const auto repaired = snapshot(dir.path());
  // Repair on what it cannot mend must change nothing: no index is written again, and the counts
  // say 0 mended.
  const ProgramResult again = bbsdata({"check", "--repair"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.output, left + "checked 10 files, 5 users, 131042 index slots, 2 rings: 3 faults, 0 mended, 3 left\n");
  EXPECT_EQ(snapshot(dir.path()), repaired);

  // Mended as the lines say, nothing is left.
  ok({"users", "set", "4", "--name", "John Smith Jr", "--alias", "Smitty Jr"});
  // 256 bytes are one whole record, the cut that the report asks for.
  writeFile(mwork("NETWORK.DAT"), std::string(256, '\0'));
  EXPECT_EQ(ok({"check", "--repair"}), "checked 10 files, 5 users, 131042 index slots, 2 rings: 0 faults\n");
}

TEST_F(BbsdataTest, CheckRepairMakesAMissingIndexFromTheUsersAndWritesDefaultRecords) {
  // SYSDAT2.DAT's default record keeps the node directory from the root.
  const std::string node = std::filesystem::weakly_canonical(dir.path()).string() + kNativeSeparator + "node";
  if (node.size() > 79) GTEST_SKIP() << "the temporary directory is too long for the directory field of SYSDAT2.DAT";
  // init and two users, in the directory given. Calling it for both BBSes makes them the same, so
  // that they can be compared file by file after the repair.
  const auto makeBbs = [&](const std::string& at) {
    ok({"-m", at, "init"});
    ok({"-m", at, "users", "add", "John Smith", "--alias", "Smitty"});
    ok({"-m", at, "users", "add", "Anne Smith"});
  };
  // A BBS made as this one is, with a node added to it, to compare with.
  const std::string fresh = dir / "fresh";
  makeBbs(fresh);
  // The node add gives fresh the node 1 that the repair below must arrive at by itself in the
  // other BBS.
  ok({"-m", fresh, "-n", dir / "fresh/node", "node", "add"});
  makeBbs(bbs);

  std::filesystem::remove(mwork("ALIAS.IDX"));
  writeFile(bbs + "/SYSDAT1.DAT", "");
  testing::makeDirectoryForAll(dir / "node");
  writeFile(dir / "node/NODE.DAT", std::string(100, 'x'));
  writeFile(dir / "node/SYSDAT2.DAT", "");
  WhosOnRecord stray;
  // Filled with a byte that is not zero, so that the comparison at the end can tell bytes that
  // were cleared from bytes that were left alone.
  std::memset(&stray, 0x5A, sizeof stray);
  stray.ringHead.set(1030);  // as 6 past a tail of 1020 was meant: 10 bytes pending
  stray.ringTail.set(1020);
  writeFile(mwork("WHOSON.DAT"), testing::recordBytes(std::vector<WhosOnRecord>{stray}));

  const auto before = snapshot(dir.path());
  const ProgramResult found = bbsdata({"-n", "node", "check"});
  EXPECT_EQ(found.status, 1);
  const std::string defaults = " (mend: bbsdata check --repair, which writes its default record)\n";
  const std::string nodeDir = std::string("node") + kNativeSeparator;
  // The ten files of the BBS less the missing ALIAS.IDX and with the two of the node make 11. With
  // one index missing no slots are counted, not even those of USERS.IDX.
  EXPECT_EQ(found.output,
            bbs + kNativeSeparator + "SYSDAT1.DAT: 0 bytes hold no whole 4096-byte record" + defaults + mwork("ALIAS.IDX") +
                ": missing (mend: bbsdata check --repair, which makes it as init does)\n" + nodeDir +
                "SYSDAT2.DAT: 0 bytes hold no whole 256-byte record" + defaults + nodeDir +
                "NODE.DAT: 100 bytes hold no whole 4096-byte record" + defaults + mwork("WHOSON.DAT") +
                " record 1: ring head 1030, tail 1020 outside 0 to 1023 (mend: bbsdata check --repair, which empties "
                "the ring)\nchecked 11 files, 2 users, 0 index slots, 1 rings: 5 faults\n");
  EXPECT_EQ(snapshot(dir.path()), before);

  const ProgramResult r = bbsdata({"-n", "node", "check", "--repair"});
  EXPECT_EQ(r.status, 0) << r.errors;
  // The order matters: SYSDAT1.DAT gets its record before NODE.DAT, whose number is taken from the
  // count there, so the node becomes 1. USERS.IDX was sound, and its rebuild writes 0 slots; the
  // new ALIAS.IDX gets 1.
  EXPECT_EQ(r.output, "created " + mwork("ALIAS.IDX") + "\n" + bbs + kNativeSeparator +
                          "SYSDAT1.DAT: default record written\n" + mwork("USERS.IDX") +
                          " rebuilt: 2 names, 0 slots written\n" + mwork("ALIAS.IDX") +
                          " rebuilt: 1 aliases, 1 slots written\n" + mwork("WHOSON.DAT") +
                          " record 1: ring emptied, 10 bytes dropped\n" + nodeDir +
                          "NODE.DAT: default record written, node 1\n" + nodeDir +
                          "SYSDAT2.DAT: default record written\n"
                          "checked 12 files, 2 users, 131042 index slots, 1 rings: 5 faults, 5 mended, 0 left\n");
  // The files as init, users add and node add make them.
  for (const char* name : {"SYSDAT1.DAT", "MWORK/USERS.IDX", "MWORK/ALIAS.IDX", "MWORK/USERS.DAT"})
    EXPECT_EQ(readFile(dir / ("bbs/" + std::string(name))), readFile(dir / ("fresh/" + std::string(name)))) << name;
  EXPECT_EQ(readFile(dir / "node/NODE.DAT"), readFile(dir / "fresh/node/NODE.DAT"));
  // This file cannot be compared with the one in fresh, which holds another directory, so its
  // bytes are built here: the path of this node and a backslash at the start.
  EXPECT_EQ(readFile(dir / "node/SYSDAT2.DAT"), testing::ExpectedBytes(256).text(0, node + "\\").bytes);
  // The expected ring: head, tail and the reserved bytes are zero, and all else still has the 5A
  // it was filled with.
  WhosOnRecord emptied = stray;
  emptied.ringHead.set(0);
  emptied.ringTail.set(0);
  std::memset(emptied.reserved, 0, sizeof emptied.reserved);
  EXPECT_EQ(readFile(mwork("WHOSON.DAT")), testing::recordBytes(std::vector<WhosOnRecord>{emptied}));
  // The alias is found again, through an index that was made from USERS.DAT alone.
  EXPECT_EQ(ok({"users", "find", "smitty"}), "1\n");
}

}  // namespace
}  // namespace korva
