#include "twin/mark.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <string>

#include "fsutil/fd.h"
#include "testsupport.h"

namespace calvorin {
namespace {

using test::makedirs;
using test::TempDir;
using test::writefile;

TEST(TwinMark, SetReadAndWhatIsNoMark) {
  TempDir t;
  const auto opened = [&](const std::string& name) {
    makedirs(t / name);
    return UniqueFd(::open((t / name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  };
  // Set and read back, in every form, and with a path of any bytes.
  for (const TwinMark& m :
       {TwinMark{TwinForm::empty, "/home/ann/Photos"}, TwinMark{TwinForm::size, "/a\nb"},
        TwinMark{TwinForm::fill, "/bad\xff\xfe"}, TwinMark{TwinForm::sparse, "/s"}}) {
    const UniqueFd fd = opened("set" + std::to_string(static_cast<int>(m.form)));
    ASSERT_FALSE(setmark(fd.get(), m));
    const ErrorOr<TwinMark> back = readmark(fd.get());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, m);
  }
  // No mark at all.
  EXPECT_EQ(readmark(opened("plain").get()).error(), std::errc::no_message_available);
  // The file form, as a file system without attributes keeps it.
  {
    const UniqueFd fd = opened("file");
    writefile(t / ("file/" + std::string(kMarkFile)), "calvorin twin 1\nsize\n/x");
    const ErrorOr<TwinMark> back = readmark(fd.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (TwinMark{TwinForm::size, "/x"}));
  }
  // What only looks like a mark.
  for (const std::string& text :
       {std::string("calvorin twin 2\nempty\n/x"), std::string("calvorin twin 1\nbig\n/x"),
        std::string("calvorin twin 1\nempty")}) {
    const UniqueFd fd = opened("odd" + std::to_string(text.size()));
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

}  // namespace
}  // namespace calvorin
