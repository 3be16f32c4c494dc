// Item kinds, folder create and remove, walks, sizes and item dates. None of
// these shows a message or throws: failures come back as std::error_code or
// ErrorOr (fsutil/result.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <stop_token>
#include <string>
#include <vector>

#include "fsutil/result.h"

namespace calvorin {

// What is at a path: a folder, something else, or nothing (or the system
// cannot tell). A link to a folder counts as a folder.
enum class Kind { none, folder, other };
Kind itemkind(const std::string& path);
bool direxists(const std::string& path);

// One level; fails with file_exists when something is there already.
std::error_code makedir(const std::string& path);
// Makes the missing folders of a full path, outermost first; succeeds when the
// folder exists afterwards.
// failed (when given) gets the folder that could not be made.
std::error_code forcedir(const std::string& path, std::string* failed = nullptr);
std::error_code removeemptydir(const std::string& path);  // the empty folder itself

// Removes a folder tree without ever following a link or entering a mount
// point (told by mount id, so a bind mount of the same file system counts). A
// link given as path is removed itself; a folder that is itself a mount point
// is left whole. Fails when anything stayed (with the first entry's reason), or
// when path is neither a folder nor a link; left (when given) then gets one
// "path: reason" text for each entry that stayed. workers remove at once.
std::error_code deltree(const std::string& path, std::vector<std::string>* left = nullptr,
                        int workers = 1);

// Which folders a removal enters: any, or only those whose entries nobody
// but this process's user can have put there or replaced (see ownedalone);
// the others stay whole, each noted in left.
enum class Entering { any, ownedalone };

// Removes everything inside the open folder fd (path names it in the texts of
// left) with the same rules as deltree; the folder itself stays.
std::error_code emptyfolder(int fd, const std::string& path,
                            std::vector<std::string>* left = nullptr, int workers = 1,
                            Entering entering = Entering::any);

// Whether nobody but user can put, rename or replace entries in a folder of
// that owner and mode: user's own, writable by its owner alone (a group or an
// access list that grants writing shows in the group bits).
bool ownedalone(uid_t owner, mode_t mode, uid_t user);
// The text that says why a folder is not ownedalone.
std::string notownedalone(uid_t owner, uid_t user);

// Is the open folder empty and this process's user's, as a folder it made a
// moment ago is? Another folder put in its place fails the test.
bool isnewfolder(int fd);

// The target text of the symbolic link name inside dirfd, byte for byte.
ErrorOr<std::string> linktarget(int dirfd, const char* name);

// A folder's identity: device and inode, the same through links, ".." and
// bind mounts.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};
FileId fileid(int fd);
// How two folders lie: inner is the folder outer, or lies below it, on the way
// up from inner through ".." (by identity) or where the two really lie on
// their file system (so no bind mount hides it).
enum class Nesting { apart, same, inside };
Nesting nesting(const std::string& outer, const std::string& inner);
Nesting nesting(int outerfd, int innerfd);

// Sizes are 64-bit; links count with their own size and are never followed.
std::int64_t foldersize(const std::string& path);
// The same sum by threads walkers that share the folders still to read (0:
// as many as the folder's file system calls for, see autoworkers);
// operation_canceled once stop is requested, the walk ending at once. Safe
// to run off the user-interface thread.
ErrorOr<std::int64_t> foldersize(const std::string& path, std::stop_token stop, int threads);
std::int64_t itemsize(const std::string& path);
std::int64_t filesize32(const std::string& path);  // 0 when no file is there

// Local date and time text in the current locale: short date, then one blank
// and the long time unless the time of day is exactly midnight.
std::string datetimetext(std::time_t t, bool dropmidnight);
// A folder's creation time (its last change where the file system keeps no
// birth time), a file's last-write time; "" when nothing is there.
std::string itemdate(const std::string& path);

// The running program's file (/proc/self/exe).
ErrorOr<std::string> programfile();
// Its folder; "" when the system does not tell.
std::string programfolder();
// The path with every link, "." and ".." resolved by the system.
ErrorOr<std::string> realpathof(const std::string& path);
// Is folder the bin folder of an installation (make install, the package),
// with the documents in ../share/doc/calvorin? Such a folder is the
// system's: nothing is kept there, also when it is writable (for root).
bool isinstalledprogramfolder(const std::string& folder);
// The user's own configuration folder: $XDG_CONFIG_HOME/calvorin, or
// ~/.config/calvorin. Nothing is made.
std::string userconfigfolder();
// Where settings, histories and the log live: the program folder when it is
// writable and no installed one, otherwise $XDG_CONFIG_HOME/calvorin (made
// when missing).
std::string datafolder();
// Lets deep walks hold one descriptor per level: raises the soft limit of open
// files to the hard one.
void raisefdlimit();
// How many folders a deep walk may keep open when each takes perfolder
// descriptors out of what the soft limit leaves beyond spare for the rest of
// the program: at least 2, at most most.
std::size_t descriptorbudget(std::size_t most, std::size_t perfolder, std::size_t spare);

}  // namespace calvorin
