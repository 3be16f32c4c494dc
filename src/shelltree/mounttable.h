// The volumes a user would call drives, read from the system's mount table
// (/proc/self/mountinfo). No Qt.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorin::shell {

// One mounted file system that a user would call a drive.
struct Volume {
  std::string mountpoint;
  std::string source;  // device or network source
  std::string fstype;
  std::string label;  // from /dev/disk/by-label, may be empty
  bool removable = false;
  bool operator==(const Volume& o) const {
    return mountpoint == o.mountpoint && source == o.source && fstype == o.fstype &&
           label == o.label;
  }
};

// The order of mount points after "/": byte order unless given.
using MountPointOrder = std::function<bool(std::string_view, std::string_view)>;
// Volumes from mountinfo text: "/" first, then by mount point; pseudo file
// systems, bind-mounted files and hidden duplicates are left out.
std::vector<Volume> parsemountinfo(std::string_view text, const MountPointOrder& before = {});

}  // namespace calvorin::shell
