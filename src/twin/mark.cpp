#include "twin/mark.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/textfile.h"

namespace calvorin {

namespace {

// Marks of the first kind carry no seal; they are still read, so that a
// run can tell an old twin from a folder that is none.
constexpr std::string_view kHeadUnsealed = "calvorin twin 1\n";
constexpr std::string_view kHead = "calvorin twin 2\n";
static_assert(kHead.size() == kHeadUnsealed.size());
// Far more than a path needs; a larger mark is no mark of ours.
constexpr std::size_t kMaxMark = 1 << 16;
constexpr std::size_t kSealHex = crypto_auth_hmacsha256_BYTES * 2;
static_assert(MarkKey::kSize == crypto_auth_hmacsha256_KEYBYTES);

// What makes the open folder this folder and no other: its inode, and its
// birth time where the file system keeps one (else its generation), so a
// new folder that happens to get a freed inode is still another folder.
// The device is left out: a disk plugged in anew may get another number.
ErrorOr<std::string> folderidentity(int dirfd) {
  struct statx sx;
  if (::statx(dirfd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0) {
    return syserror();
  }
  std::string id = "inode " + std::to_string(sx.stx_ino);
  if (sx.stx_mask & STATX_BTIME) {
    id +=
        " born " + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
  } else if (int generation = 0; ::ioctl(dirfd, FS_IOC_GETVERSION, &generation) == 0) {
    id += " generation " + std::to_string(static_cast<unsigned>(generation));
  }
  return id;
}

// The mark's line of its form and then what the twin keeps: "fill",
// "empty folder-times links". A reader that knows no keeps takes the line
// for no form it knows and removes or updates nothing.
std::string formline(const TwinMark& m) {
  std::string line(formword(m.form));
  if (const std::string keeps = keepwords(m.keeps); !keeps.empty()) line += ' ' + keeps;
  if (m.entries > 0) line += " entries:" + std::to_string(m.entries);
  return line;
}

// "entries:123" into n; false when word is not one.
bool entriesword(std::string_view word, std::int64_t& n) {
  constexpr std::string_view kHead = "entries:";
  if (!word.starts_with(kHead)) return false;
  word.remove_prefix(kHead.size());
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  return ec == std::errc() && end == word.data() + word.size() && n > 0;
}

// The seal of mark on the open folder dirfd, in hexadecimal.
ErrorOr<std::string> sealof(int dirfd, const TwinMark& mark, const MarkKey& key) {
  const ErrorOr<std::string> id = folderidentity(dirfd);
  if (!id) return id.error();
  std::string text(kHead);
  text += formline(mark);
  text += '\n';
  text += mark.source;
  text += '\0';
  text += *id;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         key.bytes().data());
  std::string hex(kSealHex + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), mac, sizeof mac);
  hex.pop_back();
  return hex;
}

std::string marktext(const TwinMark& m, const std::string& seal) {
  std::string t(kHead);
  t += formline(m);
  t += '\n';
  t += seal;
  t += '\n';
  t += m.source;
  return t;
}

// Takes the line up to the next "\n" off t; false when there is none.
bool takeline(std::string_view& t, std::string_view& line) {
  const std::size_t nl = t.find('\n');
  if (nl == std::string_view::npos) return false;
  line = t.substr(0, nl);
  t.remove_prefix(nl + 1);
  return true;
}

ErrorOr<TwinMark> parsemark(std::string_view t) {
  const bool sealed = t.starts_with(kHead);
  if (!sealed && !t.starts_with(kHeadUnsealed)) return std::errc::illegal_byte_sequence;
  t.remove_prefix(kHead.size());
  TwinMark m;
  std::string_view word;
  if (!takeline(t, word)) return std::errc::illegal_byte_sequence;
  const std::size_t blank = word.find(' ');
  if (!formofword(word.substr(0, blank), m.form)) return std::errc::illegal_byte_sequence;
  for (std::size_t at = blank; at != std::string_view::npos;) {
    const std::size_t next = word.find(' ', at + 1);
    const std::string_view w = word.substr(at + 1, next - at - 1);
    if (!addkeep(w, m.keeps) && !entriesword(w, m.entries)) {
      return std::errc::illegal_byte_sequence;
    }
    at = next;
  }
  if (sealed) {
    std::string_view seal;
    if (!takeline(t, seal) || seal.size() != kSealHex ||
        seal.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
      return std::errc::illegal_byte_sequence;
    }
    m.seal = seal;
  }
  m.source = t;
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
  const ErrorOr<std::string> text = readsmallfile(dirfd, kMarkFile, kMaxMark);
  if (!text) {
    return text.error() == std::errc::no_such_file_or_directory ? std::errc::no_message_available
                                                                : ErrorOr<TwinMark>(text.error());
  }
  return parsemark(*text);
}

// Only this process's user may read or change what the open file fd holds.
std::error_code ownedprivately(int fd, mode_t othersbits) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return syserror();
  if (st.st_uid != ::geteuid() || (st.st_mode & othersbits) != 0) {
    return std::make_error_code(std::errc::permission_denied);
  }
  return {};
}

// Makes the key file: written under a name of its own, then linked to its
// name in one step, so a second run at the same moment reads one whole key
// or makes none.
std::error_code makekey(int dirfd) {
  std::array<unsigned char, MarkKey::kSize> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  const std::string temp = std::string(".") + MarkKey::kFile + "." + std::to_string(::getpid()) +
                           "." + std::to_string(randombytes_random());
  UniqueFd fd(
      ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return syserror();
  std::error_code ec = writeall(
      fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!ec && ::fsync(fd.get()) != 0) ec = syserror();
  if (const std::error_code closed = fd.close(); !ec) ec = closed;
  if (!ec && ::linkat(dirfd, temp.c_str(), dirfd, MarkKey::kFile, 0) != 0 && errno != EEXIST) {
    ec = syserror();
  }
  ::unlinkat(dirfd, temp.c_str(), 0);
  return ec;
}

}  // namespace

ErrorOr<MarkKey> MarkKey::load(const std::string& folder, bool create) {
  if (::sodium_init() < 0) return std::errc::not_supported;
  if (create && !direxists(folder)) {
    if (const std::error_code ec = forcedir(parentpart(folder))) return ec;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return syserror();
  }
  const UniqueFd dirfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd) return syserror();
  // Whoever may change the folder could put a key of their own there.
  if (const std::error_code ec = ownedprivately(dirfd.get(), S_IWGRP | S_IWOTH)) return ec;
  UniqueFd fd(::openat(dirfd.get(), kFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd && errno == ENOENT && create) {
    if (const std::error_code ec = makekey(dirfd.get())) return ec;
    fd.reset(::openat(dirfd.get(), kFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
  if (!fd) return syserror();
  if (const std::error_code ec = ownedprivately(fd.get(), S_IRWXG | S_IRWXO)) return ec;
  MarkKey key;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return syserror();
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kSize) ||
      ::read(fd.get(), key.bytes_.data(), kSize) != static_cast<ssize_t>(kSize)) {
    return std::errc::illegal_byte_sequence;
  }
  return key;
}

std::error_code setmark(int dirfd, const TwinMark& mark, const MarkKey& key) {
  const ErrorOr<std::string> seal = sealof(dirfd, mark, key);
  if (!seal) return seal.error();
  const std::string text = marktext(mark, *seal);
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

Seal checkseal(int dirfd, const TwinMark& mark, const MarkKey& key) {
  if (mark.seal.empty()) return Seal::none;
  const ErrorOr<std::string> want = sealof(dirfd, mark, key);
  if (!want || want->size() != mark.seal.size()) return Seal::broken;
  return sodium_memcmp(want->data(), mark.seal.data(), want->size()) == 0 ? Seal::valid
                                                                          : Seal::broken;
}

}  // namespace calvorin
