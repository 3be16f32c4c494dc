// What another user can copy, swap or put into a twin never gets anything
// outside the twin removed, and never stops a run for good. The other user is
// a real one (nobody, when the tests run as root).
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <functional>
#include <string>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/paths.h"
#include "runhost.h"
#include "twin/mark.h"
#include "twin/names.h"

namespace calvorin {
namespace {

using test::exists;
using test::makedirs;
using test::readfile;
using test::RunSetup;
using test::TempDir;
using test::writefile;

int asother(const std::function<bool()>& fn) {
  return test::rununprivileged([&](std::string&) { return fn() ? 0 : 1; });
}

std::string markof(const std::string& folder) {
  std::string text(4096, '\0');
  const ssize_t n = ::getxattr(folder.c_str(), kMarkAttribute, text.data(), text.size());
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

bool setmarktext(const std::string& folder, const std::string& text) {
  return ::setxattr(folder.c_str(), kMarkAttribute, text.data(), text.size(), 0) == 0;
}

// The two runs that remove from an old twin: --overwrite, which empties it,
// and --update, which removes what is gone from the source.
enum class Mode { overwrite, update };

struct TrustTest : ::testing::Test {
  TempDir t;
  std::string src = t / "src", dst = t / "dst";
  std::string twin = dst + "/calvorin_of_" + pathtoname(src);
  TrustTest() {
    makedirs(src + "/a/sub");
    writefile(src + "/a/sub/f", "x");
    makedirs(dst);
  }
  void maketwin() {
    RunSetup s(0);
    s.request = {src, dst, {false, false, true}};
    s.run();
    ASSERT_EQ(s.result.end, RunEnd::ready);
  }
  // Runs mode on the twin; s holds what the run said.
  void run(RunSetup& s, Mode mode) {
    if (mode == Mode::overwrite) {
      s.request = {src, dst, {false, false, true}};
      s.run();
    } else {
      s.request = {src, twin, {}};
      s.result = s.engine.updatetwin(s.request);
    }
  }
  // A folder of another user's files that the attacker may move: in a
  // folder every user may write, as a shared drop folder is.
  std::string victims() {
    makedirs(t / "shared/victim");
    writefile(t / "shared/victim/keep", "precious");
    ::chmod((t / "shared").c_str(), 0777);
    ::chmod((t / "shared/victim").c_str(), 0777);
    return t / "shared/victim";
  }
};

// In a destination every user may write, another user puts a folder of the
// run's user that holds other files at the twin's name, the twin's mark
// copied onto it: by that user where the folder is open to all, else as a
// copy that keeps attributes would (cp -a, a restore).
TEST_F(TrustTest, AMarkCopiedToAnotherFolderIsNoMark) {
  ASSERT_EQ(::chmod(dst.c_str(), 0777), 0);
  const auto refusal = [&](bool open, Mode mode) {
    const std::string done = mode == Mode::overwrite ? "removed" : "updated";
    return open ? "Fatal error: other users may change what is in folder " + twin +
                      ", so it is not " + done +
                      "! Remove the old twin yourself once: twins made now are writable by "
                      "their owner alone."
                : "Fatal error: folder " + twin +
                      " carries a twin mark that this user did not set on this folder (copied "
                      "from another folder, restored from a backup, or forged), and is not " +
                      done + "! Remove it yourself if it is an old twin.";
  };
  for (const bool open : {true, false}) {
    for (const Mode mode : {Mode::overwrite, Mode::update}) {
      SCOPED_TRACE(std::string(mode == Mode::overwrite ? "overwrite" : "update") +
                   (open ? ", folder open to all" : ", folder of its user alone"));
      maketwin();
      const std::string drop = dst + "/drop";
      makedirs(drop);
      writefile(drop + "/keep", "precious");
      ASSERT_EQ(::chmod(drop.c_str(), open ? 0777 : 0755), 0);
      if (open) {
        ASSERT_EQ(asother([&] { return setmarktext(drop, markof(twin)); }), 0);
      } else {
        ASSERT_TRUE(setmarktext(drop, markof(twin)));
      }
      ASSERT_EQ(asother([&] {
                  return ::rename(twin.c_str(), (dst + "/moved").c_str()) == 0 &&
                         ::rename(drop.c_str(), twin.c_str()) == 0;
                }),
                0);
      RunSetup s(1);
      run(s, mode);
      EXPECT_EQ(s.result.end, RunEnd::refused);
      EXPECT_EQ(s.host.ui.only("error: "), std::vector<std::string>{refusal(open, mode)});
      EXPECT_TRUE(s.hasline("Warning: every user may rename or replace the folders in " + dst +
                            " (writable by all, without the sticky bit)"));
      EXPECT_EQ(readfile(twin + "/keep"), "precious");
      TempDir gone;
      ASSERT_EQ(::rename(twin.c_str(), (gone / "drop").c_str()), 0);
      ASSERT_EQ(::rename((dst + "/moved").c_str(), (gone / "moved").c_str()), 0);
    }
  }
}

// A mark set before marks were sealed is taken, and sealed, only where no
// other user could have put a folder at the twin's name.
TEST_F(TrustTest, AnOldMarkIsSealedWhereOnlyItsUserCouldHavePutIt) {
  for (const mode_t parent : {0755, 0777}) {
    SCOPED_TRACE(parent);
    ASSERT_EQ(::chmod(dst.c_str(), parent), 0);
    maketwin();
    ASSERT_TRUE(setmarktext(twin, "calvorin twin 1\nempty\n" + src));
    writefile(twin + "/keep", "since");
    RunSetup s(1);
    run(s, Mode::update);
    if (parent == 0755) {
      EXPECT_EQ(s.result.end, RunEnd::ready);
      EXPECT_TRUE(s.hasline("The twin mark of " + twin + " is now sealed to its folder"));
      EXPECT_FALSE(exists(twin + "/keep"));
      const UniqueFd fd(::open(twin.c_str(), O_RDONLY | O_DIRECTORY));
      const ErrorOr<TwinMark> mark = readmark(fd.get());
      ASSERT_TRUE(mark);
      EXPECT_EQ(checkseal(fd.get(), *mark, *MarkKey::load(test::keyfolder(), false)), Seal::valid);
    } else {
      EXPECT_EQ(s.result.end, RunEnd::refused);
      EXPECT_EQ(s.host.ui.only("error: "),
                std::vector<std::string>{"Fatal error: folder " + twin +
                                         " carries a twin mark of an older kind, which any user "
                                         "who may write in its parent folder could have copied, "
                                         "and is not updated! Remove the old twin yourself once."});
      EXPECT_EQ(readfile(twin + "/keep"), "since");
      TempDir gone;
      ASSERT_EQ(::rename(twin.c_str(), (gone / "t").c_str()), 0);
    }
  }
}

// Twin folders are writable by their owner alone whatever the umask, so no
// other user can swap one for a folder of theirs.
// A source the run's user cannot read is refused before anything is made:
// no empty twin is left behind.
TEST_F(TrustTest, AnUnreadableSourceMakesNoTwin) {
  std::string said;
  const int status = test::rununprivilegedwith(
      {{t.path(), 0755}, {src, 0700}, {dst, 0777}},
      [&](std::string& out) {
        RunSetup s(1);
        s.request = {src, dst, {}};
        s.run();
        for (const std::string& e : s.host.ui.only("error: ")) out += e;
        return s.result.end == RunEnd::refused ? 0 : 1;
      },
      &said);
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(said, "Fatal error: source folder " + src + " cannot be read (Permission denied)!");
  EXPECT_TRUE(std::filesystem::is_empty(dst));
}

TEST_F(TrustTest, TwinFoldersAreWritableByTheirOwnerAlone) {
  const mode_t before = ::umask(0);
  maketwin();
  RunSetup s(0);
  s.request = {src, twin, {}};
  makedirs(src + "/a/new");
  writefile(src + "/a/new/g", "");
  s.result = s.engine.updatetwin(s.request);
  ::umask(before);
  for (const char* folder : {"", "/a", "/a/sub", "/a/new"}) {
    struct stat st;
    ASSERT_EQ(::stat((twin + folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
  }
  const std::string victim = victims();
  EXPECT_NE(asother([&] {
              return ::renameat2(AT_FDCWD, (twin + "/a/sub").c_str(), AT_FDCWD, victim.c_str(),
                                 RENAME_EXCHANGE) == 0;
            }),
            0);
}

// In an old twin whose folders others may write (made before twin folders
// were their owner's alone), another user swaps a twin folder for a folder
// of other files: nothing in it is removed, and the run says so.
TEST_F(TrustTest, NothingIsRemovedInAFolderAnotherUserMayHaveSwapped) {
  for (const Mode mode : {Mode::overwrite, Mode::update}) {
    SCOPED_TRACE(mode == Mode::overwrite ? "overwrite" : "update");
    maketwin();
    for (const char* folder : {"/a", "/a/sub"}) ::chmod((twin + folder).c_str(), 0777);
    const std::string victim = victims();
    ASSERT_EQ(asother([&] {
                return ::renameat2(AT_FDCWD, (twin + "/a/sub").c_str(), AT_FDCWD, victim.c_str(),
                                   RENAME_EXCHANGE) == 0;
              }),
              0);
    RunSetup s(1);
    run(s, mode);
    EXPECT_EQ(readfile(twin + "/a/sub/keep"), "precious");
    if (mode == Mode::overwrite) {
      EXPECT_EQ(s.result.end, RunEnd::refused);
      EXPECT_TRUE(s.hasline("Not removed: " + twin + "/a: other users may change what is in it"));
    } else {
      EXPECT_EQ(s.result.end, RunEnd::ready);
      EXPECT_EQ(s.result.skipped, 1);
      EXPECT_TRUE(s.hasline("Passing over " + twin + "/a: other users may change what is in it"));
    }
    // The whole old twin writable by others is refused at once.
    ::chmod(twin.c_str(), 0777);
    RunSetup again(1);
    run(again, mode);
    EXPECT_EQ(again.result.end, RunEnd::refused);
    EXPECT_EQ(again.host.ui.only("error: "),
              std::vector<std::string>{
                  "Fatal error: other users may change what is in folder " + twin +
                  ", so it is not " + (mode == Mode::overwrite ? "removed" : "updated") +
                  "! Remove the old twin yourself once: twins made now are writable by their "
                  "owner alone."});
    TempDir gone;
    ASSERT_EQ(::rename(twin.c_str(), (gone / "t").c_str()), 0);
    ASSERT_EQ(::rename((t / "shared/victim").c_str(), (gone / "v").c_str()), 0);
  }
}

// A FIFO in place of a twin file is something else than a twin: replaced by
// an update (told as a change), never opened for reading, so nothing waits
// for a writer that never comes.
TEST_F(TrustTest, AFifoInATwinIsReplacedNeverWaitedFor) {
  writefile(src + "/a/g", "12345");
  RunSetup first(0);
  first.request = {src, dst, {true, false, true}};
  first.run();
  ASSERT_EQ(first.result.end, RunEnd::ready);
  for (const char* name : {"/a/g.txt", "/a/sub/f.txt"}) {
    ASSERT_EQ(::unlink((twin + name).c_str()), 0);
    ASSERT_EQ(::mkfifo((twin + name).c_str(), 0666), 0);
  }
  // A hang ends the test program rather than the test run.
  ::alarm(60);
  RunSetup compare(1);
  compare.request = {src, twin, {true, false, false}};
  compare.result = compare.engine.comparetwin(compare.request);
  EXPECT_EQ(compare.result.changes, 2);
  RunSetup update(1);
  update.request = {src, twin, {true, false, false}};
  update.result = update.engine.updatetwin(update.request);
  ::alarm(0);
  EXPECT_EQ(update.result.end, RunEnd::ready);
  EXPECT_EQ(update.result.changes, 2);
  EXPECT_EQ(readfile(twin + "/a/g.txt"), "5");
  EXPECT_EQ(readfile(twin + "/a/sub/f.txt"), "1");
}

}  // namespace
}  // namespace calvorin
