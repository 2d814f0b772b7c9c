#include "datafiles/undo_log.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "shareio/region_lock.hpp"
#include "testing/fake_platform.hpp"
#include "testing/temp_dir.hpp"

namespace korva {
namespace {

using testing::FakePlatform;

struct Record4 {
  char bytes[4];
};

Record4 record(const char* text) {
  Record4 r;
  std::memcpy(r.bytes, text, 4);
  return r;
}

class UndoLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(path, "aaaabbbb");
    file.open(path);
    shareInstalled = 1;
  }
  void TearDown() override {
    file.close();
    shareInstalled = 0;
  }
  bool put(std::int32_t n, const char* text) {
    const std::string bytes = testing::readFile(path);
    file.recordBuffer = record(text);
    return log.write(file, n, record(bytes.substr(static_cast<std::size_t>(n - 1) * 4, 4).c_str()));
  }

  testing::TempDir dir;
  std::string path = dir / "R.DAT";
  RecordFile<Record4> file;
  UndoLog log;
};

TEST_F(UndoLogTest, TakesBackRewritesAndAppendsTheLatestFirst) {
  ASSERT_TRUE(put(1, "AAAA"));
  file.recordBuffer = record("CCCC");
  ASSERT_TRUE(log.append(file, 3));
  ASSERT_TRUE(put(2, "BBBB"));
  ASSERT_TRUE(put(1, "XXXX"));  // a record written twice goes back to what it held first
  EXPECT_EQ(testing::readFile(path), "XXXXBBBBCCCC");
  EXPECT_TRUE(log.undo());
  EXPECT_EQ(testing::readFile(path), "aaaabbbb");
  EXPECT_TRUE(log.empty());
}

TEST_F(UndoLogTest, StopsAtAWriteItCannotTakeBackAndPassesOverOneThatFailed) {
  FakePlatform fake;  // refusals are recorded, not waited for
  ScopedPlatform scope(fake);
  ASSERT_TRUE(put(1, "AAAA"));
  fake.refuseLocksAt = {4};  // record 2 is never had
  EXPECT_FALSE(put(2, "BBBB"));
  EXPECT_TRUE(log.undo());  // the failed write wrote nothing: record 1 still goes back
  EXPECT_EQ(testing::readFile(path), "aaaabbbb");

  ASSERT_TRUE(put(1, "AAAA"));
  fake.refuseLocksAt = {};
  ASSERT_TRUE(put(2, "BBBB"));
  fake.refuseLocksAt = {4};  // record 2 cannot be taken back: record 1 stays as written
  EXPECT_FALSE(log.undo());
  EXPECT_EQ(testing::readFile(path), "AAAABBBB");
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace korva
