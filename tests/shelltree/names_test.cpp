// Masks, the name order, id lists and the mount table: the pure parts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shelltree/masks.h"
#include "shelltree/namespace.h"
#include "testsupport.h"

namespace calvorin::shell {
namespace {

struct MaskCase {
  const char* mask;
  const char* name;
  bool passes;
};

// These rows fix the matching rules. Matching ignores case and must cover the whole name, "?"
// takes exactly one character, an empty mask passes nothing, and "*" alone passes even an empty
// name.
TEST(MatchMask, Table) {
  const MaskCase cases[] = {
      {"*.txt", "Readme.TXT", true},
      {"*.*", "README", false},
      {"*", "any name", true},
      {"a*.txt", "abc.txt", true},
      {"*.ba?", "x.bak", true},
      {"*.ba?", "x.ba", false},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "a.txt.txt", false},
      {"abc", "ABC", true},
      {"abc", "abcd", false},
      {"", "x", false},
      {"*.*", "a.b", true},
      {"?b*", "ab", true},
      {"a*b*c", "axbyc", true},
      {"a*", "", false},
      {"*", "", true},
  };
  for (const auto& c : cases) {
    // On failure the message names both the mask and the name.
    EXPECT_EQ(MatchMask(c.name, c.mask), c.passes) << c.mask << " vs " << c.name;
  }
}

TEST(MatchMask, ListAndText) {
  // Blanks are trimmed and empty entries dropped; an empty or blank text joins to "*.*".
  EXPECT_EQ(joinmasks(splitmasks(" *.txt ; ; *.doc ")), "*.txt;*.doc");
  EXPECT_EQ(joinmasks(splitmasks("")), "*.*");
  EXPECT_EQ(joinmasks(splitmasks("   ")), "*.*");
  const auto none = splitmasks(";");
  // ";" holds no mask at all, and an empty list passes every name.
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(MatchMasks("whatever", none));
  const std::vector<std::string> two{"*.txt", "*.doc"};
  EXPECT_TRUE(MatchMasks("a.doc", two));
  EXPECT_FALSE(MatchMasks("a.pdf", two));
}

TEST(NameOrder, CaseFoldedWithNumbers) {
  std::vector<std::string> names{"a10", "B",   "a9",           "a",     "A",
                                 "b2",  "b02", "\xC3\x84rger", "Zebra", "bad\xFF"};
  // namecompare below 0 means x comes first, so std::sort gets a strict ordering.
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) { return namecompare(x, y) < 0; });
  // Digit runs compare as numbers (a9 before a10), b2 comes before b02, and for names that differ
  // only in case the upper-case one comes first. The name with a byte that is not UTF-8 still gets
  // a fixed place.
  const std::vector<std::string> want{"A",  "a",   "a9",      "a10",   "B",
                                      "b2", "b02", "bad\xFF", "Zebra", "\xC3\x84rger"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(namecompare("x", "x"), 0);
  // namecompare returns 0 only for identical bytes, so "x" and "X" are never equal.
  EXPECT_NE(namecompare("x", "X"), 0);  // equal only for equal bytes
  // Case folding beyond ASCII: Ä and ä sort together, before b.
  EXPECT_LT(namecompare("\xC3\xA4",
                        "\xC3\x84"
                        "a"),
            0);
}

TEST(IdList, Operations) {
  IdList l{kComputerId, "/", "usr"};
  EXPECT_EQ(idcount(l), 3u);
  // idconcat gives the list with one more id at the end; idcount counts 3 for the three ids given.
  EXPECT_EQ(idconcat(l, "bin"), (IdList{kComputerId, "/", "usr", "bin"}));
}

TEST(MountInfo, VolumesOnly) {
  const std::string text =
      "22 28 0:21 / /proc rw - proc proc rw\n"
      "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "40 28 0:6 / /dev/shm rw - tmpfs tmpfs rw\n"
      "41 28 8:17 / /media/ann/My\\040Stick rw - vfat /dev/sdb1 rw\n"
      "42 28 0:50 / /srv/share rw - nfs4 host:/export rw\n"
      "43 28 8:2 / /data rw shared:1 - xfs /dev/sda2 rw\n"
      "44 28 0:60 / /data rw - tmpfs tmpfs rw\n"  // covers the disk below it
      "45 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
      "garbage line\n";
  const auto v = parsemountinfo(text);
  std::vector<std::string> mps;
  for (const auto& x : v) mps.push_back(x.mountpoint);
  // The escaped \040 in the mount point is decoded to a space.
  EXPECT_EQ(mps, (std::vector<std::string>{"/", "/media/ann/My Stick", "/srv/share"}));
  // The vfat stick is removable; the nfs4 share is not, and it keeps its type.
  EXPECT_TRUE(v[1].removable);
  EXPECT_FALSE(v[2].removable);
  EXPECT_EQ(v[2].fstype, "nfs4");
  // Without a line for "/", the root is a volume all the same.
  EXPECT_EQ(parsemountinfo("").front().mountpoint, "/");
}

TEST(NameSpace, ParsesThroughLongestMountPoint) {
  calvorin::test::TempDir tmp;
  const std::string vol = tmp / "vol";
  calvorin::test::makedirs(vol + "/deep");
  calvorin::test::writefile(tmp / "mi",
                            "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                            "50 28 8:1 / " +
                                vol + " rw - ext4 /dev/sdz9 rw\n");
  NameSpace ns({tmp / "home", "", tmp / "mi", true, {}});
  // The longest mount point that matches whole names becomes a single id after Computer, and the
  // trailing slash is dropped.
  EXPECT_EQ(*ns.parseabsolute(vol + "/deep/"), (IdList{kComputerId, vol, "deep"}));
  // A mount point matches whole names only.
  const IdList beside = *ns.parseabsolute(vol + "x/a");
  // vol+"x" is not below vol, so the path goes through the "/" volume name by name; the id before
  // "a" is "volx".
  EXPECT_EQ(beside[1], "/");
  EXPECT_EQ(beside[beside.size() - 2], "volx");
  EXPECT_FALSE(ns.parseabsolute("relative/path"));
  EXPECT_FALSE(ns.parseabsolute(""));
  // "." and ".." are resolved within the path, so usr/./lib/.. reduces to usr.
  EXPECT_EQ(*ns.parseabsolute("/usr/./lib/../bin"), (IdList{kComputerId, "/", "usr", "bin"}));
  EXPECT_EQ(ns.idtopath(IdList{kComputerId, vol, "deep"}), vol + "/deep");
  // Computer alone has no path, so idtopath gives an empty string.
  EXPECT_EQ(ns.idtopath(IdList{kComputerId}), "");
  EXPECT_EQ(ns.idtopath(IdList{kComputerId, "/"}), "/");
  // Relative to a folder: the names below it; nothing outside it.
  EXPECT_EQ(*ns.parse(IdList{kComputerId, vol}, vol + "/deep"), (IdList{"deep"}));
  // A path outside the given folder does not parse relative to it.
  EXPECT_FALSE(ns.parse(IdList{kComputerId, vol}, "/usr"));
  EXPECT_EQ(*ns.parse(IdList{kHomeId}, tmp / "home/x"), (IdList{"x"}));
}

// Behind a slow file system the statuses are asked by several threads: the
// items, their order and what they say are those of a local listing, but for
// the subfolder mark, which every folder gets there without a look inside.
TEST(NameSpace, ASlowFileSystemListsTheSameItemsInTheSameOrder) {
  calvorin::test::TempDir tmp;
  const std::string top = tmp / "top";
  calvorin::test::makedirs(top);
  for (int i = 0; i < 60; ++i) {
    calvorin::test::writefile(top + "/file " + std::to_string(i), std::string(i, 'x'));
  }
  for (int i = 0; i < 30; ++i) {
    const std::string d = top + "/folder " + std::to_string(i);
    calvorin::test::makedirs(i % 3 == 0 ? d + "/sub" : d);
  }
  calvorin::test::makedirs(top + "/.hidden/sub");
  calvorin::test::writefile(top + "/.hiddenfile", "x");
  ASSERT_EQ(::symlink("folder 3", (top + "/link to folder").c_str()), 0);
  ASSERT_EQ(::symlink("gone", (top + "/dangling").c_str()), 0);
  calvorin::test::writefile(tmp / "mi", "28 1 254:0 / / rw - ext4 /dev/vda rw\n");
  // The two namespaces differ only in the slow predicate: it answers false for every descriptor in
  // one and true in the other.
  NameSpace local({tmp / "home", "", tmp / "mi", true, [](int) { return false; }});
  NameSpace slow({tmp / "home", "", tmp / "mi", true, [](int) { return true; }});
  const Folder f{Folder::kFileSystem, top, {}};
  const unsigned listings[] = {kEnumFolders, kEnumFolders | kEnumNonFolders,
                               kEnumFolders | kEnumNonFolders | kEnumIncludeHidden};
  for (const unsigned flags : listings) {
    SCOPED_TRACE(flags);
    std::vector<EnumItem> a, b;
    ASSERT_TRUE(local.enumerate(f, flags, a));
    ASSERT_TRUE(slow.enumerate(f, flags, b));
    ASSERT_EQ(a.size(), b.size());
    // The 30 folders and the link to one are in every listing.
    ASSERT_GE(a.size(), 31u);  // the folders and the link to one at least
    for (std::size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE(a[i].id);
      EXPECT_EQ(a[i].id, b[i].id);
      EXPECT_EQ(a[i].size, b[i].size);
      EXPECT_EQ(a[i].mtime, b[i].mtime);
      EXPECT_EQ(a[i].ino, b[i].ino);
      // Apart from the subfolder mark, everything is the same as in the local listing.
      EXPECT_EQ(a[i].attrs & ~kAttrHasSubfolder, b[i].attrs & ~kAttrHasSubfolder);
      // In the slow listing every folder carries the subfolder mark and no non-folder does.
      EXPECT_EQ((b[i].attrs & kAttrHasSubfolder) != 0, (b[i].attrs & kAttrFolder) != 0);
    }
  }
}

}  // namespace
}  // namespace calvorin::shell
