#include "twin/mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "fsutil/fd.h"
#include "testsupport.h"

namespace calvorin {
namespace {

using test::makedirs;
using test::TempDir;
using test::writefile;

UniqueFd opendir(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

struct MarkTest : ::testing::Test {
  TempDir t;
  MarkKey key = *MarkKey::load(t / "keys", true);
  UniqueFd opened(const std::string& name) {
    makedirs(t / name);
    return opendir(t / name);
  }
};

TEST_F(MarkTest, SetReadAndWhatIsNoMark) {
  // Set and read back, in every form, with what the twin keeps, and with a
  // path of any bytes.
  for (const TwinMark& m : {TwinMark{TwinForm::empty, "/home/ann/Photos", {}, {}},
                            TwinMark{TwinForm::size, "/a\nb", {}, {true, false}},
                            TwinMark{TwinForm::fill, "/bad\xff\xfe", {}, {false, true}},
                            TwinMark{TwinForm::sparse, "/s", {}, {true, true}}}) {
    const UniqueFd fd = opened("set" + std::to_string(static_cast<int>(m.form)));
    ASSERT_FALSE(setmark(fd.get(), m, key));
    const ErrorOr<TwinMark> back = readmark(fd.get());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->form, m.form);
    EXPECT_EQ(back->source, m.source);
    EXPECT_EQ(back->keeps, m.keeps);
    EXPECT_EQ(checkseal(fd.get(), *back, key), Seal::valid);
  }
  // No mark at all.
  EXPECT_EQ(readmark(opened("plain").get()).error(), std::errc::no_message_available);
  // The file form, as a file system without attributes keeps it; a mark of
  // the first kind has no seal.
  {
    const UniqueFd fd = opened("file");
    writefile(t / ("file/" + std::string(kMarkFile)), "calvorin twin 1\nsize\n/x");
    const ErrorOr<TwinMark> back = readmark(fd.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (TwinMark{TwinForm::size, "/x", {}, {}}));
    EXPECT_EQ(checkseal(fd.get(), *back, key), Seal::none);
  }
  // What only looks like a mark.
  for (const std::string& text :
       {std::string("calvorin twin 2\nempty\n/x"), std::string("calvorin twin 1\nbig\n/x"),
        std::string("calvorin twin 1\nempty"), std::string("calvorin twin 2\nempty\nab12\n/x"),
        std::string("calvorin twin 3\nempty\n/x"), std::string("calvorin twin 1\nempty acls\n/x"),
        std::string("calvorin twin 1\nempty links \n/x")}) {
    const UniqueFd fd = opened("odd" + std::to_string(text.size()) + text.substr(14, 1));
    ASSERT_EQ(::fsetxattr(fd.get(), kMarkAttribute, text.data(), text.size(), 0), 0);
    EXPECT_EQ(readmark(fd.get()).error(), std::errc::illegal_byte_sequence) << text;
  }
  // A link in place of the mark file is not followed.
  {
    const UniqueFd fd = opened("link");
    writefile(t / "elsewhere", "calvorin twin 1\nempty\n/x");
    ASSERT_EQ(
        ::symlink((t / "elsewhere").c_str(), (t / ("link/" + std::string(kMarkFile))).c_str()), 0);
    EXPECT_FALSE(readmark(fd.get()));
  }
}

// A mark is worth something only on the folder it was set on, with the key
// it was set with: copied, restored or edited, it is broken.
TEST_F(MarkTest, ASealHoldsOnlyForItsFolderAndKey) {
  const UniqueFd twin = opened("twin");
  ASSERT_FALSE(setmark(twin.get(), {TwinForm::fill, "/src", {}, {false, true}}, key));
  std::string text(4096, '\0');
  const ssize_t n = ::fgetxattr(twin.get(), kMarkAttribute, text.data(), text.size());
  ASSERT_GT(n, 0);
  text.resize(static_cast<std::size_t>(n));
  const auto copyto = [&](int fd) {
    return ::fsetxattr(fd, kMarkAttribute, text.data(), text.size(), 0) == 0;
  };
  const auto sealof = [&](int fd, const MarkKey& k) {
    const ErrorOr<TwinMark> m = readmark(fd);
    return m ? checkseal(fd, *m, k) : Seal::broken;
  };

  // Copied to another folder, as any user who may write a folder can.
  const UniqueFd other = opened("other");
  ASSERT_TRUE(copyto(other.get()));
  EXPECT_EQ(sealof(other.get(), key), Seal::broken);
  // The folder made anew at the same name, as a restore from a backup does.
  ASSERT_EQ(::rename((t / "twin").c_str(), (t / "moved").c_str()), 0);
  const UniqueFd restored = opened("twin");
  ASSERT_TRUE(copyto(restored.get()));
  EXPECT_EQ(sealof(restored.get(), key), Seal::broken);
  // The folder itself, moved: still its own mark.
  EXPECT_EQ(sealof(twin.get(), key), Seal::valid);
  // Another user's key (another key folder).
  EXPECT_EQ(sealof(twin.get(), *MarkKey::load(t / "otherkeys", true)), Seal::broken);
  // The source or form edited in place.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"/src", "/etc"},
                                 {"\nfill links\n", "\nsize links\n"},
                                 {"\nfill links\n", "\nfill\n"},
                                 {"\nfill links\n", "\nfill folder-times links\n"}}) {
    std::string edited = text;
    edited.replace(edited.find(from), from.size(), to);
    ASSERT_EQ(::fsetxattr(twin.get(), kMarkAttribute, edited.data(), edited.size(), 0), 0);
    EXPECT_EQ(sealof(twin.get(), key), Seal::broken) << to;
  }
}

TEST_F(MarkTest, TheKeyIsMadeOnceAndReadByItsUserAlone) {
  const std::string folder = t / "cfg/calvorin";
  EXPECT_EQ(MarkKey::load(folder, false).error(), std::errc::no_such_file_or_directory);
  const ErrorOr<MarkKey> made = MarkKey::load(folder, true);
  ASSERT_TRUE(made) << made.error().message();
  const std::string file = folder + "/" + MarkKey::kFile;
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The same key at every load, with or without leave to make one.
  EXPECT_EQ(MarkKey::load(folder, true)->bytes(), made->bytes());
  EXPECT_EQ(MarkKey::load(folder, false)->bytes(), made->bytes());
  EXPECT_NE(MarkKey::load(t / "another", true)->bytes(), made->bytes());

  // A key that others could read, or put there, is no key.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(MarkKey::load(folder, true).error(), std::errc::permission_denied);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(MarkKey::load(folder, true).error(), std::errc::permission_denied);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  writefile(file, "short");
  EXPECT_EQ(MarkKey::load(folder, true).error(), std::errc::illegal_byte_sequence);
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::symlink((t / "elsewhere").c_str(), file.c_str()), 0);
  EXPECT_FALSE(MarkKey::load(folder, true));
}

}  // namespace
}  // namespace calvorin
