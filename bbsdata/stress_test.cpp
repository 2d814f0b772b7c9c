// Many processes on one BBS at once for a few seconds, with korva listing beside them.
// Sixteen: bbsdata adding, renaming and finding users, counting events and passing
// text through rings; afterwards nothing is lost, nothing counted twice, and check is
// clean. Twelve more: eight adding and renaming users, two rebuilding the indexes and
// two checking; every check finds nothing, and every user is whole at the end.
// The sixteen once more on two mounts of a network share, as nodes on two machines.
// KORVA_STRESS_SECONDS sets how long the processes run (2 s by default, 10 on the share).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "testing/child_process.hpp"
#include "testing/linux_or_wine.hpp"
#include "testing/network_share.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ProgramResult;

ProgramResult bbsdata(const std::string& bbs, std::vector<std::string> args) {
  args.insert(args.begin(), {BBSDATA_BINARY, "-m", bbs});
  return testing::runProgram(args, std::filesystem::path(bbs).parent_path().string());
}

std::string fixedName(int k) { return "Fixed " + std::to_string(k); }
constexpr int kFixedUsers = 4;

std::string message(int writer, int seq) {
  char text[32];
  std::snprintf(text, sizeof text, "<%d:%06d>", writer, seq);
  return text;
}

// True when the listing is whole blocks of nine lines, each line what it should be.
bool wellFormed(const std::string& listing, int* blocks) {
  static const char* const kStarts[9] = {"Record of user number: ", "Name:     ", "Alias:    ", "Address1: ",
                                         "Address2: ", "City:     ", "Country:  ", "Phone:    ", "\xCD\xCD\xCD"};
  std::size_t start = 0;
  int line = 0;
  for (std::size_t end; (end = listing.find("\r\n", start)) != std::string::npos; start = end + 2, ++line)
    if (listing.compare(start, std::strlen(kStarts[line % 9]), kStarts[line % 9]) != 0) return false;
  *blocks = line / 9;
  return start == listing.size() && line % 9 == 0;
}

// One of the sixteen: args are role, id, BBS, log file, milliseconds to run.
KORVA_CHILD_MAIN(stressWorker) {
  const std::string role = args[0], bbs = args[2], log = args[3];
  const int id = std::stoi(args[1]);
  const auto end = Clock::now() + std::chrono::milliseconds(std::stoi(args[4]));
  std::ostringstream out;
  int errors = 0;
  std::string firstFailure;  // what the first failing run said, for the test's message
  const auto failedWith = [&](const std::string& what) {
    if (errors++ == 0) firstFailure = what;
  };
  const auto failed = [&](const ProgramResult& r) { failedWith("status " + std::to_string(r.status) + ": " + r.errors); };
  if (role == "users") {
    // Adds users and renames every second one; logs "number<TAB>name<TAB>alias" as each ends.
    std::map<int, std::pair<std::string, std::string>> mine;
    int previous = 0;
    for (int i = 0; Clock::now() < end; ++i) {
      const std::string name = "W" + std::to_string(id) + " U" + std::to_string(i);
      const std::string alias = "A" + std::to_string(id) + "-" + std::to_string(i);
      const ProgramResult r = bbsdata(bbs, {"users", "add", name, "--alias", alias});
      if (r.status != 0) {
        failed(r);
        continue;
      }
      const int n = std::stoi(r.output);
      mine[n] = {name, alias};
      if (previous != 0) {
        auto& [oldName, oldAlias] = mine[previous];
        const std::string newName = oldName + " R", newAlias = oldAlias + "R";
        const ProgramResult set =
            bbsdata(bbs, {"users", "set", std::to_string(previous), "--name", newName, "--alias", newAlias});
        if (set.status == 0)
          mine[previous] = {newName, newAlias};
        else
          failed(set);
        previous = 0;
      } else {
        previous = n;
      }
    }
    for (const auto& [n, names] : mine) out << n << "\t" << names.first << "\t" << names.second << "\n";
  } else if (role == "find") {
    while (Clock::now() < end)
      for (int k = 0; k < kFixedUsers; ++k)
        if (const ProgramResult r = bbsdata(bbs, {"users", "find", fixedName(k)}); r.output != std::to_string(k + 1) + "\n")
          failed(r);
  } else if (role == "tally") {
    // Logs "first second" for every event counted.
    for (int i = 0; Clock::now() < end; ++i) {
      const int first = id % kFixedUsers, second = (id + 1 + i) % kFixedUsers;
      if (const ProgramResult r = bbsdata(bbs, {"tally", "event", fixedName(first), fixedName(second), "1"}); r.status == 0)
        out << first << " " << second << "\n";
      else
        failed(r);
    }
  } else if (role == "put") {
    // Puts messages into the ring of record id; a message the ring takes only in part
    // is finished before the next one. Logs the number of messages put.
    int seq = 0;
    for (; Clock::now() < end; ++seq) {
      std::string rest = message(id, seq);
      const auto giveUp = Clock::now() + std::chrono::seconds(20);
      while (!rest.empty() && Clock::now() < giveUp) {
        const ProgramResult r = bbsdata(bbs, {"ring", "put-string", std::to_string(id), rest});
        if (r.status != 0 && r.status != 1) failed(r);
        rest.erase(0, r.output.empty() ? 0 : std::stoul(r.output));
        if (!rest.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!rest.empty()) failedWith("a message the ring did not take in 20 s");
    }
    out << seq << "\n";
  } else if (role == "drain") {
    while (Clock::now() < end) {
      const ProgramResult r = bbsdata(bbs, {"ring", "drain", std::to_string(id)});
      if (r.status != 0) failed(r);
      out << r.output;
    }
  } else if (role == "rebuild") {
    // Rebuilds USERS.IDX (id 0) or ALIAS.IDX (id 1) now and then; logs the number of rebuilds.
    int runs = 0;
    for (; Clock::now() < end; ++runs) {
      if (const ProgramResult r = bbsdata(bbs, {"index", "rebuild", id == 0 ? "users" : "alias"}); r.status != 0)
        failedWith("status " + std::to_string(r.status) + ": " + r.output + r.errors);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    out << runs << "\n";
  } else if (role == "check") {
    // Checks back to back; every check must find nothing. Logs the number of checks.
    int runs = 0;
    for (; Clock::now() < end; ++runs)
      if (const ProgramResult r = bbsdata(bbs, {"check"}); r.status != 0)
        failedWith("status " + std::to_string(r.status) + ": " + r.output + r.errors);
    out << runs << "\n";
  } else if (role == "korva") {
    // Logs the number of listings and of users in the last one.
    const std::string cwd = bbs + "/run" + std::to_string(id);
    testing::makeDirectoryForAll(cwd);
    int runs = 0, blocks = 0;
    for (; Clock::now() < end; ++runs) {
      const ProgramResult r = testing::runProgram({KORVA_BINARY, bbs}, cwd);
      if (r.status != 0)
        failed(r);
      else if (!wellFormed(testing::readFile(cwd + "/USER.LST"), &blocks) || blocks < kFixedUsers)
        failedWith("a listing that is not whole");
    }
    out << runs << " " << blocks << "\n";
  }
  testing::writeFile(log, out.str());
  testing::writeFile(log + ".errors", std::to_string(errors) + " errors, the first " + firstFailure);
  return errors == 0 ? 0 : 1;
}

// A BBS made for a stress run: init, two conferences, and the fixed users.
void makeStressBbs(const std::string& bbs) {
  ASSERT_EQ(bbsdata(bbs, {"init"}).status, 0);
  testing::writeFile(bbs + "/MWORK/MCONF.DAT", std::string(2 * 1024, '\0'));
  for (int k = 0; k < kFixedUsers; ++k) ASSERT_EQ(bbsdata(bbs, {"users", "add", fixedName(k)}).output, std::to_string(k + 1) + "\n");
}

// The non-empty slots of an index file.
int entriesOf(const std::string& path) {
  const std::string bytes = testing::readFile(path);
  int n = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 65) n += bytes[at] != 0;
  return n;
}

// Waits for the children, killing those still running when the bound is over; false then.
bool waitAll(const std::vector<testing::ChildId>& children, std::vector<int>& statuses, std::chrono::seconds bound) {
  const auto end = Clock::now() + bound;
  statuses.clear();
  for (testing::ChildId child : children) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()).count();
    statuses.push_back(testing::waitChild(child, static_cast<int>(std::max<decltype(left)>(left, 0))));
  }
  return Clock::now() <= end;
}

using Worker = std::pair<std::string, int>;  // a role and its id

// KORVA_STRESS_SECONDS, or `seconds` when it is not set, in milliseconds.
int stressMilliseconds(int seconds = 2) {
  const char* set = std::getenv("KORVA_STRESS_SECONDS");
  return 1000 * (set && *set ? std::atoi(set) : seconds);
}

std::string logOf(const testing::TempDir& dir, const Worker& w) { return dir / (w.first + std::to_string(w.second)); }

// Runs the workers at once for `ms` each on the BBS and expects every one to end well.
// The i-th works on the BBS as views[i % views.size()] names it: the same directory
// through several mounts of a network share, as nodes on several machines see it.
void runWorkers(const testing::TempDir& dir, const std::vector<std::string>& views, const std::vector<Worker>& workers,
                int ms) {
  std::vector<testing::ChildId> children;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    const Worker& w = workers[i];
    children.push_back(testing::spawnChild(
        "stressWorker", {w.first, std::to_string(w.second), views[i % views.size()], logOf(dir, w), std::to_string(ms)}));
  }
  std::vector<int> statuses;
  // Under Wine a check or a rebuild that a worker began just before its end takes
  // half a minute and more beside the rest of the suite on a loaded machine.
  ASSERT_TRUE(waitAll(children, statuses, std::chrono::seconds(testing::linuxOrWine(90, 400) + ms / 1000)))
      << "a process did not end";
  for (std::size_t i = 0; i < workers.size(); ++i)
    EXPECT_EQ(statuses[i], 0) << workers[i].first << workers[i].second << ": "
                              << testing::readFile(logOf(dir, workers[i]) + ".errors");
}

// Sixteen processes for `ms` milliseconds on the BBS that `views` name (see
// runWorkers); every total is checked through views[0].
void runSixteenNodes(const std::vector<std::string>& views, int ms) {
  testing::TempDir dir;  // the logs
  const std::string& bbs = views[0];
  ASSERT_NO_FATAL_FAILURE(makeStressBbs(bbs));

  const std::vector<Worker> workers = {
      {"users", 0}, {"users", 1}, {"users", 2}, {"users", 3}, {"find", 0},  {"tally", 0}, {"tally", 1}, {"tally", 2},
      {"put", 1},   {"put", 2},   {"put", 3},   {"drain", 1}, {"drain", 2}, {"drain", 3}, {"korva", 0}, {"korva", 1},
  };
  ASSERT_NO_FATAL_FAILURE(runWorkers(dir, views, workers, ms));

  // Every user under the name it ended with, with its number, and the index agrees.
  std::map<int, std::pair<std::string, std::string>> users;
  for (int id = 0; id < 4; ++id) {
    std::istringstream in(testing::readFile(logOf(dir, {"users", id})));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string number, name, alias;
      std::getline(fields, number, '\t');
      std::getline(fields, name, '\t');
      std::getline(fields, alias);
      EXPECT_TRUE(users.emplace(std::stoi(number), std::make_pair(name, alias)).second) << "two adds got " << number;
    }
  }
  EXPECT_GT(users.size(), 8u);
  const std::string csv = bbsdata(bbs, {"users", "list", "--format", "csv"}).output;
  for (const auto& [n, names] : users) {
    EXPECT_NE(csv.find("\r\n" + std::to_string(n) + "," + names.first + "," + names.second + ","), std::string::npos) << n;
    EXPECT_EQ(bbsdata(bbs, {"users", "find", names.first}).output, std::to_string(n) + "\n") << names.first;
  }
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), static_cast<long>(users.size()) + kFixedUsers + 1);

  // The counters hold the exact totals.
  int firsts[kFixedUsers] = {}, seconds_[kFixedUsers] = {};
  for (int id = 0; id < 3; ++id) {
    std::istringstream in(testing::readFile(logOf(dir, {"tally", id})));
    for (int a, b; in >> a >> b;) ++firsts[a], ++seconds_[b];
  }
  for (int k = 0; k < kFixedUsers; ++k) {
    EXPECT_EQ(bbsdata(bbs, {"tally", "show", fixedName(k), "1"}).output, std::to_string(seconds_[k]) + "\n") << k;
    EXPECT_NE(bbsdata(bbs, {"users", "show", fixedName(k)}).output.find("\ntally: " + std::to_string(firsts[k]) + "\n"),
              std::string::npos)
        << k;
  }

  // Every byte put through each ring came out once and in order.
  for (int r = 1; r <= 3; ++r) {
    const std::string drained = testing::readFile(logOf(dir, {"drain", r})) + bbsdata(bbs, {"ring", "drain", std::to_string(r)}).output;
    const int count = std::stoi(testing::readFile(logOf(dir, {"put", r})));
    std::string expected;
    for (int seq = 0; seq < count; ++seq) expected += message(r, seq);
    EXPECT_GT(count, 0);
    EXPECT_EQ(drained, expected) << "ring " << r;
  }

  const ProgramResult check = bbsdata(bbs, {"check"});
  EXPECT_EQ(check.status, 0) << check.output;

  int events = 0, messages = 0, listings = 0;
  for (int k = 0; k < kFixedUsers; ++k) events += seconds_[k];
  for (int r = 1; r <= 3; ++r) messages += std::stoi(testing::readFile(logOf(dir, {"put", r})));
  for (int id = 0; id < 2; ++id) listings += std::stoi(testing::readFile(logOf(dir, {"korva", id})));
  std::printf("in %d ms: %zu users added, %d events counted, %d ring messages, %d listings\n", ms, users.size(),
              events, messages, listings);
}

TEST(StressTest, SixteenProcessesOnOneBbsLoseNothing) {
  testing::TempDir dir;
  runSixteenNodes({dir / "bbs"}, stressMilliseconds());
}

// Nodes on two machines: eight on each of two mounts of a network share.
TEST(TwoMountsStressTest, SixteenProcessesOnTwoMountsLoseNothing) {
  std::string mount1, mount2;
  if (!testing::mountsNamed(testing::kShareMount1, testing::kShareMount2, &mount1, &mount2))
    GTEST_SKIP() << testing::kNoMountsReason;
  testing::SharedDir share(mount1, mount2);
  runSixteenNodes({share.first() + "/bbs", share.second() + "/bbs"}, stressMilliseconds(10));
}

TEST(StressTest, EightWritersTwoRebuildersTwoCheckersAndKorvaKeepEveryUserWhole) {
  const int ms = stressMilliseconds();
  testing::TempDir dir;
  const std::string bbs = dir / "bbs";
  ASSERT_NO_FATAL_FAILURE(makeStressBbs(bbs));

  std::vector<Worker> workers;
  for (int id = 0; id < 8; ++id) workers.emplace_back("users", id);
  for (const char* role : {"rebuild", "check"})
    for (int id = 0; id < 2; ++id) workers.emplace_back(role, id);
  workers.emplace_back("korva", 0);
  ASSERT_NO_FATAL_FAILURE(runWorkers(dir, {bbs}, workers, ms));

  // Every record holds the names its writer gave it last. check then shows that every
  // user is found under them and every index slot holds a user's own name or alias,
  // and the index holds one entry for each: nothing else.
  std::map<std::string, std::pair<std::string, std::string>> records;  // number -> name, alias
  {
    std::istringstream csv(bbsdata(bbs, {"users", "list", "--format", "csv"}).output);
    std::string line;
    std::getline(csv, line);  // the header
    while (std::getline(csv, line)) {
      std::istringstream fields(line);
      std::string number, name, alias;
      std::getline(fields, number, ',');
      std::getline(fields, name, ',');
      std::getline(fields, alias, ',');
      records[number] = {name, alias};
    }
  }
  int users = kFixedUsers, tried = 0;
  for (int id = 0; id < 8; ++id) {
    std::istringstream in(testing::readFile(logOf(dir, {"users", id})));
    for (std::string line; std::getline(in, line); ++users) {
      std::istringstream fields(line);
      std::string number, name, alias;
      std::getline(fields, number, '\t');
      std::getline(fields, name, '\t');
      std::getline(fields, alias);
      EXPECT_EQ(records[number], std::make_pair(name, alias)) << number;
      if (tried++ >= 4 || name.size() < 2 || name.compare(name.size() - 2, 2, " R") != 0) continue;
      // A few renamed users looked up one by one, under their names now and before.
      EXPECT_EQ(bbsdata(bbs, {"users", "find", name}).output, number + "\n") << name;
      EXPECT_EQ(bbsdata(bbs, {"users", "find", alias}).output, number + "\n") << alias;
      EXPECT_EQ(bbsdata(bbs, {"users", "find", name.substr(0, name.size() - 2)}).status, 1) << name;
      EXPECT_EQ(bbsdata(bbs, {"users", "find", alias.substr(0, alias.size() - 1)}).status, 1) << alias;
    }
  }
  EXPECT_GT(users, kFixedUsers + 8);
  EXPECT_EQ(records.size(), static_cast<std::size_t>(users));
  const ProgramResult check = bbsdata(bbs, {"check"});
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(entriesOf(bbs + "/MWORK/USERS.IDX"), users);
  EXPECT_EQ(entriesOf(bbs + "/MWORK/ALIAS.IDX"), users - kFixedUsers);  // the fixed users have no alias

  int checks = 0, rebuilds = 0;
  for (int id = 0; id < 2; ++id) {
    checks += std::stoi(testing::readFile(logOf(dir, {"check", id})));
    rebuilds += std::stoi(testing::readFile(logOf(dir, {"rebuild", id})));
  }
  EXPECT_GT(checks, 0);
  EXPECT_GT(rebuilds, 0);
  std::printf("in %d ms: %d users added, %d checks, %d rebuilds\n", ms, users - kFixedUsers, checks, rebuilds);
}

}  // namespace
}  // namespace korva
