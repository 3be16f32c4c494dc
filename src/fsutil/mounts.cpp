/*
 * Tells which file system holds an open folder and where it lies on it, from the kernel's mount
 * table. realplace(fd) takes the folder's mount id from statx and its seen path from
 * /proc/self/fd, reads /proc/self/mountinfo, and hands all three to the text overload. That
 * overload finds the line of that mount id and maps the part of the seen path below the mount
 * point onto the mount's root. placenesting then compares two such places, using the same
 * component-wise prefix test, under, that realplace uses.
 */
#include "fsutil/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "fsutil/text.h"
#include "fsutil/textfile.h"

namespace calvorin {

namespace {

// Is path the folder base itself or below it ("/a" holds "/a/b", not "/ab")?
bool under(std::string_view path, std::string_view base) {
  // The root holds every absolute path; the general test below would need path[1] == '/' and so
  // would reject "/x".
  if (base == "/") return !path.empty() && path[0] == '/';
  return path.starts_with(base) && (path.size() == base.size() || path[base.size()] == '/');
}

}  // namespace

std::string unescapemountfield(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto oct = [](char c) { return c >= '0' && c <= '7'; };
    // Only a backslash followed by three octal digits is an escape; a shorter or other backslash
    // is copied as it is. For example, "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::uint64_t mountid(int dirfd, const char* name) {
  struct statx sx;
  // AT_EMPTY_PATH with "" stats dirfd itself, and AT_SYMLINK_NOFOLLOW stats a link, not its
  // target. A kernel that fills no mount id leaves STATX_MNT_ID out of the mask, which also gives
  // 0.
  if (::statx(dirfd, name, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID,
              &sx) != 0 ||
      !(sx.stx_mask & STATX_MNT_ID)) {
    return 0;
  }
  return sx.stx_mnt_id;
}

ErrorOr<RealPlace> realplace(std::string_view mountinfo, std::uint64_t mountid,
                             std::string_view seenpath) {
  for (const std::string_view line : splitfields(mountinfo, '\n')) {
    // id parent major:minor root mountpoint options ...
    const std::vector<std::string_view> f = splitfields(line, ' ');
    std::uint64_t id = 0;
    // Lines that are too short or whose id does not parse are skipped; the first line with the
    // wanted id decides.
    if (f.size() < 5 ||
        std::from_chars(f[0].data(), f[0].data() + f[0].size(), id).ec != std::errc() ||
        id != mountid) {
      continue;
    }
    const std::string root = unescapemountfield(f[3]);
    const std::string point = unescapemountfield(f[4]);
    // The right mount was found but cannot place the path, so the loop ends and no_such_device is
    // returned.
    if (!under(seenpath, point) || root.empty() || root[0] != '/') break;
    std::string path = root;
    // For example, point "/mnt/b", root "/data/x" and seen "/mnt/b/c" give below "/c" and path
    // "/data/x/c". A seen path equal to the point leaves the path at the root.
    std::string_view below = seenpath.substr(point == "/" ? 0 : point.size());
    if (!below.empty() && below != "/") {
      // Avoids "//c" when the mount shows its file system's root.
      if (path == "/") path.clear();
      path.append(below);
    }
    return RealPlace{std::string(f[2]), std::move(path)};
  }
  return std::errc::no_such_device;
}

ErrorOr<RealPlace> realplace(int fd) {
  const std::uint64_t id = mountid(fd);
  if (id == 0) return std::errc::not_supported;
  std::string seen(4096, '\0');
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  for (;;) {
    // readlink neither ends the text with a null nor tells when it cut the text short. A result
    // that fills the whole buffer may be cut, so the buffer is doubled and the call is made again.
    const ssize_t n = ::readlink(link.c_str(), seen.data(), seen.size());
    if (n < 0) return syserror();
    if (static_cast<std::size_t>(n) < seen.size()) {
      seen.resize(static_cast<std::size_t>(n));
      break;
    }
    seen.resize(seen.size() * 2);
  }
  // A folder that is gone, or lies outside this process's root, has no path
  // to go by.
  if (seen.empty() || seen[0] != '/' || seen.ends_with(" (deleted)")) {
    return std::errc::no_such_file_or_directory;
  }
  std::string table;
  if (const std::error_code ec = readtextfile("/proc/self/mountinfo", table)) return ec;
  return realplace(table, id, seen);
}

int placenesting(const RealPlace& outer, const RealPlace& inner) {
  // Places on different file systems never nest. under keeps "/ab" apart from "/a", and equal
  // lengths then mean equal paths. For example, outer "/a" and inner "/a/b" give 1.
  if (outer.fs != inner.fs || !under(inner.path, outer.path)) return -1;
  return inner.path.size() == outer.path.size() ? 0 : 1;
}

}  // namespace calvorin
