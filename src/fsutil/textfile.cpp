/*
 * Whole-file reading, atomic rewriting of a file, and the line, blank and integer rules that text
 * files share. Reading comes in two forms: a capped read of a regular file below an open folder
 * that never follows links, and an unbounded read by path. Rewriting writes a hidden temporary
 * file beside the target, then renames it over the target. The functions are independent of each
 * other; splitlines takes its line ends from linespans.
 */
#include "fsutil/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "fsutil/fd.h"
#include "fsutil/items.h"

namespace calvorin {

namespace {

// The process's file-creation mask (umask can only be read by setting it).
mode_t currentumask() {
  // umask both sets the mask and returns the old one, so the mask is set back at once.
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

ErrorOr<std::string> readsmallfile(int dirfd, const char* name, std::size_t most) {
  // O_NONBLOCK keeps the open of a FIFO from blocking, and O_NOFOLLOW makes a link fail to open.
  UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return syserror();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return syserror();
  // The size is checked before the buffer is allocated, so a large or special file costs nothing.
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > most) {
    return std::errc::illegal_byte_sequence;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return syserror();
    // If the file shrank since fstat, read returns 0 early and the resize keeps only the bytes
    // read.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

std::error_code readtextfile(const std::string& path, std::string& out) {
  out.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return syserror();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec = syserror();
      // Partial content is discarded, so out is either the whole file or empty.
      out.clear();
      return ec;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code writetextfile(const std::string& path, std::string_view content) {
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::string target = path;
  struct stat st {};
  bool exists = false;
  // lstat looks at the link itself, not at its target.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      // Rewrite what the link points to, and keep the link.
      if (ErrorOr<std::string> real = realpathof(path)) {
        target = std::move(*real);
        exists = ::stat(target.c_str(), &st) == 0;
      }
    } else {
      exists = true;
    }
  } else if (errno != ENOENT) {
    return syserror();
  }
  if (exists) {
    if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    // The file's own protection counts, as it would for a write in place.
    if (::access(target.c_str(), W_OK) != 0) return syserror();
  }

  // For "/etc/x.conf" this gives folder "/etc" and temp "/etc/.x.conf.XXXXXX"; "/x" gives
  // "/.x.XXXXXX"; "x" gives "./.x.XXXXXX".
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tmp = folder + (folder == "/" ? "" : "/") + "." + name + ".XXXXXX";
  // mkostemp rewrites the XXXXXX in place, which is why tmp.data() is passed.
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return syserror();

  std::error_code ec = writeall(fd.get(), content);
  if (!ec) {
    // An existing file keeps all 07777 bits; a new file gets 0666 under the umask, e.g. 0644 with
    // umask 022.
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentumask());
    if (::fchmod(fd.get(), mode) != 0) ec = syserror();
  }
  if (!ec && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // Keep the owner when we may (as root); otherwise the new file is ours.
    [[maybe_unused]] const int ignored = ::fchown(fd.get(), st.st_uid, st.st_gid);
  }
  // The data reaches the disk before the rename makes it visible under the target's name.
  if (!ec && ::fsync(fd.get()) != 0) ec = syserror();
  // A close error counts only when nothing failed before it.
  if (const std::error_code closed = fd.close(); !ec) ec = closed;
  if (!ec && ::rename(tmp.c_str(), target.c_str()) != 0) ec = syserror();
  // On any failure the temporary file is removed and the target is left untouched.
  if (ec) ::unlink(tmp.c_str());
  return ec;
}

std::vector<std::string> splitlines(std::string_view text) {
  std::vector<std::string> lines;
  for (const LineSpan& l : linespans(text))
    lines.emplace_back(text.substr(l.begin, l.end - l.begin));
  return lines;
}

// {"a","b"} gives "a\nb\n".
std::string joinlines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += "\n";
  }
  return out;
}

std::string_view trimblanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool strtoint32(std::string_view text, std::int32_t& value) {
  std::string_view s = trimblanks(text);
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  bool hex = false;
  if (!s.empty() && s.front() == '$') {
    hex = true;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = true;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (const char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    // Checked after each digit, so v stays below 2^36 and cannot wrap. Leading zeros may exceed 8
    // digits.
    if (v > 0xFFFFFFFFull) return false;
  }
  if (hex) {
    // A 32-bit pattern, as the original reads "$FFFFFFFF" as -1.
    std::uint32_t u = static_cast<std::uint32_t>(v);
    // Unsigned negation wraps: "-$1" gives 0xFFFFFFFF, i.e. -1.
    if (neg) u = 0u - u;
    value = static_cast<std::int32_t>(u);
    return true;
  }
  // The negative limit is one larger, so "-2147483648" is accepted.
  if (v > (neg ? 2147483648ull : 2147483647ull)) return false;
  value =
      neg ? static_cast<std::int32_t>(-static_cast<std::int64_t>(v)) : static_cast<std::int32_t>(v);
  return true;
}

}  // namespace calvorin
