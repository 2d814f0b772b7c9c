// What every creator of a default record does alike, SYSDAT1.DAT's, SYSDAT2.DAT's
// and NODE.DAT's: a whole record is left untouched, an empty or short file is filled
// in place, the file a dying creator left empty gets its record, and a record written
// since the existence test is kept. Each creator's own record and its special cases
// are tested beside it.
#include "config/default_record.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "config/node_dat.hpp"
#include "config/sysdat1.hpp"
#include "config/sysdat2.hpp"
#include "datafiles/instances.hpp"
#include "datafiles/paths.hpp"
#include "shareio/region_lock.hpp"
#include "testing/bbs_builder.hpp"
#include "testing/child_process.hpp"
#include "testing/default_records.hpp"
#include "testing/fake_platform.hpp"
#include "testing/file_checks.hpp"

namespace korva {
namespace {

using testing::FakePlatform;
using testing::firstDifference;
using testing::readFile;
using testing::writeFile;

// The node directory of every case, relative to the BBS: SYSDAT2.DAT's stored text
// then fits its field whatever TMPDIR is.
constexpr const char* kNode = "NODE1";

struct Creator {
  const char* name;
  const char* file;  // relative to the BBS
  std::size_t recordSize;
  RecordFileBase* instance;  // the instance it is given
  DefaultsResult (*create)();
  std::string (*defaults)(std::uint16_t number);  // its record; `number`: the node's, for NODE.DAT
  int registers;    // nodes a creation registers in SYSDAT1.DAT
  int updateLocks;  // update locks a creation takes
};

void PrintTo(const Creator& c, std::ostream* out) { *out << c.name; }

const Creator kCreators[] = {
    {"SysDat1", "SYSDAT1.DAT", sizeof(SysDat1Record), &sysDat1File, [] { return createSysDat1Defaults(sysDat1File); },
     [](std::uint16_t) { return testing::defaultSysDat1(); }, 0, 1},
    {"SysDat2", "NODE1/SYSDAT2.DAT", sizeof(SysDat2Record), &sysDat2File,
     [] { return createSysDat2Defaults(sysDat2File); }, [](std::uint16_t) { return testing::defaultSysDat2(kNode); },
     0, 1},
    {"NodeDat", "NODE1/NODE.DAT", sizeof(NodeRecord), &nodeFile, [] { return createNodeDatDefaults(nodeFile); },
     testing::defaultNodeDat, 1, 2},
};

const Creator& creatorNamed(const std::string& name) {
  for (const Creator& c : kCreators)
    if (name == c.name) return c;
  std::abort();
}

template <typename Record>
std::string bufferBytes(const RecordFile<Record>& file) {
  return std::string(reinterpret_cast<const char*>(&file.recordBuffer), sizeof file.recordBuffer);
}

// The buffers of the three instances the creators use, end to end.
std::string instanceBuffers() { return bufferBytes(sysDat1File) + bufferBytes(sysDat2File) + bufferBytes(nodeFile); }

void fillInstanceBuffers(std::uint8_t value) {
  std::memset(&sysDat1File.recordBuffer, value, sizeof sysDat1File.recordBuffer);
  std::memset(&sysDat2File.recordBuffer, value, sizeof sysDat2File.recordBuffer);
  std::memset(&nodeFile.recordBuffer, value, sizeof nodeFile.recordBuffer);
}

// A platform on which the creator's file looked missing at the first test, as when
// another node wrote it a moment later.
struct LateCreatorPlatform : FakePlatform {
  std::int64_t fileLengthAt(const char*) override { return -1; }
};

class DefaultRecordTest : public ::testing::TestWithParam<Creator> {
 protected:
  void SetUp() override {
    testing::makeDirectoryForAll(bbs / kNode);
    nodePath = kNode;
    // SYSDAT1.DAT's creator starts without it; NODE.DAT's registers in it.
    if (path == sysDat1) std::remove(sysDat1.c_str());
    else writeFile(sysDat1, testing::busySysDat1(3));
    shareInstalled = 1;
  }

  // SYSDAT1.DAT's nodeCount for a creator that registers nodes, else 0.
  std::uint16_t registered() const { return c.registers ? testing::le16At(readFile(sysDat1), 1427) : 0; }

  // The record the creation that follows writes, with the nodes it registers.
  std::string nextRecord() const { return c.defaults(static_cast<std::uint16_t>(registered() + c.registers)); }

  // Every file of the BBS with its bytes and its date.
  std::map<std::string, std::pair<std::string, FileTime>> bbsFiles() const {
    std::map<std::string, std::pair<std::string, FileTime>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs.dir().path()))
      if (entry.is_regular_file())
        files[entry.path().string()] = {readFile(entry.path().string()), testing::fileTimeOf(entry.path().string())};
    return files;
  }

  void dateEveryFile(const FileTime& time) const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs.dir().path()))
      if (entry.is_regular_file()) testing::setFileTimeOf(entry.path().string(), time);
  }

  const Creator& c = GetParam();
  testing::DataSetScope bbs;
  testing::ScopedWorkingDirectory inBbs{bbs.dir().path()};
  std::string path = bbs / c.file;
  std::string sysDat1 = bbs / "SYSDAT1.DAT";
};

TEST_P(DefaultRecordTest, AWholeRecordIsLeftUntouched) {
  for (const std::string& content : {std::string(c.recordSize, 'q'), std::string(c.recordSize + 904, 'o')}) {
    writeFile(path, content);
    // The instance is open on another file, and stays so.
    c.instance->open(bbs / "OTHER.DAT");
    fillInstanceBuffers(0xAA);
    dateEveryFile({700'000'000, 42});  // a date of the past, which a change would not keep
    const auto before = bbsFiles();

    FakePlatform fake;
    ScopedPlatform platformScope(fake);
    EXPECT_EQ(c.create(), DefaultsResult::alreadyPresent) << content.size();
    EXPECT_EQ(bbsFiles(), before) << content.size();  // no byte and no date changed
    EXPECT_TRUE(fake.opened.empty() && fake.closed.empty());
    EXPECT_EQ(c.instance->isOpen, 1);
    EXPECT_TRUE(c.instance->path.ends_with("OTHER.DAT")) << c.instance->path;
    EXPECT_EQ(instanceBuffers(), std::string(instanceBuffers().size(), '\xAA'));
    c.instance->close();
  }
}

TEST_P(DefaultRecordTest, AnEmptyOrShortFileGetsTheWholeRecordInPlace) {
  for (const std::string& content : {std::string(), std::string("x"), std::string(c.recordSize - 1, 'q')}) {
    writeFile(path, content);
    // A second name of the same file sees the record: it was written into this file,
    // not into a new one renamed over it, which a node holding it open would miss.
    const std::string link = bbs / "LINK.DAT";
    std::remove(link.c_str());
    std::filesystem::create_hard_link(path, link);
    const std::uint16_t before = registered();
    const std::string expected = nextRecord();
    EXPECT_EQ(c.create(), DefaultsResult::created) << content.size();
    EXPECT_EQ(firstDifference(readFile(link), expected), "") << content.size();
    EXPECT_EQ(registered(), before + c.registers) << content.size();
    EXPECT_EQ(c.instance->isOpen, 0);
  }
}

// A creator that dies once its open has made the file, before its first write.
KORVA_CHILD_MAIN(defaultRecordCreatorDying) {
  mainNodePath = args.at(1);
  nodePath = args.at(2);
  FakePlatform fake;
  fake.dieBeforeWrite = 1;
  ScopedPlatform platformScope(fake);
  detectShare();
  creatorNamed(args.at(0)).create();
  return 0;
}

TEST_P(DefaultRecordTest, TheFileACreatorLeftEmptyWhenItDiedGetsItsRecord) {
  const std::uint16_t before = registered();
  EXPECT_EQ(testing::waitChild(testing::spawnChild("defaultRecordCreatorDying", {c.name, mainNodePath, nodePath})), -1);
  ASSERT_EQ(testing::fileLengthAt(path), 0);
  EXPECT_EQ(registered(), before);  // nothing was counted either
  const std::string expected = nextRecord();
  EXPECT_EQ(c.create(), DefaultsResult::created);
  EXPECT_EQ(firstDifference(readFile(path), expected), "");
  EXPECT_EQ(registered(), before + c.registers);
}

TEST_P(DefaultRecordTest, ARecordWrittenSinceTheExistenceTestIsKept) {
  const std::string other(c.recordSize, 'o');
  writeFile(path, other);
  const std::uint16_t before = registered();
  {
    LateCreatorPlatform late;
    ScopedPlatform platformScope(late);
    EXPECT_EQ(c.create(), DefaultsResult::alreadyPresent);
    EXPECT_EQ(late.updateLocks, c.updateLocks);
  }
  EXPECT_EQ(readFile(path), other);
  EXPECT_EQ(registered(), before);
  EXPECT_EQ(c.instance->isOpen, 0);

  // A file that another open created empty meanwhile still gets its record.
  writeFile(path, "");
  const std::string expected = nextRecord();
  {
    LateCreatorPlatform late;
    ScopedPlatform platformScope(late);
    EXPECT_EQ(c.create(), DefaultsResult::created);
  }
  EXPECT_EQ(firstDifference(readFile(path), expected), "");
}

INSTANTIATE_TEST_SUITE_P(Creators, DefaultRecordTest, ::testing::ValuesIn(kCreators),
                         [](const ::testing::TestParamInfo<Creator>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korva
