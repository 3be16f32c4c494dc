// What the system's mount table (/proc/self/mountinfo) says of a folder: which
// file system holds it and where it lies within that file system, whatever
// mounts show it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fsutil/result.h"

namespace calvorin {

// Undoes the octal escapes of mountinfo fields (\040 for a blank and so on).
std::string unescapemountfield(std::string_view s);

// The mount that name below dirfd belongs to (the open file dirfd itself for
// ""), never through a link; 0 when the system cannot tell.
std::uint64_t mountid(int dirfd, const char* name = "");

// Where a folder really lies: its file system ("major:minor" of the mount
// table) and its path from that file system's root. Two folders seen through
// different mounts (a bind mount of a folder deeper down, say) have places on
// one file system whose paths tell how they nest.
struct RealPlace {
  std::string fs;
  std::string path;  // "/" based, no trailing "/" but for the root itself
};
// The place of the open folder fd, from mountinfo text (the system's own when
// not given).
ErrorOr<RealPlace> realplace(int fd);
ErrorOr<RealPlace> realplace(std::string_view mountinfo, std::uint64_t mountid,
                             std::string_view seenpath);

// Does the place inner equal outer (0), lie below it (1), or neither (-1)?
int placenesting(const RealPlace& outer, const RealPlace& inner);

}  // namespace calvorin
