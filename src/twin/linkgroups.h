// The source's hard-link groups in a walk that keeps links as links: files of
// one group (one device and inode, a link count above 1) have one twin file,
// linked under each of their twin names.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace calvorin {

class LinkGroups {
 public:
  // The twin file a group's members written in this walk link to; empty
  // until one of them is written.
  struct Twin {
    std::string path;
    std::mutex m;  // held by the member at work on it
  };

  // Runs fn(twin) with the group of the source file st held, so that the
  // workers agree on which member's twin is the group's file: the first one
  // to find twin.path empty writes the twin file and records it there,
  // while any other member waits. Other groups go on meanwhile.
  template <class Fn>
  decltype(auto) with(const struct stat& st, Fn&& fn) {
    Twin* g;
    {
      std::lock_guard lock(m_);
      g = &groups_[Key{st.st_dev, st.st_ino}];  // a map's nodes stay where they are
    }
    std::lock_guard lock(g->m);
    return fn(*g);
  }

  // A file whose twin's links are settled once the walk is done: a member
  // of a source group, or a file of none whose twin had more links than one.
  struct Member {
    std::string source;  // its path
    std::string twin;    // its twin's path below the top twin folder
    struct stat st;      // the source's status
  };
  void note(Member m) {
    std::lock_guard lock(m_);
    members_.push_back(std::move(m));
  }

  // What settles a member: a link of the twin file at path, or (link null)
  // a twin file of its own.
  struct Fix {
    const Member* member;
    const std::string* link;
  };
  // The fixes that make the twin's links the source's, from the twins as
  // they are now, in an order that does not depend on the walk's: the
  // groups by their first member's path, each group's twin file the first
  // member's (by path) whose twin is a plain file no group took before
  // (written anew when none is), every other member a link of it; then a
  // file of no group whose twin file a group or a file before it took gets
  // one of its own. Once the walk is done.
  // The twins' paths are taken below the top twin folder rootfd.
  std::vector<Fix> settle(int rootfd);

 private:
  struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<ino_t>{}(k.ino) ^ (std::hash<dev_t>{}(k.dev) << 1);
    }
  };
  std::mutex m_;
  std::unordered_map<Key, Twin, KeyHash> groups_;
  std::vector<Member> members_;
};

}  // namespace calvorin
