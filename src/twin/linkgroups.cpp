/*
 * Works out, once a walk is done, how each noted file's twin must be relinked so the twin's hard
 * links match the source's: members are grouped by device and inode, each group picks one twin
 * file, and the rest become links of it.
 */
#include "twin/linkgroups.h"

#include <algorithm>
#include <map>
#include <set>

namespace calvorin {

std::vector<LinkGroups::Fix> LinkGroups::settle(int rootfd) {
  // Sorting by path makes every choice below independent of the walk's order.
  std::sort(members_.begin(), members_.end(),
            [](const Member& a, const Member& b) { return a.source < b.source; });
  // The groups in the order of their first member; the members of each in
  // path order, as sorted.
  std::map<std::pair<dev_t, ino_t>, std::vector<const Member*>> bykey;
  std::vector<std::vector<const Member*>*> groups;
  std::vector<const Member*> alone;
  for (const Member& m : members_) {
    if (m.st.st_nlink <= 1) {
      alone.push_back(&m);
      continue;
    }
    auto [it, fresh] = bykey.try_emplace({m.st.st_dev, m.st.st_ino});
    if (fresh) groups.push_back(&it->second);
    it->second.push_back(&m);
  }
  const auto twinof = [rootfd](const Member& m, struct stat& st) {
    return ::fstatat(rootfd, m.twin.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  };
  // Twin inodes already claimed, so no two groups and no two lone files share one twin file.
  std::set<ino_t> taken;
  std::vector<Fix> fixes;
  for (const std::vector<const Member*>* g : groups) {
    const Member* file = nullptr;
    ino_t ino = 0;
    for (const Member* m : *g) {
      struct stat st;
      if (twinof(*m, st) && !taken.contains(st.st_ino)) {
        file = m;
        ino = st.st_ino;
        break;
      }
    }
    if (!file) {
      file = g->front();
      fixes.push_back({file, nullptr});
    } else {
      taken.insert(ino);
    }
    for (const Member* m : *g) {
      if (m == file) continue;
      struct stat st;
      // When the group's file is written anew, ino stays 0, so every other member is relinked to
      // it.
      if (!twinof(*m, st) || ino == 0 || st.st_ino != ino) fixes.push_back({m, &file->twin});
    }
  }
  for (const Member* m : alone) {
    struct stat st;
    if (!twinof(*m, st)) continue;
    // A lone file whose twin inode was taken gets a file of its own.
    if (!taken.insert(st.st_ino).second) fixes.push_back({m, nullptr});
  }
  return fixes;
}

}  // namespace calvorin
