/*
 * Checks the mount helpers. realplace turns a path seen through a mount into the file system's
 * device and the path within it, either from a mount table text in the /proc/self/mountinfo layout
 * with a mount id, or from an open folder. placenesting tells whether one such place lies at or
 * below another.
 */
#include "fsutil/mounts.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>

#include "fsutil/fd.h"

namespace calvorin {
namespace {

// Where a folder seen through a mount lies on its file system.
TEST(Mounts, RealPlaceFromTheMountTable) {
  // Each line holds the mount id, the parent id, the device, the root within the file system, the
  // mount point and options, then after the dash the type and source. "\040" is the table's
  // escaped blank.
  const std::string table =
      "21 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 21 254:0 /srv/data/sub /mnt/view rw - ext4 /dev/vda rw\n"
      "41 21 254:0 /srv/odd\\040name /mnt/with\\040blank rw - ext4 /dev/vda rw\n"
      "42 21 0:50 / /media/usb rw - vfat /dev/sdb1 rw\n";
  const struct {
    std::uint64_t id;
    std::string seen, fs, path;
  } rows[] = {
      {21, "/", "254:0", "/"},
      {21, "/srv/data/sub/x", "254:0", "/srv/data/sub/x"},
      {40, "/mnt/view", "254:0", "/srv/data/sub"},
      {40, "/mnt/view/deeper/y", "254:0", "/srv/data/sub/deeper/y"},
      {41, "/mnt/with blank/z", "254:0", "/srv/odd name/z"},
      {42, "/media/usb/a", "0:50", "/a"},
  };
  for (const auto& r : rows) {
    // The part of the seen path below the mount point is appended to that mount's root: under
    // mount 40, /mnt/view/deeper/y gives /srv/data/sub/deeper/y.
    const ErrorOr<RealPlace> p = realplace(table, r.id, r.seen);
    ASSERT_TRUE(p) << r.seen;
    EXPECT_EQ(p->fs, r.fs) << r.seen;
    EXPECT_EQ(p->path, r.path) << r.seen;
  }
  // A mount id the table does not hold, or a path outside its mount point.
  EXPECT_FALSE(realplace(table, 99, "/x"));
  // /mnt/viewer begins with the text /mnt/view but is no path below it.
  EXPECT_FALSE(realplace(table, 40, "/mnt/viewer"));

  const auto place = [](const char* fs, const char* path) { return RealPlace{fs, path}; };
  // 0 for the same place, 1 when the second lies below the first on the same device, -1 otherwise,
  // including a bare text prefix, another device or the reverse order.
  EXPECT_EQ(placenesting(place("1:2", "/a"), place("1:2", "/a")), 0);
  EXPECT_EQ(placenesting(place("1:2", "/a"), place("1:2", "/a/b")), 1);
  EXPECT_EQ(placenesting(place("1:2", "/"), place("1:2", "/a")), 1);
  EXPECT_EQ(placenesting(place("1:2", "/a"), place("1:2", "/ab")), -1);
  EXPECT_EQ(placenesting(place("1:2", "/a"), place("1:3", "/a/b")), -1);
  EXPECT_EQ(placenesting(place("1:2", "/a/b"), place("1:2", "/a")), -1);
}

TEST(Mounts, RealPlaceOfAnOpenFolder) {
  const UniqueFd fd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  const ErrorOr<RealPlace> p = realplace(fd.get());
  ASSERT_TRUE(p) << p.error().message();
  // proc is mounted at its own root, so the path within it is "/".
  EXPECT_EQ(p->path, "/");  // the root of the proc file system
}

}  // namespace
}  // namespace calvorin
