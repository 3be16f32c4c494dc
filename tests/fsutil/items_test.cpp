/*
 * Checks the item helpers against a fresh temporary folder in each test. The areas covered are the
 * kind of an item, making and removing folders with their error codes, whole-tree removal, the
 * check that a just-made folder is new, 64-bit sizes, the date text of an item and the test for an
 * installed program folder. Each test builds what it needs with the support helpers, calls the
 * function and checks the result or the std::errc it returns. Only the last test reads state from
 * outside its temporary folder.
 */
#include "fsutil/items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>

#include "fsutil/fd.h"
#include "fsutil/paths.h"
#include "testsupport.h"

namespace calvorin {
namespace {

using test::exists;
using test::TempDir;
using test::writefile;

TEST(Items, Itemkind) {
  TempDir t;
  writefile(t / "f", "x");
  // The first link points at the temporary folder itself, so it leads to a folder; the second
  // points at nothing, and an item reached through it counts as none.
  ASSERT_EQ(::symlink(t.path().c_str(), (t / "dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/x", (t / "dangling").c_str()), 0);
  // The empty path gives none, not an error.
  EXPECT_EQ(itemkind(""), Kind::none);
  EXPECT_EQ(itemkind("/"), Kind::folder);
  EXPECT_EQ(itemkind(t.path()), Kind::folder);
  // A regular file is neither none nor a folder, so it reports other.
  EXPECT_EQ(itemkind(t / "f"), Kind::other);
  EXPECT_EQ(itemkind(t / "missing"), Kind::none);
  EXPECT_EQ(itemkind(t / "dirlink"), Kind::folder);  // a folder the user reaches through a link
  EXPECT_EQ(itemkind(t / "dangling"), Kind::none);
  EXPECT_TRUE(direxists(t.path()));
  EXPECT_FALSE(direxists(t / "f"));
}

TEST(Items, MakedirForcedirRemoveemptydir) {
  TempDir t;
  // Each failure carries the system's reason.
  using std::errc;
  EXPECT_EQ(makedir(t / "new"), std::error_code());
  EXPECT_TRUE(direxists(t / "new"));
  // makedir makes one level only: a second call gives file_exists, and a missing parent gives
  // no_such_file_or_directory without the parent being made.
  EXPECT_EQ(makedir(t / "new"), errc::file_exists);
  EXPECT_EQ(makedir(t / "missing/new"), errc::no_such_file_or_directory);
  EXPECT_FALSE(exists(t / "missing"));
  // The root gives invalid_argument rather than file_exists.
  EXPECT_EQ(makedir("/"), errc::invalid_argument);

  // forcedir makes every missing level, and a trailing slash is accepted.
  EXPECT_EQ(forcedir(t / "a/b/c/"), std::error_code());
  EXPECT_TRUE(direxists(t / "a/b/c"));
  EXPECT_EQ(forcedir(t / "a/b"), std::error_code());  // exists: nothing to do
  EXPECT_EQ(forcedir("relative/x"), errc::invalid_argument);
  writefile(t / "file", "");
  // The failure comes at t/file, the first level that is not a folder, not at the deepest name.
  EXPECT_EQ(forcedir(t / "file/x"), errc::not_a_directory);  // a file where a folder must be
  // The folder that could not be made is named: here the file above.
  std::string failed;
  EXPECT_EQ(forcedir(t / "file/x/y", &failed), errc::not_a_directory);
  EXPECT_EQ(failed, t / "file");
  // The reason is mkdir's own, not that of a look at the name afterwards
  // (which finds nothing there): sysfs refuses new folders.
  if (direxists("/sys/kernel")) {
    // The second argument receives the path forcedir failed at, here the name it tried to make.
    const std::error_code sys = forcedir("/sys/calvorin-test-x", &failed);
    EXPECT_TRUE(sys && sys != errc::no_such_file_or_directory) << sys.message();
    EXPECT_EQ(failed, "/sys/calvorin-test-x");
  }

  // Only an empty folder goes: a/b still holds c. A second removal of c gives
  // no_such_file_or_directory.
  EXPECT_EQ(removeemptydir(t / "a/b"), errc::directory_not_empty);
  EXPECT_EQ(removeemptydir(t / "a/b/c/"), std::error_code());
  EXPECT_FALSE(direxists(t / "a/b/c"));
  EXPECT_EQ(removeemptydir(t / "a/b/c"), errc::no_such_file_or_directory);
}

TEST(Deltree, RemovesWholeTreeWithHiddenEntries) {
  TempDir t;
  // The tree holds names that begin with a dot and a FIFO, and each of them must go with the rest.
  test::makedirs(t / "old/sub/.hidden");
  writefile(t / "old/.h", "1");
  writefile(t / "old/sub/f", "2");
  writefile(t / "old/sub/.hidden/g", "3");
  ASSERT_EQ(::mkfifo((t / "old/fifo").c_str(), 0600), 0);
  test::makedirs(t / "empty");
  EXPECT_EQ(deltree(t / "old/"), std::error_code());
  EXPECT_FALSE(exists(t / "old"));
  EXPECT_EQ(deltree(t / "empty"), std::error_code());
  EXPECT_FALSE(exists(t / "empty"));
  // A crowded folder's files go in batches, on every worker.
  for (const int workers : {1, 8}) {
    test::makedirs(t / "crowd/sub");
    for (int i = 0; i < 1500; ++i) writefile(t / ("crowd/f" + std::to_string(i)), "");
    writefile(t / "crowd/sub/g", "");
    // nullptr asks for no list of what was left; the third argument is the number of workers.
    EXPECT_EQ(deltree(t / "crowd", nullptr, workers), std::error_code()) << workers;
    EXPECT_FALSE(exists(t / "crowd"));
  }
}

TEST(Deltree, NeverFollowsLinks) {
  TempDir t;
  test::makedirs(t / "outside/keep");
  writefile(t / "outside/keep/data", "precious");
  test::makedirs(t / "old");
  ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "old/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((t / "outside/keep/data").c_str(), (t / "old/filelink").c_str()), 0);
  ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "twinlink").c_str()), 0);

  // old holds only links; the links go, the folder they point to does not.
  EXPECT_EQ(deltree(t / "old"), std::error_code());
  EXPECT_FALSE(exists(t / "old"));
  // A link given as the tree itself goes, what it points to stays.
  EXPECT_EQ(deltree(t / "twinlink"), std::error_code());
  EXPECT_FALSE(exists(t / "twinlink"));
  EXPECT_EQ(test::readfile(t / "outside/keep/data"), "precious");
}

TEST(Deltree, FailsForWhatIsNoFolder) {
  TempDir t;
  writefile(t / "f", "x");
  std::vector<std::string> left;
  // Each failure adds "path: message" to left, in call order; the empty path leaves nothing before
  // the colon.
  EXPECT_EQ(deltree(t / "missing", &left), std::errc::no_such_file_or_directory);
  // A file is refused with not_a_directory and is not removed.
  EXPECT_EQ(deltree(t / "f", &left), std::errc::not_a_directory);
  EXPECT_TRUE(exists(t / "f"));
  EXPECT_EQ(deltree("", &left), std::errc::no_such_file_or_directory);
  EXPECT_EQ(left,
            (std::vector<std::string>{t / "missing: No such file or directory",
                                      t / "f: Not a directory", ": No such file or directory"}));
}

TEST(Deltree, KeepsWhatResistsAndRemovesTheRest) {
  TempDir t;
  const std::string work = t / "work";
  test::makedirs(work);
  std::string out;
  // Without privileges a file in a read-only folder cannot be removed.
  const int rc = test::rununprivilegedwith(
      {{work, 0777}},
      [&](std::string& o) {
        const std::string root = work + "/old";
        if (::mkdir(root.c_str(), 0755) != 0 || ::mkdir((root + "/locked").c_str(), 0755) != 0 ||
            ::mkdir((root + "/free").c_str(), 0755) != 0) {
          // A failed setup returns 3, so rc is not 0 and the test stops.
          return 3;
        }
        writefile(root + "/a", "1");
        writefile(root + "/free/b", "2");
        writefile(root + "/locked/c", "3");
        ::chmod((root + "/locked").c_str(), 0555);
        o += deltree(root) == std::errc::permission_denied ? "denied" : "other";
        // Flags for the root, a, free, locked and locked/c. The expected "1 0 0 1 1" shows that
        // deltree goes on past the refusal: a and free go, while locked, its file and so the root
        // stay.
        for (const char* p : {"", "/a", "/free", "/locked", "/locked/c"}) {
          o += std::string(" ") + (exists(root + p) ? "1" : "0");
        }
        ::chmod((root + "/locked").c_str(), 0755);
        return 0;
      },
      &out);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out, "denied 1 0 0 1 1");
}

// What a folder made a moment ago must be: empty, and its maker's. A folder
// swapped into its place fails.
TEST(Items, IsNewFolder) {
  test::TempDir t;
  test::makedirs(t / "new");
  test::makedirs(t / "full/sub");
  test::makedirs(t / "hidden");
  test::writefile(t / "hidden/.x", "");
  const auto isnew = [&](const std::string& p) {
    const UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed open gives false without calling isnewfolder.
    return fd && isnewfolder(fd.get());
  };
  EXPECT_TRUE(isnew(t / "new"));
  EXPECT_FALSE(isnew(t / "full"));
  // A hidden entry is enough to make a folder not new.
  EXPECT_FALSE(isnew(t / "hidden"));
  // Only root may chown; a folder owned by another id is not new.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((t / "new").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(isnew(t / "new"));
  }
}

TEST(Sizes, FoldersizeItemsizeFilesize) {
  TempDir t;
  test::makedirs(t / "d/sub");
  writefile(t / "d/ten", std::string(10, 'x'));
  writefile(t / "d/.twenty", std::string(20, 'x'));
  writefile(t / "d/sub/five", std::string(5, 'x'));
  test::makedirs(t / "empty");
  // 10 + 20 + 5 = 35: files at every depth, hidden ones included; folders add nothing, and a
  // missing folder gives 0.
  EXPECT_EQ(foldersize(t / "d"), 35);
  EXPECT_EQ(foldersize(t / "empty"), 0);
  EXPECT_EQ(foldersize(t / "missing"), 0);

  // A link counts with its own size, never with what it points to.
  writefile(t / "big", std::string(1000, 'x'));
  const std::string target = t / "big";
  ASSERT_EQ(::symlink(target.c_str(), (t / "d/link").c_str()), 0);
  ASSERT_EQ(::symlink((t / "d").c_str(), (t / "d/sub/loop").c_str()), 0);
  // A link's own size is the length of the path it holds, so the two links add the lengths of
  // t/big and t/d. The loop back to d is not entered again.
  const auto linksizes = static_cast<std::int64_t>(target.size() + (t / "d").size());
  EXPECT_EQ(foldersize(t / "d"), 35 + linksizes);

  EXPECT_EQ(itemsize(t / "missing"), 0);
  EXPECT_EQ(itemsize(t / "d/ten"), 10);
  // sub holds five bytes and the loop link, whose size is the length of t/d.
  EXPECT_EQ(itemsize(t / "d/sub"), 5 + static_cast<std::int64_t>((t / "d").size()));
  // filesize32 gives 0 for a folder and for a missing item.
  EXPECT_EQ(filesize32(t / "d"), 0);
  EXPECT_EQ(filesize32(t / "missing"), 0);

  // Sizes are 64-bit: a sparse 5 GiB file.
  const std::int64_t five = 5LL << 30;
  {
    const int fd = ::open((t / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, five), 0);
    ::close(fd);
  }
  EXPECT_EQ(filesize32(t / "huge"), five);
  EXPECT_EQ(itemsize(t / "huge"), five);
  test::makedirs(t / "h");
  // Moved into h, so foldersize of h counts this one file alone.
  ASSERT_EQ(::rename((t / "huge").c_str(), (t / "h/huge").c_str()), 0);
  EXPECT_EQ(foldersize(t / "h"), five);
}

TEST(Itemdate, FileTimesAndMidnight) {
  TempDir t;
  // A missing item or an empty path gives empty text.
  EXPECT_EQ(itemdate(t / "missing"), "");
  EXPECT_EQ(itemdate(""), "");
  writefile(t / "f", "x");

  // tm_mon counts from zero; tm_isdst of -1 lets mktime decide daylight saving itself, so the
  // result is local midnight.
  std::tm tm{};
  tm.tm_year = 2021 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 14;
  tm.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&tm);
  test::setmtime(t / "f", midnight);
  // At exactly midnight itemdate gives the date alone, with no space in it, as datetimetext with
  // true does.
  const std::string dateonly = itemdate(t / "f");
  EXPECT_EQ(dateonly, datetimetext(midnight, true));
  EXPECT_EQ(dateonly.find(' '), std::string::npos) << dateonly;

  // 3661 seconds is one hour, one minute and one second past midnight, so the time is shown as
  // well.
  test::setmtime(t / "f", midnight + 3661);
  EXPECT_EQ(itemdate(t / "f"), datetimetext(midnight + 3661, false));
  EXPECT_NE(itemdate(t / "f"), dateonly);
}

TEST(Itemdate, FolderShowsItsCreationTime) {
  TempDir t;
  test::makedirs(t / "d");
  struct statx sx;
  ASSERT_EQ(::statx(AT_FDCWD, (t / "d").c_str(), 0, STATX_BTIME, &sx), 0);
  // Without a birth time in the statx mask there is nothing to compare against, so the test is
  // skipped.
  if (!(sx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "this file system keeps no birth time";
  test::setmtime(t / "d", 1000000000);  // a last change in 2001, long before its birth
  // The folder's date is its birth time, date only, whatever its last change says.
  EXPECT_EQ(itemdate(t / "d"), datetimetext(static_cast<std::time_t>(sx.stx_btime.tv_sec), true));
}

TEST(Folders, InstalledProgramFolder) {
  TempDir t;
  test::makedirs(t / "usr/bin");
  test::makedirs(t / "usr/share/doc/calvorin");
  // The help page name there is made as a folder, so it exists but is no file.
  test::makedirs(t / "portable/share/doc/calvorin/Calvorin.html");
  writefile(t / "usr/share/doc/calvorin/Calvorin.html", "<html></html>");
  test::makedirs(t / "built/bin");
  writefile(t / "built/bin/Calvorin.html", "<html></html>");
  const struct {
    std::string folder;
    bool installed;
  } cases[] = {
      {t / "usr/bin", true},
      {t / "usr/bin/", true},
      {t / "usr", false},           // the documents must be beside a bin folder
      {t / "built/bin", false},     // a build keeps the help page beside the program
      {t / "portable/bin", false},  // "Calvorin.html" there is a folder
      {"/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE puts the folder in any failure message.
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(isinstalledprogramfolder(c.folder), c.installed);
  }
}

TEST(Folders, DatafolderIsTheProgramFolderWhenWritable) {
  const std::string pf = programfolder();
  ASSERT_FALSE(pf.empty());
  EXPECT_TRUE(direxists(pf));
  // datafolder is only checked against programfolder when the program folder can be written.
  if (::access(pf.c_str(), W_OK) == 0) {
    EXPECT_EQ(datafolder(), pf);
  }
}

}  // namespace
}  // namespace calvorin
