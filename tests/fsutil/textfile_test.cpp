// Small text files of record: lines, numbers, safe rewriting and the reader
// that never waits on what stands in a small file's place.
#include "fsutil/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fsutil/fd.h"
#include "testsupport.h"

namespace calvorin {
namespace {

using test::readfile;
using test::TempDir;
using test::writefile;
using Strings = std::vector<std::string>;

TEST(Textfile, Splitlines) {
  EXPECT_EQ(splitlines(""), Strings{});
  EXPECT_EQ(splitlines("\r\n"), Strings{""});
  EXPECT_EQ(splitlines("a\r\nb\nc\rd"), (Strings{"a", "b", "c", "d"}));
  EXPECT_EQ(splitlines("a\r\n\r\nb\r\n"), (Strings{"a", "", "b"}));
  EXPECT_EQ(splitlines("a\n\rb"), (Strings{"a", "", "b"}));
  EXPECT_EQ(splitlines("a\r\r\n"), (Strings{"a", ""}));
  EXPECT_EQ(joinlines({"a", "", "b"}), "a\n\nb\n");
  EXPECT_EQ(joinlines({}), "");
}

TEST(Textfile, Strtoint32) {
  struct C {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  const C cases[] = {
      {"10", true, 10},
      {" 7 ", true, 7},
      {"+5", true, 5},
      {"-3", true, -3},
      {"0", true, 0},
      {"$10", true, 16},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"", false, 0},
      {"  ", false, 0},
      {"abc", false, 0},
      {"1a", false, 0},
      {"0x", false, 0},
      {"$", false, 0},
      {"-", false, 0},
      {"1 2", false, 0},
      {"$100000000", false, 0},
      {"1.5", false, 0},
  };
  for (const C& c : cases) {
    std::int32_t v = 12345;
    EXPECT_EQ(strtoint32(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Textfile, WriteKeepsModeAndLeavesNoTemporary) {
  TempDir dir;
  const std::string p = dir / "x.his";
  writefile(p, "old");
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  EXPECT_EQ(writetextfile(p, "new\r\n"), std::error_code());
  EXPECT_EQ(readfile(p), "new\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  // A link is followed: the target changes, the link stays.
  ASSERT_EQ(::symlink("x.his", (dir / "link.his").c_str()), 0);
  EXPECT_EQ(writetextfile(dir / "link.his", "via link"), std::error_code());
  EXPECT_EQ(readfile(p), "via link");
  struct stat lst {};
  ASSERT_EQ(::lstat((dir / "link.his").c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  // A missing folder is an error, not a crash.
  EXPECT_EQ(writetextfile(dir / "none/x.his", "x"), std::errc::no_such_file_or_directory);
}

// A small file is read whole; anything else in its place (a FIFO that no one
// writes, a folder, a link, a larger file) is refused at once, never waited on.
TEST(SmallFile, ReadsARegularFileAndRefusesTheRestAtOnce) {
  TempDir t;
  writefile(t / "f", "1.234");
  writefile(t / "big", std::string(100, 'x'));
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("f", (t / "link").c_str()), 0);
  test::makedirs(t / "dir");
  const UniqueFd dir(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(readsmallfile(dir.get(), "f", 5), std::string("1.234"));
  // Before any read a FIFO would wait for a writer for good: a hang ends the
  // test program at once.
  ::alarm(10);
  for (const char* name : {"fifo", "dir", "big"}) {
    EXPECT_EQ(readsmallfile(dir.get(), name, 10).error(), std::errc::illegal_byte_sequence) << name;
  }
  ::alarm(0);
  EXPECT_EQ(readsmallfile(dir.get(), "link", 10).error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(readsmallfile(dir.get(), "none", 10).error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace calvorin
