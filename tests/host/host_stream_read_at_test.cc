#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/host_stream.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

namespace {

class HostStreamReadAtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3000; ++i) bytes_ += static_cast<char>(i * 13);
    WriteFileBytes(dir_.file("DATA.BIN"), bytes_);
  }
  FILE* Open(const char* mode) {
    int error = 0;
    FILE* fp = HostStreamOpen(dir_.file("DATA.BIN").c_str(), mode, kShareDenyNone, &error);
    EXPECT_NE(fp, nullptr) << error;
    return fp;
  }
  TempDir dir_;
  std::string bytes_;
};

TEST_F(HostStreamReadAtTest, BinaryStreamReadsInOnePread) {
  FILE* fp = Open("r+b");
  ASSERT_NE(fp, nullptr);
  FakeHost host;
  std::string buf(1024, '\0');
  EXPECT_EQ(HostStreamReadAt(fp, 1024, buf.data(), buf.size()), 1024);
  EXPECT_EQ(buf, bytes_.substr(1024, 1024));
  EXPECT_EQ(host.calls(HostOp::kPread), 1);
  EXPECT_EQ(std::ftell(fp), 2048);
  // A short transfer is carried on; the end of the file gives fewer bytes.
  host.ShortAfter(HostOp::kPread, 0, 100);
  EXPECT_EQ(HostStreamReadAt(fp, 2500, buf.data(), buf.size()), 500);
  EXPECT_EQ(buf.substr(0, 500), bytes_.substr(2500));
  EXPECT_EQ(std::ftell(fp), 3000);
  host.FailAfter(HostOp::kPread, 0, EIO);
  EXPECT_EQ(HostStreamReadAt(fp, 0, buf.data(), buf.size()), -EIO);
  std::fclose(fp);
}

// The stream stands after the bytes read for whatever the stdio layer does
// next: a character read or pushed back before, or the end-of-file mark of
// an earlier read, does not survive into it.
TEST_F(HostStreamReadAtTest, StreamCarriesOnAfterTheBytesRead) {
  FILE* fp = Open("r+b");
  ASSERT_NE(fp, nullptr);
  char block[100];
  // A character pushed back is dropped.
  ASSERT_EQ(std::fgetc(fp), static_cast<unsigned char>(bytes_[0]));
  ASSERT_EQ(std::ungetc('#', fp), '#');
  ASSERT_EQ(HostStreamReadAt(fp, 500, block, sizeof block), 100);
  EXPECT_EQ(std::ftell(fp), 600);
  EXPECT_EQ(std::fgetc(fp), static_cast<unsigned char>(bytes_[600]));
  // The end-of-file mark of an earlier read is cleared.
  ASSERT_EQ(std::fseek(fp, 0, SEEK_END), 0);
  ASSERT_EQ(std::fgetc(fp), EOF);
  ASSERT_TRUE(std::feof(fp));
  ASSERT_EQ(HostStreamReadAt(fp, 1000, block, sizeof block), 100);
  EXPECT_FALSE(std::feof(fp));
  EXPECT_EQ(std::ftell(fp), 1100);
  EXPECT_EQ(std::fgetc(fp), static_cast<unsigned char>(bytes_[1100]));
  // Block reads and writes of the stdio layer go on from there.
  ASSERT_EQ(HostStreamReadAt(fp, 2000, block, 10), 10);
  ASSERT_EQ(std::fwrite("WXYZ", 1, 4, fp), 4u);
  ASSERT_EQ(HostStreamReadAt(fp, 0, block, 10), 10);
  EXPECT_EQ(std::fread(block, 1, 5, fp), 5u);
  EXPECT_EQ(std::string(block, 5), bytes_.substr(10, 5));
  std::fclose(fp);
  EXPECT_EQ(ReadFileBytes(dir_.file("DATA.BIN")).substr(2010, 4), "WXYZ");
}

TEST_F(HostStreamReadAtTest, TextStreamIsReadThroughStdio) {
  WriteFileBytes(dir_.file("DATA.BIN"), "ab\r\ncd");
  FILE* fp = Open("r");
  ASSERT_NE(fp, nullptr);
  char buf[8] = {};
  EXPECT_EQ(HostStreamReadAt(fp, 1, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "b\ncd");
  std::fclose(fp);
}

}  // namespace
