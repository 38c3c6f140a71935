// The node's work files under NWORK: DOORS.TMP and the event files, moved
// as whole records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"
#include "testing/record_bytes_fixture.h"

namespace {

class NodeWorkFilesTest : public BbsHomeTest {
 protected:
  // The base part runs first because the paths below are built on its home directory. NODE1 is
  // made before the NWORK inside it.
  void SetUp() override {
    BbsHomeTest::SetUp();
    MakeDirectory(HomeFile("NODE1"));
    MakeDirectory(HomeFile("NODE1/NWORK"));
    const std::string node = home_.path() + "\\NODE1";
    std::strcpy(gNodePath, node.c_str());
  }
};

TEST_F(NodeWorkFilesTest, DoorsTmpHoldsWhole42ByteRecords) {
  gDoorsTmp.openDefault();
  ASSERT_EQ(gDoorsTmp.isOpen, 1);
  for (int i = 0; i < 42; ++i) gDoorsTmp.rec.Bytes[i] = static_cast<uint8_t>(0xC0 + i);
  // Writing record 2 of an empty file leaves a gap of one record, which reads as zeros, for 2 * 42
  // = 84 bytes in all. The pattern runs from 0xC0 to 0xE9, so none of its bytes can be taken for
  // the gap.
  gDoorsTmp.write(2);
  const std::string path = HomeFile("NODE1/NWORK/DOORS.TMP");
  const std::string bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 84u);
  EXPECT_EQ(bytes.substr(0, 42), std::string(42, '\0'));
  EXPECT_EQ(bytes.substr(42), RecordBytes(gDoorsTmp.rec));
  // A trailing partial record does not count.
  gDoorsTmp.close();
  // 84 + 7 = 91 bytes still hold only two whole records of 42.
  WriteFileBytes(path, bytes + "partial");
  gDoorsTmp.openDefault();
  EXPECT_EQ(gDoorsTmp.count(), 2);
  std::memset(&gDoorsTmp.rec, 0, sizeof gDoorsTmp.rec);
  gDoorsTmp.read(2);
  EXPECT_EQ(gDoorsTmp.rec.Bytes[41], 0xC0 + 41);
}

TEST_F(NodeWorkFilesTest, EventsOpensTheNamedFileUnderNwork) {
  gEvents.openDefault("EVENT1.DAT");
  ASSERT_EQ(gEvents.isOpen, 1);
  EXPECT_TRUE(std::strstr(gEvents.fileName, "\\NWORK\\EVENT1.DAT") != nullptr);
  std::memset(&gEvents.rec, 0xEE, sizeof gEvents.rec);
  gEvents.write(1);
  EXPECT_EQ(FileSizeOf(HomeFile("NODE1/NWORK/EVENT1.DAT")), 256);
  // Re-opened on another event file of the node.
  gEvents.openDefault("EVENT2.DAT");
  // A count of 0 shows that the object has left EVENT1.DAT, which holds one record, though no
  // close came before the second openDefault.
  EXPECT_EQ(gEvents.count(), 0);
  gEvents.write(3);
  EXPECT_EQ(FileSizeOf(HomeFile("NODE1/NWORK/EVENT2.DAT")), 3 * 256);
  EXPECT_EQ(gEvents.count(), 3);
}

}  // namespace
