#include "twin/refreshplan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "fsutil/paths.h"
#include "twin/names.h"
#include "twin/twinwalk.h"

namespace calvorin {

bool TwinFolderPlan::list(const WalkFolder& f, const char* skip) {
  if (listed_) return true;
  listed_ = true;
  if (fresh_) return true;
  entries_.reserve(64);  // most folders: no rehash while listed
  const int fd = f.twinfd();
  const bool read = listheld(fd, [&](const char* n, unsigned char type, const struct stat* looked) {
    if (skip && std::strcmp(n, skip) == 0) return;
    TwinEntry& e = take(n).second;
    e.present = true;
    e.folder = type == DT_DIR;
    e.link = type == DT_LNK;
    // Looked at with the listing, one folder's entries together rather
    // than each beside its source: the file system's caches stay warm.
    struct stat st;
    if (!e.folder && !looked && ::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) looked = &st;
    if (!e.folder && looked && S_ISREG(looked->st_mode)) {
      e.file = true;
      e.size = looked->st_size;
      e.mtime = looked->st_mtim;
      e.ino = looked->st_ino;
      e.nlink = looked->st_nlink;
    } else if (looked && S_ISLNK(looked->st_mode)) {
      e.mtime = looked->st_mtim;
    }
  });
  // What cannot be listed is neither compared nor removed.
  if (!read) {
    for (auto& [n, e] : entries_) e.claimed = e.seen = true;
  }
  return read;
}

void TwinFolderPlan::plansources(WalkFolder& f, const char* name, bool folder, bool plain) {
  sourcesplanned_ = true;
  // Every entry before this one took its own name as its twin, or none:
  // the names claimed so far are theirs. Only this one and the rest of the
  // listing are left to plan.
  struct Source {
    std::string_view name;
    bool folder, plain, excluded;
  };
  std::vector<Source> sources;
  const auto add = [&](std::string_view n, bool isfolder, bool isplain) {
    sources.push_back({n, isfolder, isplain, rules_.excludedby(f, n.data(), isfolder) != nullptr});
  };
  add(name, folder, plain);
  for (const WalkEntry& e : f.rest()) {
    unsigned char type = e.type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(f.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = IFTODT(st.st_mode);
      }
    }
    add(e.name, type == DT_DIR, rules_.plainname(type));
  }
  // The first of a source's names that no entry planned before it: the
  // twin entry of that name, taken with make when the twin has none.
  const auto firstfree = [&](const Source& s, bool make) -> Twin* {
    const std::string clean = rules_.cleaned(s.name, s.plain);
    for (unsigned long n = 1;; ++n) {
      const std::string c = rules_.candidate(clean, n, s.plain);
      const auto it = entries_.find(c);
      if (it == entries_.end()) return make ? &take(c) : nullptr;
      if (!it->second.claimed) return &*it;
    }
  };
  const auto assign = [&](const Source& s, Twin& t) {
    t.second.claimed = true;
    plan_.emplace(std::piecewise_construct, std::forward_as_tuple(s.name),
                  std::forward_as_tuple(&t));
  };
  // The entries twinned take their names as in a fresh twin, which gives
  // the entries left out none.
  for (const Source& s : sources) {
    if (!s.excluded) assign(s, *firstfree(s, true));
  }
  // Then an entry left out keeps the twin of its kind at the first of its
  // names that is still free; with none there it takes no name.
  for (const Source& s : sources) {
    if (!s.excluded) continue;
    Twin* t = firstfree(s, false);
    if (t && t->second.folder == s.folder) assign(s, *t);
  }
}

Twin* TwinFolderPlan::existing(WalkFolder& f, const char* name, bool folder, bool plain,
                               bool excluded) {
  if (fresh_) return nullptr;
  if (!sourcesplanned_) {
    // The common case is one look-up: a clean name whose twin is there, of
    // its kind, and not claimed by an entry before it. Those took their own
    // names, so none took this one, and a fresh twin gives it this entry
    // before any entry after it. (An entry left out gives way to the
    // entries after it that are twinned: those are planned first.)
    const std::size_t reserve = rules_.reserve(plain);
    if (!excluded && nameisclean(name, reserve)) {
      // (Where the twin name is the name itself, no copy of it is made.)
      const auto it = reserve == 0 ? entries_.find(std::string_view(name))
                                   : entries_.find(rules_.candidate(name, 1, plain));
      if (it != entries_.end() && !it->second.claimed && it->second.folder == folder) {
        it->second.claimed = true;
        return &*it;
      }
    }
    plansources(f, name, folder, plain);
  }
  const auto p = plan_.find(std::string_view(name));
  return p == plan_.end() ? nullptr : p->second;
}

Twin& TwinFolderPlan::twinof(WalkFolder& f, const char* name, bool folder, bool plain) {
  Twin* t = existing(f, name, folder, plain, false);
  if (!t) {
    // Came after the plan was made, or in a folder this update made: the
    // first name nothing has.
    const std::string clean = rules_.cleaned(name, plain);
    for (unsigned long n = 1; !t; ++n) {
      const std::string c = rules_.candidate(clean, n, plain);
      if (entries_.contains(c)) continue;
      if (!fresh_) {
        struct stat st;
        if (::fstatat(f.twinfd(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      }
      t = &take(c);
      t->second.claimed = true;
    }
  }
  t->second.seen = true;
  return *t;
}

std::vector<const Twin*> TwinFolderPlan::gone() const {
  std::vector<const Twin*> gone;
  for (const Twin& t : entries_) {
    if (!t.second.seen && t.second.present) gone.push_back(&t);
  }
  std::sort(gone.begin(), gone.end(),
            [](const Twin* a, const Twin* b) { return a->first < b->first; });
  return gone;
}

}  // namespace calvorin
