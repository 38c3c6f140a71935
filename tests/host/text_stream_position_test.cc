// Positions of DOS text streams are file offsets: a seek lands where it
// was told, and a told position is where the next byte goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/host_stream.h"
#include "testing/bbs_fixture.h"

namespace {

TEST(TextStreamPositionTest, SeekAfterTranslatedLinesLandsOnTheOffset) {
  TempDir dir;
  const std::string path = dir.file("LINES.TXT");
  WriteFileBytes(path, "line one\r\nline two\r\n");
  for (const char* mode : {"r", "r+", "a+"}) {
    SCOPED_TRACE(mode);
    int error = 0;
    FILE* fp = HostStreamOpen(path.c_str(), mode, 0, &error);
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fseek(fp, 10, SEEK_SET), 0);
    EXPECT_EQ(ftell(fp), 10);
    char line[32];
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "line two\n");
    fclose(fp);
  }
}

TEST(TextStreamPositionTest, ToldPositionOfWrittenLinesIsTheFileOffset) {
  TempDir dir;
  const std::string path = dir.file("OUT.TXT");
  int error = 0;
  FILE* fp = HostStreamOpen(path.c_str(), "w", 0, &error);
  ASSERT_NE(fp, nullptr);
  fputs("a\n", fp);
  const long at = ftell(fp);
  EXPECT_EQ(at, 3);
  ASSERT_EQ(fseek(fp, at, SEEK_SET), 0);
  fputs("b\n", fp);
  fclose(fp);
  EXPECT_EQ(ReadFileBytes(path), "a\r\nb\r\n");
}

}  // namespace
