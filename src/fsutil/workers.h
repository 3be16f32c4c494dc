// How many workers a walk takes where nobody chose: the cores on local
// disks, more where every request waits on a network or a user-space file
// system (autoworkers in walk.h), and which file systems those are.
#pragma once

namespace calvorin {

inline constexpr int kSlowWorkers = 16;
int coreworkers();
// Whether every request to the file system of the open folder fd waits for
// a network or a user-space server.
bool slowfilesystem(int fd);

}  // namespace calvorin
