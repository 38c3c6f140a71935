/*
 * Checks the default records that createDefault writes for the system, the node and the node's
 * SYSDAT2.DAT, comparing them byte for byte with images built from numeric offsets, so a field
 * that moves in a record structure shows as a mismatch. The fixture gives each test a node
 * directory under the home directory and points the global gNodePath at it, which decides where
 * the node files go. Creating a node also raises the node count in SYSDAT1.DAT, so tests prepare
 * that file first and read it again afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "testing/bbs_fixture.h"
#if !defined(_WIN32)
#include "testing/child_process_fixture.h"
#endif
#include "testing/fatal_capture_fixture.h"
#include "testing/record_bytes_fixture.h"

namespace {

// Byte images built from offsets, independently of the record structures.
void PutText(std::string& image, size_t offset, const char* text) {
  // Replaces exactly as many bytes as the text has, so the image keeps its length; no NUL is
  // written, the zero already in the image ends the text.
  image.replace(offset, std::strlen(text), text);
}

// Stores the low byte first whatever the host's own byte order: 2400 is 0x0960 and becomes 0x60,
// 0x09.
void PutU16(std::string& image, size_t offset, uint16_t value) {
  image[offset] = static_cast<char>(value & 0xFF);
  image[offset + 1] = static_cast<char>(value >> 8);
}

// Each byte passes through uint8_t because a signed char of 0xFF would widen to -1 and set all the
// high bits of the result.
uint16_t GetU16(const std::string& image, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(image[offset]) |
                               static_cast<uint8_t>(image[offset + 1]) << 8);
}

// Starts from all zeros, so every byte not put here is also a check: the default record must hold
// zero there, the node count at 1427 included.
std::string DefaultSystemImage() {
  std::string image(4096, '\0');
  PutText(image, 81, "Unnamed BBS");
  PutText(image, 122, "Joe Sysop");
  PutText(image, 183, "ZIP");
  PutText(image, 203, "SCAN.EXE %F /ALL /NOMEM");
  const char* pairs[7][2] = {
      {"PKZIP.EXE -a -ex %F", "PKUNZIP.EXE -o %F"},
      {"ARJ.EXE a %F", "ARJ.EXE e %F"},
      {"LHA.EXE a /m %F", "LHA.EXE e %F"},
      {"PAK.EXE a /c %F", "PAK.EXE e %F"},
      {"PAK.EXE a %F", "PAK.EXE e %F"},
      {"PKZIP.EXE -a -ex %F", "PKUNZIP.EXE -o %F"},
      {"RAR.EXE a %F", "RAR.EXE e %F"},
  };
  // The starts lie 162 bytes apart, two fields of 81 bytes each. The last pair begins at 1256, its
  // second text at 1337, and it ends at 1418, where the date follows.
  const size_t pairStarts[7] = {284, 446, 608, 770, 932, 1094, 1256};
  for (int p = 0; p < 7; ++p) {
    PutText(image, pairStarts[p], pairs[p][0]);
    PutText(image, pairStarts[p] + 81, pairs[p][1]);
  }
  PutText(image, 1418, "01/01/90");
  const uint16_t settings[7] = {60, 5, 60, 100, 10, 60, 1};
  for (int i = 0; i < 7; ++i) PutU16(image, 1437 + 2 * i, settings[i]);
  // 0x19 sets option bits 0, 3 and 4; the option bits begin at this byte, which puts bits 16 to 23
  // at 1463.
  image[1461] = 0x19;
  return image;
}

// Only the node number varies between nodes; the rest of the record is the same for each.
std::string DefaultNodeImage(uint16_t nodeNumber) {
  std::string image(4096, '\0');
  PutText(image, 0, "ATS0=0Q0E0M0V1H0S2=43X1^M");
  PutText(image, 81, "ARQ");
  PutText(image, 86, "ATZ^M");
  PutText(image, 102, "ATA^M");
  PutText(image, 118, "ATH0^M");
  PutText(image, 134, "ATH1^M");
  PutText(image, 150, "01/01/90");
  PutU16(image, 159, nodeNumber);
  const uint16_t settings[6] = {1, 5, 1, 0, 3, 0};
  // Six 16-bit values fill bytes 161 to 172; 173 and 174 stay zero before the long at 175.
  for (int i = 0; i < 6; ++i) PutU16(image, 161 + 2 * i, settings[i]);
  PutU16(image, 175, 2400);  // NodeLong, low half; the high half is 0
  image[179] = 0x20;
  return image;
}

class SystemDefaultsTest : public BbsHomeTest {
 protected:
  void SetUp() override {
    BbsHomeTest::SetUp();
    UseNodeDirectory("NODE1");
  }
  // Keeps the directory in two forms: gNodePath gets the full path with a backslash for the
  // library, nodeDir_ the bare name with which NodeFile reaches the same place. A test can call it
  // again to move on to another node.
  void UseNodeDirectory(const std::string& name) {
    MakeDirectory(HomeFile(name));
    std::strcpy(gNodePath, (home_.path() + "\\" + name).c_str());
    nodeDir_ = name;
  }
  std::string NodeFile(const std::string& name) const { return HomeFile(nodeDir_ + "/" + name); }
  std::string nodeDir_;
};

// createDefault returns 0 when it has made the file and 1 when the file was already there, and it
// leaves the file closed.
TEST_F(SystemDefaultsTest, SystemRecordHasEveryDefaultAndIsWrittenOnce) {
  EXPECT_EQ(gSysDat1.createDefault(), 0);
  EXPECT_EQ(gSysDat1.isOpen, 0);
  const std::string written = ReadFileBytes(HomeFile("SYSDAT1.DAT"));
  EXPECT_EQ(written, DefaultSystemImage());
  EXPECT_EQ(RecordBytes(gSysDat1.rec), written);

  // An existing file, whatever it holds, is left alone, and so is rec.
  std::memset(&gSysDat1.rec, 0x55, sizeof gSysDat1.rec);
  EXPECT_EQ(gSysDat1.createDefault(), 1);
  EXPECT_EQ(ReadFileBytes(HomeFile("SYSDAT1.DAT")), written);
  EXPECT_EQ(gSysDat1.rec.BbsName[0], 0x55);
}

TEST_F(SystemDefaultsTest, NodeRecordHasEveryDefaultAndCountsTheNode) {
  // A system record with bytes everywhere: only NodeCount, the reserved
  // option bits 19 to 79 and the tail may change.
  std::string system(4096, '\0');
  // The values run from 0x21 to 0x7A and are never zero, so a byte cleared by mistake shows.
  for (size_t i = 0; i < system.size(); ++i) system[i] = static_cast<char>(0x21 + i % 90);
  // Three nodes are counted already, so the new one must become number 4 and the count 4.
  PutU16(system, 1427, 3);
  WriteFileBytes(HomeFile("SYSDAT1.DAT"), system);

  EXPECT_EQ(gNode.createDefault(), 0);
  EXPECT_EQ(gNode.isOpen, 0);
  EXPECT_EQ(gSysDat1.isOpen, 0);
  EXPECT_EQ(ReadFileBytes(NodeFile("NODE.DAT")), DefaultNodeImage(4));
  EXPECT_EQ(RecordBytes(gNode.rec), DefaultNodeImage(4));

  std::string expected = system;
  PutU16(expected, 1427, 4);
  expected[1463] = static_cast<char>(expected[1463] & 0x07);  // keeps bits 16 to 18
  std::fill(expected.begin() + 1464, expected.end(), '\0');   // bits 24 on and the tail
  EXPECT_EQ(ReadFileBytes(HomeFile("SYSDAT1.DAT")), expected);
  EXPECT_EQ(RecordBytes(gSysDat1.rec), expected);
}

TEST_F(SystemDefaultsTest, NodeNumberFollowsTheCount) {
  struct Case {
    bool systemFile;
    uint16_t before;
    uint16_t number;
  };
  constexpr Case kCases[] = {
      {true, 0, 1},       // a new system record
      {false, 0, 1},      // no SYSDAT1.DAT: counts from the all-zero record
      {true, 0xFFFF, 0},  // 16 bits, wrapping
  };
  // SetUp has used NODE1, so the cases take NODE2, NODE3 and NODE4. Each needs a fresh directory,
  // since an existing NODE.DAT would make createDefault return 1.
  int node = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "before " << c.before << " file " << c.systemFile);
    std::remove(HomeFile("SYSDAT1.DAT").c_str());
    if (c.systemFile) {
      ASSERT_EQ(gSysDat1.createDefault(), 0);
      std::string system = ReadFileBytes(HomeFile("SYSDAT1.DAT"));
      PutU16(system, 1427, c.before);
      WriteFileBytes(HomeFile("SYSDAT1.DAT"), system);
    }
    UseNodeDirectory("NODE" + std::to_string(++node + 1));
    ASSERT_EQ(gNode.createDefault(), 0);
    EXPECT_EQ(GetU16(ReadFileBytes(NodeFile("NODE.DAT")), 159), c.number);
    const std::string system = ReadFileBytes(HomeFile("SYSDAT1.DAT"));
    ASSERT_EQ(system.size(), 4096u);
    EXPECT_EQ(GetU16(system, 1427), c.number);
    // The first case leaves a count of 1 in gSysDat1.rec. A count of 1 here, not 2, shows that
    // leftover memory is not used, and the new file has none of the system defaults.
    if (!c.systemFile) {
      std::string zeros(4096, '\0');
      PutU16(zeros, 1427, 1);
      EXPECT_EQ(system, zeros);
    }
  }
}

// Presence alone decides, not content: even empty files are kept, and a node that is not created
// is not counted.
TEST_F(SystemDefaultsTest, ExistingNodeFilesAreLeftAlone) {
  ASSERT_EQ(gSysDat1.createDefault(), 0);
  const std::string system = ReadFileBytes(HomeFile("SYSDAT1.DAT"));
  WriteFileBytes(NodeFile("NODE.DAT"), "");
  WriteFileBytes(NodeFile("SYSDAT2.DAT"), "");
  EXPECT_EQ(gNode.createDefault(), 1);
  EXPECT_EQ(gSysDat2.createDefault(), 1);
  EXPECT_EQ(FileSizeOf(NodeFile("NODE.DAT")), 0);
  EXPECT_EQ(FileSizeOf(NodeFile("SYSDAT2.DAT")), 0);
  EXPECT_EQ(ReadFileBytes(HomeFile("SYSDAT1.DAT")), system);
}

TEST_F(SystemDefaultsTest, NodeDirectoryGetsOneBackslashAppended) {
  const std::string base = home_.path() + "\\";
  for (const char* suffix : {"", "\\"}) {
    SCOPED_TRACE(suffix);
    const std::string nodePath = base + nodeDir_ + suffix;
    std::strcpy(gNodePath, nodePath.c_str());
    // Without this the second round would find the file of the first and get 1.
    std::remove(NodeFile("SYSDAT2.DAT").c_str());
    EXPECT_EQ(gSysDat2.createDefault(), 0);
    // The backslash is added even to a path that already ends in one, which then ends in two.
    std::string expected(256, '\0');
    PutText(expected, 0, (nodePath + "\\").c_str());
    EXPECT_EQ(ReadFileBytes(NodeFile("SYSDAT2.DAT")), expected);
  }
}

// An 80-character node directory fills NodeDir with its backslash; the NUL
// falls on the first byte of TailBytes. (Its SYSDAT2.DAT path is longer
// than a data file path may be, so the record is checked in rec.)
TEST_F(SystemDefaultsTest, EightyCharacterNodeDirectoryFillsTheField) {
  // The home path, one backslash and the N's make 80 characters. The home path must be shorter
  // than 80, or the unsigned count wraps.
  const std::string nodePath = home_.path() + "\\" + std::string(80 - home_.path().size() - 1, 'N');
  ASSERT_EQ(nodePath.size(), 80u);
  std::strcpy(gNodePath, nodePath.c_str());
  FatalCapture fatal;  // the over-long SYSDAT2.DAT path cannot be opened
  // The fill proves that createDefault clears the whole record before it sets the path.
  std::memset(&gSysDat2.rec, 0x55, sizeof gSysDat2.rec);
  EXPECT_EQ(gSysDat2.createDefault(), 0);
  std::string expected(256, '\0');
  PutText(expected, 0, (nodePath + "\\").c_str());
  EXPECT_EQ(RecordBytes(gSysDat2.rec), expected);
}

#if !defined(_WIN32)  // nodes as forked children
// Nodes set up at the same moment by separate programs each get a number
// of their own, and every one of them is counted.
TEST_F(SystemDefaultsTest, NodesCreatedAtOnceGetDistinctNumbers) {
  constexpr int kProcesses = 4;
  constexpr int kNodesEach = 25;
  ASSERT_EQ(gSysDat1.createDefault(), 0);
  // The parent makes all 100 directories before the fork, so the children compete only over the
  // files.
  for (int n = 0; n < kProcesses * kNodesEach; ++n)
    MakeDirectory(HomeFile("N" + std::to_string(n)));
  const std::string base = home_.path() + "\\N";
  const int failed = RunInChildProcesses(kProcesses, [&](int index) {
    for (int i = 0; i < kNodesEach; ++i) {
      // Each child has a range of its own: index 2 sets up N50 to N74.
      std::strcpy(gNodePath, (base + std::to_string(index * kNodesEach + i)).c_str());
      if (gNode.createDefault() != 0) return 1;
    }
    return 0;
  });
  ASSERT_EQ(failed, 0);
  std::set<uint16_t> numbers;
  for (int n = 0; n < kProcesses * kNodesEach; ++n) {
    numbers.insert(GetU16(ReadFileBytes(HomeFile("N" + std::to_string(n) + "/NODE.DAT")), 159));
  }
  // A hundred different numbers with 1 the lowest and 100 the highest leave no gap; an update lost
  // between two processes would give two nodes the same number.
  EXPECT_EQ(numbers.size(), size_t{kProcesses * kNodesEach});
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kProcesses * kNodesEach);
  EXPECT_EQ(GetU16(ReadFileBytes(HomeFile("SYSDAT1.DAT")), 1427), kProcesses * kNodesEach);
}
#endif

}  // namespace
