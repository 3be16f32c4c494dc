/*
 * Tests for building twin files, probing whether a folder keeps holes, and filling a file. Each
 * test makes a source, often a sparse file of a chosen size, calls maketwinfile with one TwinForm,
 * and checks the twin's name, contents, size or last write time. The size form adds ".txt" to the
 * twin name, while the other forms keep the name given.
 */
#include "twin/twinfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fsutil/fd.h"
#include "testsupport.h"

namespace calvorin {
namespace {

using test::readfile;
using test::TempDir;
using test::writefile;

// Gives the file a size without writing any data. A failed ASSERT here returns from this helper
// only, so the calling test goes on.
void sparse(const std::string& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(Maketwinfile, ContentsOfTheThreeForms) {
  TempDir t;
  struct Row {
    std::int64_t size;
    TwinForm form;
    const char* twinname;
    std::string contents;
  };
  // The size form writes the size in decimal with a dot every three digits: 1234567 becomes
  // "1.234.567". The fill form writes that many spaces, and the empty form writes nothing whatever
  // the size.
  const Row rows[] = {
      {0, TwinForm::empty, "tw", ""},
      {0, TwinForm::fill, "tw", ""},
      {0, TwinForm::size, "tw.txt", "0"},
      {1234567, TwinForm::size, "tw.txt", "1.234.567"},
      {1234567, TwinForm::empty, "tw", ""},
      {20000, TwinForm::fill, "tw", std::string(20000, ' ')},
      {(3 << 20) + 5, TwinForm::fill, "tw", std::string((3 << 20) + 5, ' ')},
      {5LL << 30, TwinForm::size, "tw.txt", "5.368.709.120"},  // sizes are 64-bit
  };
  // Each row unlinks its twin at the end, so the next row never meets an old twin.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    sparse(t / "src", r.size);
    const TwinWrite w = maketwinfile(t / "src", t / "tw", r.form);
    ASSERT_TRUE(w.ok()) << static_cast<int>(w.step) << " " << w.err.message();
    EXPECT_EQ(readfile(t / r.twinname), r.contents);
    ::unlink((t / r.twinname).c_str());
  }
}

TEST(Maketwinfile, CopiesTheLastWriteTimeExactly) {
  TempDir t;
  // -86400 * 400 is 400 days before 1970, so times before the epoch must also keep their
  // nanoseconds.
  const struct {
    long long sec;
    long nsec;
  } times[] = {{1700000051, 123456789}, {157766400, 0} /* 1975 */, {-86400 * 400, 5}};
  for (const auto& tm : times) {
    writefile(t / "src", "abc");
    test::setmtime(t / "src", tm.sec, tm.nsec);
    ASSERT_TRUE(maketwinfile(t / "src", t / "tw", TwinForm::empty).ok());
    const auto got = test::getmtime(t / "tw");
    EXPECT_EQ(got.sec, tm.sec);
    EXPECT_EQ(got.nsec, tm.nsec);
  }
}

TEST(Maketwinfile, ReplacesAnOldFileWithoutWritingIntoIt) {
  TempDir t;
  writefile(t / "src", "12345");
  // An old twin that is a hard link to someone's data, and one that is a link.
  writefile(t / "data", "precious");
  ASSERT_EQ(::link((t / "data").c_str(), (t / "tw.txt").c_str()), 0);
  // "data" still reads "precious" afterwards, so the old twin was replaced rather than written
  // through the hard link.
  ASSERT_TRUE(maketwinfile(t / "src", t / "tw", TwinForm::size).ok());
  EXPECT_EQ(readfile(t / "tw.txt"), "5");
  EXPECT_EQ(readfile(t / "data"), "precious");

  ASSERT_EQ(::symlink((t / "data").c_str(), (t / "fill").c_str()), 0);
  // The symlink is replaced by a regular file holding five spaces, and its target is left
  // unchanged.
  ASSERT_TRUE(maketwinfile(t / "src", t / "fill", TwinForm::fill).ok());
  EXPECT_EQ(readfile(t / "fill"), "     ");
  EXPECT_EQ(readfile(t / "data"), "precious");
  struct stat st;
  ASSERT_EQ(::lstat((t / "fill").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(Maketwinfile, ALinkIsTwinnedWithItsOwnSizeAndTime) {
  TempDir t;
  writefile(t / "big", std::string(5000, 'x'));
  const std::string target = t / "big";
  ASSERT_EQ(::symlink(target.c_str(), (t / "link").c_str()), 0);
  test::setmtime(t / "link", 1000000000, 7, true);
  ASSERT_TRUE(maketwinfile(t / "link", t / "tw", TwinForm::size).ok());
  // The twin holds the link's own size, which is the length of the target path, not the 5000 bytes
  // of the target.
  EXPECT_EQ(readfile(t / "tw.txt"), std::to_string(target.size()));
  EXPECT_EQ(test::getmtime(t / "tw.txt").sec, 1000000000);
}

TEST(Maketwinfile, GoneSourceGivesAnEmptyTwinAndAFolderInTheWayIsAnError) {
  TempDir t;
  // A missing source still succeeds, with a twin that records size "0".
  ASSERT_TRUE(maketwinfile(t / "missing", t / "tw", TwinForm::size).ok());
  EXPECT_EQ(readfile(t / "tw.txt"), "0");
  writefile(t / "src", "x");
  test::makedirs(t / "dir.txt");
  // A folder named "dir.txt" blocks the size twin, so the create step fails.
  const TwinWrite w = maketwinfile(t / "src", t / "dir", TwinForm::size);
  EXPECT_EQ(w.step, TwinStep::create);
  EXPECT_EQ(w.err, std::errc::is_a_directory);
}

TEST(Maketwinfile, SparseTwinHasTheSourcesSizeAndNoData) {
  for (const auto where : {TempDir::Where::temp, TempDir::Where::memory}) {
    TempDir t(where);
    SCOPED_TRACE(t.path());
    const UniqueFd dir(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const ErrorOr<bool> holes = keepsholes(dir.get());
    ASSERT_TRUE(holes) << holes.error().message();
    // tmpfs and ext4, where these tests run, keep holes.
    EXPECT_TRUE(*holes);
    // The probe leaves nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(t.path()));

    for (const std::int64_t size : {0LL, 1LL, 20000LL, 5LL << 30}) {
      SCOPED_TRACE(size);
      sparse(t / "src", size);
      test::setmtime(t / "src", 1700000051, 123456789);
      const TwinWrite w = maketwinfile(t / "src", t / "tw", TwinForm::sparse);
      ASSERT_TRUE(w.ok()) << static_cast<int>(w.step) << " " << w.err.message();
      struct stat st;
      ASSERT_EQ(::lstat((t / "tw").c_str(), &st), 0);
      EXPECT_EQ(st.st_size, size);
      // A zero block count is expected only when the probe said this filesystem keeps holes.
      if (*holes) {
        EXPECT_EQ(st.st_blocks, 0);
      }
      EXPECT_EQ(st.st_mtim.tv_sec, 1700000051);
      EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
      if (size == 20000) {
        // A sparse twin reads back as NUL bytes.
        EXPECT_EQ(readfile(t / "tw"), std::string(20000, '\0'));
      }
    }
  }
}

TEST(Fillfile, WritesExactlyCountBytes) {
  TempDir t;
  // The counts fall on both sides of 8192 and one past 1 MiB.
  for (const std::int64_t n : {0LL, 1LL, 8191LL, 8192LL, (1LL << 20) + 1}) {
    ASSERT_EQ(fillfile(t / "f", n, 'z'), std::error_code());
    const std::string got = readfile(t / "f");
    EXPECT_EQ(got.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(got.find_first_not_of('z'), std::string::npos);
  }
  // A missing parent folder makes fillfile return the error instead of creating the folder.
  EXPECT_EQ(fillfile(t / "missing/f", 3, ' '), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace calvorin
