/*
 * Opens and closes the data set over real files and checks what is left behind: created files,
 * counts, instance flags, the system record's buffer and the messages sent to the fatal handler.
 * The instances, counts and paths are globals, so a test sets up its directory before it opens
 * anything. Where closes or pauses matter, a FakePlatform is installed before the opening to
 * record them. A HelperProcess stands in for another node that holds files open.
 */
#include "datafiles/data_set.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "shareio/region_lock.hpp"
#include "shareio/shared_open.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_platform.hpp"
#include "util/strings.hpp"

namespace korva {
namespace {

using testing::FakePlatform;

TEST(DataSetTest, AFreshMworkGetsItsFilesCreatedEmpty) {
  testing::DataSetScope bbs;
  // The scope supplies a USERS.DAT; with it gone, all seven files checked below have to come from
  // openDataSet.
  std::remove((bbs / "MWORK/USERS.DAT").c_str());
  openDataSet();
  for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SPM", "USERS.SPF", "USERS.IDX",
                           "ALIAS.IDX"})
    EXPECT_EQ(testing::fileLengthAt(bbs / (std::string("MWORK/") + name)), 0) << name;
  EXPECT_EQ(conferenceCount, 0);
  EXPECT_EQ(fileAreaCount, 0);
  EXPECT_EQ(shareInstalled, 1);

  // SYSDAT1.DAT, MCONF.DAT and FAREA.DAT are closed once read or counted, so only the five user
  // files may still be marked open.
  std::set<const RecordFileBase*> open;
  for (const RecordFileBase* f : dataSetInstances)
    if (f->isOpen) open.insert(f);
  EXPECT_EQ(open, (std::set<const RecordFileBase*>{&usersFile, &usersSpmFile, &usersSpfFile,
                                                   &usersIndexFile, &aliasIndexFile}));
}

TEST(DataSetTest, TheSystemRecordStaysInTheBufferOfTheClosedFile) {
  testing::DataSetScope bbs;
  std::string record(4096, '\0');
  std::memcpy(&record[81], "Test BBS", 8);
  testing::writeFile(bbs / "SYSDAT1.DAT", record);
  openDataSet();
  EXPECT_EQ(sysDat1File.isOpen, 0);
  EXPECT_EQ(sysDat1File.recordBuffer.bbsName.view(), "Test BBS");
}

TEST(DataSetTest, ASystemFileWithoutAWholeRecordLeavesTheRecordZero) {
  testing::DataSetScope bbs;
  testing::writeFile(bbs / "SYSDAT1.DAT", "short");
  // The pattern stands for an earlier record: a short file must clear the buffer, not just leave
  // it as it was.
  std::memset(&sysDat1File.recordBuffer, 0x55, sizeof sysDat1File.recordBuffer);
  openDataSet();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&sysDat1File.recordBuffer);
  EXPECT_TRUE(std::all_of(bytes, bytes + 4096, [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(usersFile.isOpen, 1);
}

TEST(DataSetTest, ASystemRecordThatStaysLockedIsAFailure) {
  testing::DataSetScope bbs;
  testing::FatalCapture fatal;
  testing::FakePlatform fake;
  // Only locks are refused, not opens: SYSDAT1.DAT opens and has a record, so the failure comes
  // from reading it and not from a missing file.
  fake.refuseEveryLock = true;
  ScopedPlatform scope(fake);
  openDataSet();
  // Every round of the record's transfer waited its minute, then the read failed.
  EXPECT_EQ(fake.pauses, testing::refusedLockPauses(60, kTransferRounds));
  ASSERT_FALSE(fatal.messages().empty());
  // The capturing handler returns and the opening goes on, so only the first message is compared.
  // It carries the instance's path, which is in upper case.
  EXPECT_EQ(fatal.messages()[0], "Unable to read record 1 of " + upperCased(bbs / "SYSDAT1.DAT") + "\n");
}

TEST(DataSetTest, CountsKeepTheirLowSixteenBits) {
  testing::DataSetScope bbs;
  ASSERT_EQ(::truncate((bbs / "MWORK/MCONF.DAT").c_str(), 0), -1);  // not there yet
  testing::writeFile(bbs / "MWORK/MCONF.DAT", "");
  // Extends the file to 65537 records of 1024 bytes without writing them. The cast to 16 bits
  // leaves 65537 - 65536 = 1.
  ASSERT_EQ(::truncate((bbs / "MWORK/MCONF.DAT").c_str(), 65537L * 1024), 0);
  // Three whole records of 4096 bytes and 100 bytes over; the incomplete one is not counted.
  testing::writeFile(bbs / "MWORK/FAREA.DAT", std::string(3 * 4096 + 100, 'f'));
  openDataSet();
  EXPECT_EQ(conferenceCount, 1);
  EXPECT_EQ(fileAreaCount, 3);
}

TEST(DataSetTest, AMissingMworkEndsThroughTheFatalHandlerAtMconf) {
  // A bare directory, because a DataSetScope would bring an MWORK. The test therefore closes the
  // instances and resets the path and the sharing flag itself at the end.
  testing::TempDir dir;
  // A whole system record gets the opening past SYSDAT1.DAT, so the first failure is MCONF.DAT's.
  testing::writeFile(dir / "SYSDAT1.DAT", std::string(4096, '\0'));
  mainNodePath = dir / "";
  testing::FatalCapture fatal;
  openDataSet();
  ASSERT_FALSE(fatal.messages().empty());
  EXPECT_EQ(fatal.messages()[0], "Unable to open: " + upperCased(dir / "MWORK/MCONF.DAT"));
  closeDataSet();
  mainNodePath.clear();
  shareInstalled = 0;
}

TEST(DataSetTest, TheEndClosesInstancesInReverseOrderAndNoStreamTwice) {
  testing::DataSetScope bbs;
  FakePlatform fake;
  ScopedPlatform scope(fake);
  openDataSet();
  closeDataSet();
  const std::string m = bbs / "MWORK/";
  // The user files close in the reverse of the instance table, not of their opening: openFiles
  // opens the two indexes last, so undoing its steps would close ALIAS.IDX first.
  EXPECT_EQ(fake.closed, (std::vector<std::string>{
                             bbs / "SYSDAT1.DAT", m + "MCONF.DAT", m + "FAREA.DAT",
                             // the end of the program, latest instance first
                             m + "USERS.SPF", m + "USERS.SPM", m + "ALIAS.IDX", m + "USERS.IDX",
                             m + "USERS.DAT"}));
  for (const RecordFileBase* f : dataSetInstances) EXPECT_EQ(f->isOpen, 0);
}

TEST(DataSetTest, ClosingEveryStreamFirstLeavesTheInstancesOnlyToBeMarked) {
  testing::DataSetScope bbs;
  FakePlatform fake;
  ScopedPlatform scope(fake);
  openDataSet();
  // This stream belongs to no instance, so closeDataSet would not reach it; closeAllStreams has
  // to.
  std::FILE* list = openPlainStream((bbs / "USER.LST").c_str(), "wb");
  std::fputs("last block", list);  // still in the stream's buffer
  // Drops the closes recorded during the opening, so that the count of 6 below covers
  // closeAllStreams alone.
  fake.clearRecords();

  closeAllStreams();
  EXPECT_EQ(fake.closed.size(), 6u);  // five user files and the listing
  EXPECT_EQ(testing::readFile(bbs / "USER.LST"), "last block");
  const RecordFileBase* stillMarked[] = {&usersFile, &usersSpmFile, &usersSpfFile};
  for (const RecordFileBase* f : stillMarked) EXPECT_EQ(f->isOpen, 1);

  closeDataSet();
  EXPECT_EQ(fake.closed.size(), 6u);  // nothing closed twice
  for (const RecordFileBase* f : dataSetInstances) EXPECT_EQ(f->isOpen, 0);
}

TEST(DataSetTest, OpenedForReadingNothingIsCreatedAndTheMissingFileIsNamed) {
  testing::DataSetScope bbs;  // SYSDAT1.DAT, MWORK and USERS.DAT only
  testing::FatalCapture fatal;
  const RecordFileBase* failed = openDataSetFor(DataSetAccess::reading);
  EXPECT_EQ(failed, &confFile);
  EXPECT_EQ(confFile.openError, OpenError::notFound);
  EXPECT_EQ(testing::directoryNames(bbs / "MWORK"), std::vector<std::string>{"USERS.DAT"});
  // openDataSetFor clears failureIsFatal for the files it opens itself, so the failure is reported
  // only through the returned pointer and openError.
  EXPECT_TRUE(fatal.messages().empty());
  EXPECT_EQ(usersFile.isOpen, 1);  // the files after it are opened all the same
  closeDataSet();

  // 1024 bytes are one whole MCONF.DAT record, which gives the conferenceCount of 1 below.
  for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.SPM", "USERS.SPF", "USERS.IDX", "ALIAS.IDX"})
    testing::writeFile(bbs / (std::string("MWORK/") + name), std::string(1024, '\0'));
  EXPECT_EQ(openDataSetFor(DataSetAccess::reading), nullptr);
  EXPECT_EQ(conferenceCount, 1);
  // Read only: a write is refused, and the file keeps its bytes.
  EXPECT_FALSE(usersSpmFile.write(1));
  EXPECT_EQ(testing::readFile(bbs / "MWORK/USERS.SPM"), std::string(1024, '\0'));
  // The nodes' opening is as it always was.
  closeDataSet();
  std::remove((bbs / "MWORK/USERS.SPF").c_str());
  // The instances still carry the reading mode from openDataSetFor. Unless openDataSet sets update
  // again, the removed USERS.SPF would be missing instead of created.
  openDataSet();
  EXPECT_EQ(testing::fileLengthAt(bbs / "MWORK/USERS.SPF"), 0);
  EXPECT_EQ(usersSpfFile.openMode, OpenMode::update);
}

TEST(DataSetTest, OpenedExclusivelyWhileAnotherProcessHoldsAUserFileItIsRefusedAtOnce) {
  testing::DataSetScope bbs;
  testing::FatalCapture fatal;
  testing::HelperProcess node;
  ASSERT_EQ(node.open(bbs / "MWORK/USERS.DAT", "r+b", kDenyNone), "ok");
  FakePlatform fake;  // records the pauses: there is none
  ScopedPlatform scope(fake);
  // MCONF.DAT is opened before the user files and nobody holds it, so USERS.DAT is the first to
  // fail.
  EXPECT_EQ(openDataSetFor(DataSetAccess::exclusive), &usersFile);
  EXPECT_EQ(usersFile.openError, OpenError::sharingConflict);
  EXPECT_TRUE(fake.pauses.empty());
  EXPECT_TRUE(fatal.messages().empty());
  EXPECT_EQ(confFile.isOpen, 1);  // MCONF.DAT stays open, and denies the others
  EXPECT_EQ(node.open(bbs / "MWORK/MCONF.DAT", "rb", kDenyNone), "sharingConflict");
  closeDataSet();
  // The helper must let go of USERS.DAT first, or the second exclusive opening would be refused
  // like the first.
  node.close();
  EXPECT_EQ(openDataSetFor(DataSetAccess::exclusive), nullptr);
  EXPECT_EQ(node.open(bbs / "MWORK/USERS.SPM", "rb", kDenyNone), "sharingConflict");
  EXPECT_EQ(node.open(bbs / "SYSDAT1.DAT", "rb", kDenyNone), "ok");  // closed again, as always
}

}  // namespace
}  // namespace korva
