#include "twin/mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "fsutil/fd.h"

namespace calvorin {

namespace {

constexpr std::string_view kHead = "calvorin twin 1\n";
// Far more than a path needs; a larger mark is no mark of ours.
constexpr std::size_t kMaxMark = 1 << 16;

std::string_view formword(TwinForm f) {
  switch (f) {
    case TwinForm::size:
      return "size";
    case TwinForm::fill:
      return "fill";
    case TwinForm::sparse:
      return "sparse";
    case TwinForm::empty:
      break;
  }
  return "empty";
}

std::string marktext(const TwinMark& m) {
  std::string t(kHead);
  t += formword(m.form);
  t += '\n';
  t += m.source;
  return t;
}

ErrorOr<TwinMark> parsemark(std::string_view t) {
  if (!t.starts_with(kHead)) return std::errc::illegal_byte_sequence;
  t.remove_prefix(kHead.size());
  const std::size_t nl = t.find('\n');
  if (nl == std::string_view::npos) return std::errc::illegal_byte_sequence;
  TwinMark m;
  const std::string_view word = t.substr(0, nl);
  if (word == "size") {
    m.form = TwinForm::size;
  } else if (word == "fill") {
    m.form = TwinForm::fill;
  } else if (word == "sparse") {
    m.form = TwinForm::sparse;
  } else if (word != "empty") {
    return std::errc::illegal_byte_sequence;
  }
  m.source = t.substr(nl + 1);
  return m;
}

// Errors that say the file system keeps no such attribute, or none this
// large (a FUSE file system may not know the call at all): the mark then
// goes into a file.
bool noattributes(int e) {
  return e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS || e == E2BIG || e == ENOSPC || e == ERANGE;
}

std::error_code writemarkfile(int dirfd, const std::string& text) {
  UniqueFd fd(
      ::openat(dirfd, kMarkFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return syserror();
  if (const std::error_code ec = writeall(fd.get(), text)) return ec;
  return fd.close();
}

ErrorOr<TwinMark> readmarkfile(int dirfd) {
  UniqueFd fd(::openat(dirfd, kMarkFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    return errno == ENOENT ? std::errc::no_message_available : ErrorOr<TwinMark>(syserror());
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return syserror();
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxMark)) {
    return std::errc::illegal_byte_sequence;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return syserror();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return parsemark(text);
}

}  // namespace

std::error_code setmark(int dirfd, const TwinMark& mark) {
  const std::string text = marktext(mark);
  if (::fsetxattr(dirfd, kMarkAttribute, text.data(), text.size(), 0) == 0) return {};
  if (!noattributes(errno)) return syserror();
  return writemarkfile(dirfd, text);
}

ErrorOr<TwinMark> readmark(int dirfd) {
  std::string text(kMaxMark, '\0');
  const ssize_t n = ::fgetxattr(dirfd, kMarkAttribute, text.data(), text.size());
  if (n >= 0) {
    text.resize(static_cast<std::size_t>(n));
    return parsemark(text);
  }
  if (errno != ENODATA && !noattributes(errno)) return syserror();
  return readmarkfile(dirfd);
}

}  // namespace calvorin
