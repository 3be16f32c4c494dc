// The folder size walk that can be stopped and shared between threads.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stop_token>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "testsupport.h"

namespace calvorin {
namespace {

using test::makedirs;
using test::TempDir;
using test::writefile;

TEST(FolderSizeWalk, AgreesWithTheSingleWalkOnEveryThreadCount) {
  TempDir t;
  std::int64_t expect = 0;
  for (int d = 0; d < 12; ++d) {
    const std::string f = t / ("tree/f" + std::to_string(d) + "/g" + std::to_string(d % 3));
    makedirs(f);
    for (int i = 0; i < 7; ++i) {
      writefile(f + "/n" + std::to_string(i), std::string(static_cast<std::size_t>(d + i), 'x'));
      expect += d + i;
    }
  }
  writefile(t / "tree/.top", std::string(100, 'x'));
  expect += 100;
  // A crowded folder's files are added up in batches, on every worker.
  makedirs(t / "tree/crowd");
  for (int i = 0; i < 1500; ++i) {
    writefile(t / ("tree/crowd/n" + std::to_string(i)),
              std::string(static_cast<std::size_t>(i % 13), 'x'));
    expect += i % 13;
  }
  // Links count with their own size and are never followed.
  ASSERT_EQ(::symlink((t / "tree").c_str(), (t / "tree/f1/loop").c_str()), 0);
  expect += static_cast<std::int64_t>((t / "tree").size());
  ASSERT_EQ(foldersize(t / "tree"), expect);
  for (int threads : {0, 1, 2, 4, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(foldersize(t / "tree/", std::stop_token(), threads), expect);
  }
  // The folder asked for may itself be a link.
  ASSERT_EQ(::symlink((t / "tree").c_str(), (t / "treelink").c_str()), 0);
  EXPECT_EQ(foldersize(t / "treelink", std::stop_token(), 2), expect);
  EXPECT_EQ(foldersize(t / "missing", std::stop_token(), 2), 0);
}

TEST(FolderSizeWalk, UnreadableFolderAddsNothing) {
  TempDir t;
  makedirs(t / "d/shut");
  writefile(t / "d/open", std::string(10, 'x'));
  writefile(t / "d/shut/hidden", std::string(1000, 'x'));
  const std::string d = t / "d";
  const int rc = test::rununprivilegedwith({{t / "d/shut", 0}}, [&](std::string&) {
    return foldersize(d, std::stop_token(), 2) == std::int64_t{10} ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

// A tree far deeper than the descriptors a process may hold is counted
// exactly: every level has subfolders on both sides of the one that goes on,
// so whichever is read first, the others wait with their folder still needed.
// Each level has a name of its own and a file of its own size in each side
// folder, so a folder passed over or reached at the wrong level shows.
TEST(FolderSizeWalk, DeepTreeWithFewDescriptorsIsCountedExactly) {
  constexpr int kDepth = 3000;
  TempDir t(TempDir::Where::memory);
  const std::string top = t / "deep";
  makedirs(top);
  std::int64_t expect = 0;
  {
    const auto sized = [&](int dirfd, const char* name, std::int64_t size) {
      UniqueFd f(::openat(dirfd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(f);
      ASSERT_EQ(::ftruncate(f.get(), size), 0);
      expect += size;
    };
    UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < kDepth; ++i) {
      const std::string next = "level" + std::to_string(i);
      for (const std::string& sub : {std::string("a"), next, std::string("e")})
        ASSERT_EQ(::mkdirat(fd.get(), sub.c_str(), 0755), 0);
      for (const char* side : {"a", "e"}) {
        UniqueFd s(::openat(fd.get(), side, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        sized(s.get(), "g", i + 1);
      }
      if (i % 250 == 0) sized(fd.get(), "f", 10000 + i);
      fd.reset(::openat(fd.get(), next.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(fd);
    }
    sized(fd.get(), "leaf", 12345);
  }
  std::string out;
  const int rc = test::rununprivileged(
      [&](std::string& o) {
        const rlimit fds{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &fds) != 0) return 1;
        for (int threads : {1, 2}) {
          o += std::to_string(threads) + ": " +
               std::to_string(foldersize(top, std::stop_token(), threads).valueor(-1)) + "\n";
        }
        return 0;
      },
      &out);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out, "1: " + std::to_string(expect) + "\n2: " + std::to_string(expect) + "\n");
  EXPECT_EQ(deltree(top), std::error_code());  // by descriptors, far faster than by its long paths
}

TEST(FolderSizeWalk, StoppedWalkAnswersNothing) {
  TempDir t;
  makedirs(t / "d");
  writefile(t / "d/x", "x");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(foldersize(t / "d", stop.get_token(), 2).error(), std::errc::operation_canceled);
}

}  // namespace
}  // namespace calvorin
