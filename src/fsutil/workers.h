// How many workers a walk takes where nobody chose: the cores on local
// disks, more where every request waits on a network or a user-space file
// system (see autoworkers in walk.h, which tells the two apart).
#pragma once

namespace calvorin {

inline constexpr int kSlowWorkers = 16;
int coreworkers();

}  // namespace calvorin
