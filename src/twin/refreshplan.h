// Which twin name each source entry of a folder has in an update or a
// compare: the twin folder listed once, its names matched to the source's
// listing as a fresh twin would give them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fsutil/walk.h"

namespace calvorin {

class TwinWalk;

// Names are looked up as they come from a listing, without a copy.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct NameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};
template <class T>
using NameMap = std::pmr::unordered_map<std::pmr::string, T, NameHash, NameEqual>;

// An entry of a twin folder as the update found it.
struct TwinEntry {
  bool present = false;  // in the twin (not only a name this update takes)
  bool folder = false;
  bool claimed = false;  // some source entry has it as its twin
  bool seen = false;     // that source entry came by in the walk
  bool file = false;     // a plain file when listed, with this size and time
  bool link = false;     // a symbolic link when listed, with this time
  off_t size = 0;
  timespec mtime{};
  ino_t ino = 0;  // a plain file's, with its link count
  nlink_t nlink = 0;
};
// A twin name with what the update found of it. The map's nodes never move,
// so one stays valid while names are added beside it.
using Twin = NameMap<TwinEntry>::value_type;

// The names of one twin folder and the source entries they belong to.
//
// A source entry's twin is the name a fresh twin would give it: by the
// copier's rules its name cleaned, then numbered " (2)", " (3)", ... where
// an entry before it in the listing took that name. The twin entry of that
// name is compared when it is of the source entry's kind and replaced when
// it is of the other: a twin of one kind is never taken for an entry of the
// other. Twin entries that no source entry has are gone from the source. An
// entry left out takes no name, as the copier gives it none, but keeps the
// twin of its kind at the first of its names that the entries twinned leave
// free.
//
// Names are taken in listing order, so while every entry so far took its
// own name, a clean name whose twin is there is one look-up; the first entry
// that does not has the rest of the listing planned at once.
class TwinFolderPlan {
 public:
  // The plan of a twin folder this update makes (fresh: nothing there to
  // match) or of one that is there.
  TwinFolderPlan(const TwinWalk& rules, bool fresh) : rules_(rules), fresh_(fresh) {}

  bool fresh() const { return fresh_; }
  // Lists the twin folder of f (open as f.twinfd()), once, leaving out the
  // file named skip; false when it could not be read to its end, and then
  // nothing of it is compared or gone.
  bool list(const WalkFolder& f, const char* skip);
  // Whether the twin was listed (or needs no listing).
  bool listed() const { return listed_; }
  // Takes the twin as it is: nothing of it is compared or removed (its
  // source listing was cut short).
  void keepall() {
    listed_ = true;
    fresh_ = true;
  }

  // The twin name of a source entry (matched on the way when it is simply
  // its own name), there or not yet; null for none (an entry left out
  // without its twin). plain: its twin is named as it is (see
  // TwinWalk::plainname).
  Twin* existing(WalkFolder& f, const char* name, bool folder, bool plain, bool excluded);
  // The twin of a source entry, taken now when it has none; its present
  // tells whether it is there already (of either kind).
  Twin& twinof(WalkFolder& f, const char* name, bool folder, bool plain);
  // The twin entries present that no source entry came by for, in name
  // order: the report of two updates of one tree reads alike.
  std::vector<const Twin*> gone() const;

 private:
  // The twin entry name, added when it is not there. (One look-up: a name
  // there already costs its node's few bytes of pool.)
  Twin& take(std::string_view name) {
    return *entries_.emplace(std::piecewise_construct, std::forward_as_tuple(name), std::tuple<>())
                .first;
  }
  // Gives the source entry name and every one after it in f's listing its
  // twin name, once: needed only when a name is not simply its twin's.
  void plansources(WalkFolder& f, const char* name, bool folder, bool plain);

  const TwinWalk& rules_;  // the form's names and the entries left out
  bool fresh_;
  bool listed_ = false;
  bool sourcesplanned_ = false;  // the source names left matched at once
  // Allocated from by the maps below and let go at once with the folder:
  // an entry costs no allocation of its own.
  std::pmr::monotonic_buffer_resource pool_;
  NameMap<TwinEntry> entries_{&pool_};
  // Source name to its twin, for the names matched when the folder's
  // sources were all planned (a name matched on the way is not here).
  NameMap<Twin*> plan_{&pool_};
};

}  // namespace calvorin
