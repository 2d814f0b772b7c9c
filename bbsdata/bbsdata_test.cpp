// bbsdata end to end: the real binary on temporary BBS directories.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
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

ProgramResult run(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::runProgram(argv, cwd);
}

// Every file under a directory with its bytes, to show that a command changed nothing.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().string()] = readFile(entry.path().string());
  return files;
}

UserRecord named(const std::string& name, const std::string& alias = "") {
  testing::UserFields fields;
  fields.name = name;
  fields.alias = alias;
  return testing::makeUserRecord(fields);
}

class BbsdataTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string bbs = dir / "bbs";

  // bbsdata -m bbs ARGS..., run in the temporary directory.
  ProgramResult bbsdata(std::vector<std::string> args) {
    args.insert(args.begin(), {"-m", bbs});
    return run(BBSDATA_BINARY, args, dir.path());
  }
  // Runs a command that must succeed and gives its output.
  std::string ok(const std::vector<std::string>& args) {
    const ProgramResult r = bbsdata(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.errors;
    EXPECT_EQ(r.errors, "") << args[0];
    return r.output;
  }
  void init() { ok({"init"}); }
  std::string mwork(const std::string& name) const { return dir / ("bbs/MWORK/" + name); }
  UserRecord userRecord(int u) const {
    UserRecord record;
    const std::string bytes = readFile(mwork("USERS.DAT")).substr(static_cast<std::size_t>(u - 1) * 1024, 1024);
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
  }
};

TEST_F(BbsdataTest, InitMakesTheBbsAndNeverTouchesAFileThatIsThere) {
  const std::string made = ok({"init"});
  for (const char* name : {"MWORK", "SYSDAT1.DAT", "MWORK/USERS.DAT", "MWORK/USERS.IDX", "MWORK/ALIAS.IDX"})
    EXPECT_NE(made.find("created " + (dir / ("bbs/" + std::string(name))) + "\n"), std::string::npos) << name;
  EXPECT_EQ(readFile(bbs + "/SYSDAT1.DAT").substr(81, 12), std::string("Unnamed BBS\0", 12));
  EXPECT_EQ(testing::fileSize(bbs + "/SYSDAT1.DAT"), 4096);
  for (const char* index : {"USERS.IDX", "ALIAS.IDX"})
    EXPECT_EQ(readFile(mwork(index)), std::string(4258865, '\0')) << index;
  for (const char* name : {"USERS.DAT", "USERS.SPM", "USERS.SPF", "MCONF.DAT", "FAREA.DAT", "NETWORK.DAT", "WHOSON.DAT"})
    EXPECT_EQ(testing::fileSize(mwork(name)), 0) << name;

  ok({"users", "add", "Sysop"});
  writeFile(mwork("MCONF.DAT"), "not whole");
  std::filesystem::remove(mwork("FAREA.DAT"));
  const auto before = snapshot(bbs);
  EXPECT_EQ(ok({"init"}), "created " + mwork("FAREA.DAT") + "\n");
  auto after = snapshot(bbs);
  after.erase(mwork("FAREA.DAT"));
  EXPECT_EQ(after, before);
}

TEST_F(BbsdataTest, InitNodeAddAndUsersAddThenKorvaGiveTheListing) {
  init();
  // Relative node directories: SYSDAT2.DAT keeps its directory in a field of 80 characters.
  for (const char* node : {"node1", "node2"}) testing::makeDirectory(dir / node);
  EXPECT_EQ(ok({"-n", "node1", "node", "add"}), "1\n");
  EXPECT_EQ(ok({"--node=node2", "node", "add"}), "2\n");
  EXPECT_EQ(testing::fileSize(dir / "node2/NODE.DAT"), 4096);
  EXPECT_EQ(readFile(dir / "node2/NODE.DAT").substr(159, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(readFile(dir / "node2/SYSDAT2.DAT").substr(0, 7), std::string("node2\\\0", 7));
  const auto before = snapshot(dir.path());
  const ProgramResult again = bbsdata({"-n", "node1", "node", "add"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.errors, std::string("bbsdata: node1") + kNativeSeparator + "NODE.DAT already exists\n");
  EXPECT_EQ(snapshot(dir.path()), before);
  const std::string deep = dir / std::string(80, 'n');
  const ProgramResult tooLong = bbsdata({"-n", deep, "node", "add"});
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_EQ(tooLong.errors, "bbsdata: -n: \"" + deep + "\" is longer than the 79 characters SYSDAT2.DAT can hold\n");
  EXPECT_EQ(snapshot(dir.path()), before);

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
  EXPECT_EQ(ok({"users", "add", "Åke Ångström", "--city=Malmö", "--country", "Sverige", "--security", "-32768"}),
            "2\n");
  EXPECT_EQ(ok({"users", "add", "Anne Smith", "--alias", "Annie", "--security", "32767"}), "3\n");

  // The same users written straight into a BBS of their own give the expected listing.
  const std::string reference = dir / "reference";
  testing::makeDirectory(reference);
  testing::makeBbs(reference, users);
  EXPECT_EQ(readFile(mwork("USERS.DAT")), readFile(reference + "/MWORK/USERS.DAT"));
  for (const std::string& where : {bbs, reference}) {
    const std::string cwd = where + "-run";
    testing::makeDirectory(cwd);
    EXPECT_EQ(run(KORVA_BINARY, {where}, cwd).status, 0);
  }
  EXPECT_EQ(readFile(bbs + "-run/USER.LST"), readFile(reference + "-run/USER.LST"));
  EXPECT_NE(readFile(bbs + "-run/USER.LST").find("Name:     \x8Fke \x8Fngstr\x94m"), std::string::npos);
  EXPECT_EQ(ok({"users", "find", "smitty"}), "1\n");
  EXPECT_EQ(bbsdata({"users", "find", "ÅKE ÅNGSTRÖM"}).status, 1);  // a to z only are folded
}

TEST_F(BbsdataTest, ExportsDecodeTheCodePageAndAddGivesBackTheSameBytes) {
  init();
  ok({"users", "add", "Zoë Müller", "--alias", "Señor, \"Z\"", "--city", "Malmö"});
  ok({"users", "add", "Åke Ångström", "--phone", "½ π ≥ ═"});
  const UserRecord zoe = userRecord(1), ake = userRecord(2);
  EXPECT_EQ(zoe.name.view(), "Zo\x89 M\x81ller");
  EXPECT_EQ(zoe.alias.view(), "Se\xA4or, \"Z\"");
  EXPECT_EQ(ake.phone.view(), "\xAB \xE3 \xF2 \xCD");

  EXPECT_EQ(ok({"users", "list", "--format", "csv"}),
            "number,name,alias,address1,address2,city,state,country,zip,phone,security,tally,flags\r\n"
            "1,Zoë Müller,\"Señor, \"\"Z\"\"\",,,Malmö,,,,,0,0,0\r\n"
            "2,Åke Ångström,,,,,,,,½ π ≥ ═,0,0,0\r\n");
  EXPECT_EQ(ok({"users", "list", "--format=json"}),
            "[\n"
            "  {\"number\": 1, \"name\": \"Zoë Müller\", \"alias\": \"Señor, \\\"Z\\\"\", \"address1\": \"\", "
            "\"address2\": \"\", \"city\": \"Malmö\", \"state\": \"\", \"country\": \"\", \"zip\": \"\", \"phone\": \"\", "
            "\"security\": 0, \"tally\": 0, \"flags\": 0},\n"
            "  {\"number\": 2, \"name\": \"Åke Ångström\", \"alias\": \"\", \"address1\": \"\", \"address2\": \"\", "
            "\"city\": \"\", \"state\": \"\", \"country\": \"\", \"zip\": \"\", \"phone\": \"½ π ≥ ═\", \"security\": 0, "
            "\"tally\": 0, \"flags\": 0}\n"
            "]\n");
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
  const std::string lst = ok({"users", "list", "--format", "lst"});
  EXPECT_EQ(lst.substr(0, 64), "Record of user number: 1  Security level:    0\r\nName:     Zo\x89 M\x81");
  EXPECT_EQ(lst.size(), 2u * (48 + 73 + 73 + 53 + 53 + 81 + 61 + 43 + 72));

  // What list and show print goes back in through users add as the same bytes.
  ok({"users", "add", "Åke Ångström 2", "--phone", "½ π ≥ ═", "--alias", "Señor, \"Z\" 2"});
  EXPECT_EQ(userRecord(3).phone.view(), ake.phone.view());
  EXPECT_EQ(userRecord(3).alias.view(), std::string(zoe.alias.view()) + " 2");
}

TEST_F(BbsdataTest, EveryRefusalSaysWhyWithStatus2AndTouchesNothing) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty"});
  ok({"users", "add", "Anne Smith"});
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
      {{"users", "add", "Bob", "--colour", "red"}, "users add: unknown option --colour", 2},
      {{"users", "add"}, "usage: bbsdata users add NAME [OPTION...]", 2},
      {{"users", "set", "2", "--name", "JOHN SMITH"}, "name \"JOHN SMITH\" is already held by user 1", 2},
      {{"users", "set", "2", "--name", ""}, "--name: a user needs a name", 2},
      {{"users", "set", "0", "--city", "X"}, "NUMBER: \"0\" is outside 1 to 65535", 2},
      {{"users", "set", "3", "--city", "X"}, "no user 3", 1},
      {{"users", "show", "Nobody"}, "no user Nobody", 1},
      {{"users", "find", "Nobody"}, "no user Nobody", 1},
      {{"users", "frobnicate"}, "unknown command users frobnicate", 2},
      {{"users"}, "the users commands are list, show, add, set, find (see bbsdata users --help)", 2},
      {{"rebuild"}, "unknown command rebuild", 2},
      {{"--colour"}, "unknown option --colour", 2},
      {{"index", "lookup", "names", "x"}, "\"names\" is not an index: users or alias", 2},
      {{"index", "insert", "users", "x", "65536"}, "NUMBER: \"65536\" is outside 0 to 65535", 2},
      {{"index", "insert", "users", "", "1"}, "NAME: the empty name cannot be stored", 2},
      {{"index", "lookup", "users", "Nobody"}, "\"Nobody\" is not in", 1},
      {{"tally", "adjust", "John Smith", "1", "-40000"}, "DELTA: \"-40000\" is outside -32768 to 32767", 2},
      {{"tally", "show", "John Smith", "1"}, "CONF: 1 is not a conference of MCONF.DAT (1 to 0)", 2},
      {{"tally", "event", "John Smith", "Nobody", "1"}, "no user Nobody", 1},
      {{"ring", "put", "1", "256"}, "BYTE: \"256\" is outside 0 to 255", 2},
      {{"ring", "get", "0"}, "RECORD: \"0\" is outside 1 to 32767", 2},
      {{"ring", "put-string", "1", "€"}, "TEXT: \"€\" is not in the DOS code page", 2},
      {{"headers", "find", "x", "1"}, "CONF: \"x\" is not a number", 2},
      {{"headers", "find", "7", "1"}, "conference 7 has no header file", 1},
      {{"headers", "match", "1", "4294967296", "1"}, "VALUE: \"4294967296\" is outside 0 to 4294967295", 2},
      {{"-m", dir / "nowhere", "users", "list"}, "SYSDAT1.DAT does not exist in the " + (dir / "nowhere") + kNativeSeparator, 2},
  };
  const auto before = snapshot(dir.path());
  for (const Case& c : cases) {
    const ProgramResult r = bbsdata(c.args);
    EXPECT_EQ(r.status, c.status) << c.error;
    EXPECT_EQ(r.errors.rfind("bbsdata: " + c.error, 0), 0u) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    EXPECT_EQ(r.output, "") << c.error;
  }
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST_F(BbsdataTest, UsersSetChangesTheRecordAndRenamesInItsIndex) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty", "--city", "Springfield"});
  ok({"users", "add", "Anne Smith", "--alias", "Annie"});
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
  EXPECT_EQ(ok({"check"}).find("0 faults"), ok({"check"}).size() - 9);
}

TEST_F(BbsdataTest, IndexCommandsPrintTheSlot) {
  init();
  EXPECT_EQ(ok({"index", "insert", "alias", "abc", "7"}), "17939\n");
  EXPECT_EQ(ok({"index", "lookup", "alias", "ABC"}), "17939\n");
  EXPECT_EQ(ok({"index", "insert", "alias", "aBc", "8"}), "17940\n");  // no look first: a second entry
  EXPECT_EQ(ok({"index", "rename", "alias", "abc", "xyz"}), std::to_string(homeSlot("xyz")) + "\n");
  EXPECT_EQ(ok({"index", "lookup", "alias", "abc"}), "17939\n");  // the second entry, moved back
  EXPECT_EQ(bbsdata({"index", "rename", "alias", "nobody", "x"}).status, 1);
  EXPECT_EQ(bbsdata({"index", "lookup", "users", "abc"}).status, 1);
  // A name another user holds is refused, and nothing changes.
  const std::string before = readFile(mwork("ALIAS.IDX"));
  const ProgramResult taken = bbsdata({"index", "rename", "alias", "xyz", "ABC"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.errors, "bbsdata: \"xyz\" is not in " + upperCased(mwork("ALIAS.IDX")) +
                              ", or \"ABC\" belongs to another user\n");
  EXPECT_EQ(readFile(mwork("ALIAS.IDX")), before);
  // The first insert into an empty index file makes the whole table.
  writeFile(mwork("USERS.IDX"), "");
  EXPECT_EQ(ok({"index", "insert", "users", "abc", "7"}), "17939\n");
  EXPECT_EQ(testing::fileSize(mwork("USERS.IDX")), 4258865);
}

TEST_F(BbsdataTest, TallyCommandsCountAndShow) {
  init();
  writeFile(mwork("MCONF.DAT"), std::string(2 * 1024, '\0'));  // two conferences
  ok({"users", "add", "Alice"});
  ok({"users", "add", "Bob", "--alias", "B"});
  ok({"tally", "event", "Alice", "Bob", "2"});
  ok({"tally", "event", "alice", "b", "2"});
  EXPECT_EQ(ok({"tally", "show", "Bob", "2"}), "2\n");
  EXPECT_EQ(ok({"tally", "show", "Bob", "1"}), "0\n");
  EXPECT_EQ(userRecord(1).tally.get(), 2u);
  EXPECT_EQ(ok({"users", "show", "Alice"}).find("tally: 2\n") != std::string::npos, true);
  ok({"tally", "adjust", "Bob", "2", "-5"});
  EXPECT_EQ(ok({"tally", "show", "Bob", "2"}), "0\n");
  ok({"tally", "adjust-all", "1", "30000"});
  EXPECT_EQ(ok({"tally", "show", "Alice", "1"}), "30000\n");
  EXPECT_EQ(ok({"tally", "show", "Bob", "1"}), "30000\n");
  ok({"tally", "adjust-all", "1", "30000"});  // the counters saturate
  EXPECT_EQ(ok({"tally", "show", "Bob", "1"}), "32767\n");
  // An event in a conference MCONF.DAT does not have still counts the first user's tally.
  ok({"tally", "event", "Alice", "Bob", "9"});
  EXPECT_EQ(userRecord(1).tally.get(), 3u);
  EXPECT_EQ(testing::fileSize(mwork("USERS.SPM")), 4 * 13);
  EXPECT_EQ(bbsdata({"tally", "adjust", "Bob", "3", "1"}).status, 2);
}

TEST_F(BbsdataTest, HeaderSearchesPrintTheRecord) {
  init();
  std::vector<MessageHeader> headers(3);
  std::memset(headers.data(), 0, headers.size() * sizeof(MessageHeader));
  for (int i = 0; i < 3; ++i) {
    headers[i].messageNumber.set(10 * (i + 1));
    headers[i].matchValue.set(i == 2 ? 4000000000u : 5u);
  }
  writeFile(mwork("M0007.HDR"), testing::recordBytes(headers));
  EXPECT_EQ(ok({"headers", "find", "7", "20"}), "2\n");
  EXPECT_EQ(bbsdata({"headers", "find", "7", "25"}).status, 1);
  EXPECT_EQ(ok({"headers", "from", "7", "25"}), "3\n");
  EXPECT_EQ(bbsdata({"headers", "from", "7", "31"}).status, 1);
  EXPECT_EQ(ok({"headers", "match", "7", "4000000000", "5"}), "3\n");
  EXPECT_EQ(ok({"headers", "match", "7", "5", "-2147483648"}), "1\n");
  EXPECT_FALSE(testing::pathExists(mwork("M0008.HDR")));
  EXPECT_EQ(bbsdata({"headers", "find", "8", "10"}).status, 1);
  EXPECT_FALSE(testing::pathExists(mwork("M0008.HDR")));  // a search creates no header file
}

TEST_F(BbsdataTest, RingCommandsPassBytesThrough) {
  init();
  EXPECT_EQ(bbsdata({"ring", "pending", "3"}).output, "0\n");
  EXPECT_EQ(ok({"ring", "put-string", "3", "héllo"}), "5\n");
  EXPECT_EQ(ok({"ring", "pending", "3"}), "1\n");
  EXPECT_EQ(ok({"ring", "get", "3"}), "104\n");
  ok({"ring", "put", "3", "255"});
  EXPECT_EQ(ok({"ring", "drain", "3"}), "\x82llo\xFF");
  const ProgramResult empty = bbsdata({"ring", "get", "3"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(ok({"ring", "drain", "3"}), "");
  EXPECT_EQ(testing::fileSize(mwork("WHOSON.DAT")), 3 * 4096);

  const ProgramResult full = bbsdata({"ring", "put-string", "1", std::string(1100, 'x')});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.output, "1023\n");
  EXPECT_EQ(full.errors, "bbsdata: the ring of record 1 is full: 1023 of 1100 bytes stored\n");
  EXPECT_EQ(ok({"ring", "drain", "1"}), std::string(1023, 'x'));
}

TEST_F(BbsdataTest, CopyKeepsTheDateAndSaysWhenItDidNotFinish) {
  writeFile(dir / "source", std::string(70000, 's'));
  testing::setFileTimeOf(dir / "source", FileTime{1000000000, 0});
  const ProgramResult r = run(BBSDATA_BINARY, {"copy", "source", "copy"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(readFile(dir / "copy"), readFile(dir / "source"));
  EXPECT_EQ(testing::fileTimeOf(dir / "copy"), (FileTime{1000000000, 0}));
  const ProgramResult missing = run(BBSDATA_BINARY, {"copy", "nothing", "copy"}, dir.path());
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.errors,
            "bbsdata: nothing cannot be read (missing, held by another process, or not a file): copy is untouched\n");
  EXPECT_EQ(readFile(dir / "copy"), readFile(dir / "source"));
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
  ASSERT_EQ(other.open(mwork("USERS.DAT"), "r+b", kDenyNone), "ok");
  ASSERT_TRUE(other.takeUpdateLock());
  const std::string errors = dir / "errors";
  ProgramResult r;
  std::thread adding([&] {
    r = testing::runProgram({"/bin/sh", "-c", "exec \"$0\" -m \"$1\" users add \"Ann Able\" 2>\"$2\"",
                             BBSDATA_BINARY, bbs, errors},
                            dir.path());
  });
  // The other node lets go once the command has said that it waits.
  for (int i = 0; i < 3000 && (!testing::pathExists(errors) || readFile(errors).empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  other.close();
  adding.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "1\n");
  EXPECT_EQ(readFile(errors), "bbsdata: waiting for the update lock of " + upperCased(mwork("USERS.DAT")) +
                                  ", held by another process\n");
}
#endif

TEST_F(BbsdataTest, HelpAndVersion) {
  const ProgramResult all = bbsdata({"--help"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.output.rfind("Usage: bbsdata [-m DIR] [-n DIR] COMMAND [ARG...]\n", 0), 0u);
  for (const char* command : {"init", "node add", "users list", "index rebuild", "tally adjust-all", "headers match",
                              "ring drain", "copy SRC DST", "check"})
    EXPECT_NE(all.output.find(std::string("\n  ") + command), std::string::npos) << command;
  const ProgramResult users = bbsdata({"users", "--help"});
  EXPECT_EQ(users.status, 0);
  EXPECT_NE(users.output.find("  users set NUMBER"), std::string::npos);
  EXPECT_EQ(users.output.find("index rebuild"), std::string::npos);
  const ProgramResult add = bbsdata({"users", "add", "--help"});
  EXPECT_EQ(add.status, 0);
  EXPECT_EQ(add.output.rfind("Usage: bbsdata [-m DIR] [-n DIR] users add NAME [OPTION...]\n", 0), 0u);
  EXPECT_NE(add.output.find("--phone T"), std::string::npos);
  EXPECT_EQ(bbsdata({"--version"}).output, std::string("bbsdata ") + KORVA_VERSION + "\n");
  EXPECT_FALSE(testing::pathExists(bbs));
}

// The fault lines of a check, without its last line.
std::vector<std::string> faultLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(output.substr(start, end - start));
  if (!lines.empty()) lines.pop_back();
  return lines;
}

TEST_F(BbsdataTest, CheckFindsEachKindOfFault) {
  init();
  ok({"users", "add", "John Smith", "--alias", "Smitty"});
  ok({"users", "add", "Anne Smith"});
  EXPECT_EQ(ok({"check"}), "checked 10 files, 2 users, 131042 index slots, 0 rings: 0 faults\n");

  writeFile(mwork("NETWORK.DAT"), std::string(261, '\0'));
  ok({"index", "insert", "users", "Ghost", "0"});
  ok({"index", "insert", "alias", "Phantom", "3"});
  ok({"index", "insert", "users", "Wrong", "1"});
  std::string users = readFile(mwork("USERS.DAT"));
  users += testing::recordBytes(std::vector<UserRecord>{named("Hidden"), named("JOHN SMITH", "Smitty"), named("Far Away")});
  writeFile(mwork("USERS.DAT"), users);
  // Stored, but one slot past its home slot, which is empty: no lookup reaches it.
  std::string index = readFile(mwork("USERS.IDX"));
  IndexSlot far;
  std::memset(&far, 0, sizeof far);
  far.name.set("Far Away");
  far.userNumber.set(5);
  index.replace(static_cast<std::size_t>(homeSlot("Far Away")) * sizeof far, sizeof far,
                std::string(reinterpret_cast<const char*>(&far), sizeof far));
  writeFile(mwork("USERS.IDX"), index);
  std::vector<WhosOnRecord> rings(2);
  std::memset(rings.data(), 0, rings.size() * sizeof(WhosOnRecord));
  rings[1].ringHead.set(1024);
  writeFile(mwork("WHOSON.DAT"), testing::recordBytes(rings));

  const ProgramResult r = bbsdata({"check"});
  EXPECT_EQ(r.status, 1) << r.errors;
  const std::string idx = upperCased(mwork("USERS.IDX")), aliases = upperCased(mwork("ALIAS.IDX"));
  const std::vector<std::string> expected = {
      mwork("NETWORK.DAT") + ": 261 bytes is not a whole number of 256-byte records",
      idx + " slot " + std::to_string(homeSlot("Ghost")) + " \"Ghost\": user number 0 is not a user (USERS.DAT holds 5)",
      idx + " slot " + std::to_string(homeSlot("Wrong")) + " \"Wrong\": not the name of user 1 (\"John Smith\")",
      aliases + " slot " + std::to_string(homeSlot("Phantom")) + " \"Phantom\": not the alias of user 3 (\"\")",
      "user 3: " + idx + " does not find the name \"Hidden\"",
      "user 5: " + idx + " does not find the name \"Far Away\"",
      "user 4: name \"JOHN SMITH\" is held by user 1 too",
      "user 4: alias \"Smitty\" is held by user 1 too",
      upperCased(mwork("WHOSON.DAT")) + " record 2: ring head 1024, tail 0 outside 0 to 1023",
  };
  std::vector<std::string> lines = faultLines(r.output);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(lines, sorted) << r.output;
  EXPECT_NE(r.output.find("checked 10 files, 5 users, 131042 index slots, 2 rings: 9 faults\n"), std::string::npos)
      << r.output;

  ok({"index", "insert", "alias", "Phantom2", "6"});
  EXPECT_NE(bbsdata({"check"}).output.find("\"Phantom2\": user number 6 is not a user (USERS.DAT holds 5)"),
            std::string::npos);
}

}  // namespace
}  // namespace korva
