// Writing one twin file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "fsutil/result.h"

namespace calvorin {

// The twin forms; the character codes are those the forms have always had.
// sparse: the source's size as a hole, with no data written.
enum class TwinForm : char { empty = 0, size = 's', fill = 'f', sparse = 'h' };

// A form's word in the twin mark ("size"), and the option that asks for it
// in the texts ("Store sizes").
std::string_view formword(TwinForm f);
std::string formoption(TwinForm f);
// The form of a mark's word; false when it is none.
bool formofword(std::string_view word, TwinForm& form);

// What a twin keeps of its source beyond names, sizes and file times.
struct TwinKeeps {
  bool foldertimes = false;  // each folder's own time
  bool links = false;        // symbolic links as links, hard links as one file
  bool operator==(const TwinKeeps&) const = default;
};
// The keeps' words in the twin mark ("folder-times links"; "" for none), and
// the options that ask for them in the texts ("Keep folder times").
std::string keepwords(TwinKeeps k);
std::string keepoptions(TwinKeeps k);
// The keep of a mark's word; false when it is none.
bool addkeep(std::string_view word, TwinKeeps& k);

// Twin folders are writable by their owner alone, whatever the umask: no
// other user can then put or replace anything in a twin, so what a later run
// removes there is what a run made.
inline constexpr mode_t kTwinFolderMode = 0755;

// Writes count bytes of b into a file at path, created or emptied first.
std::error_code fillfile(const std::string& path, std::int64_t count, unsigned char b);

// What went wrong while writing a twin file, for the error texts.
enum class TwinStep { none, exists, remove, create, write, settime, close };
struct TwinWrite {
  TwinStep step = TwinStep::none;
  std::error_code err;  // why the step failed
  bool ok() const { return step == TwinStep::none; }
};

// Writes the twin of a source whose status is st (nullptr: the source is
// gone; the twin is empty and keeps the time of its writing) as name inside
// the folder dirfd. With replace, an old entry of that name is removed first
// (never written into: it may be a hard link to other data); without it an
// existing entry gives TwinStep::exists and is left alone. Links are never
// followed.
TwinWrite writetwin(int dirfd, const char* name, TwinForm form, const struct stat* st,
                    bool replace);

// Makes the twin of a symbolic link whose status is st: a symbolic link
// named name inside dirfd with the same target text, byte for byte, and the
// source's time. With replace an old entry of that name (not a folder) is
// removed first; without it an existing entry gives TwinStep::exists.
TwinWrite writelinktwin(int dirfd, const char* name, const std::string& target,
                        const struct stat& st, bool replace);

// Makes name inside dirfd one more link of the twin file at path below the
// folder rootfd (a twin file made before in the same twin); an existing
// entry of that name gives TwinStep::exists.
TwinWrite linktwin(int rootfd, const std::string& path, int dirfd, const char* name);

// Sets the last-write time of the open folder fd to the source folder's
// (a time its file system cannot hold is left as it is).
std::error_code setfoldertime(int fd, const timespec& mtime);

// Whether the twin keeps the source's time: the same to the nanosecond, or
// the source's cut to what the twin's file system keeps (whole seconds,
// microseconds, ...).
bool sametime(const timespec& src, const timespec& twin);

// Whether files in the folder dirfd can hold holes, so a sparse twin costs no
// space: a probe file there (made without a name where the file system allows
// it, otherwise removed at once), grown to a size it could cover with blocks,
// must use fewer blocks than that. The reason when no probe could be made.
ErrorOr<bool> keepsholes(int dirfd);

// The twin of the file src at dst (".txt" appended in the size form); an old
// file there is replaced.
TwinWrite maketwinfile(const std::string& src, const std::string& dst, TwinForm form);

}  // namespace calvorin
