#include "shelltree/mounttable.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "fsutil/mounts.h"
#include "fsutil/text.h"

namespace calvorin::shell {

namespace {

bool isnetworkfs(std::string_view t) {
  static constexpr std::string_view kNet[] = {
      "nfs",  "nfs4",      "cifs",       "smb3",        "smbfs",      "ncpfs", "afs",
      "ceph", "glusterfs", "fuse.sshfs", "fuse.rclone", "fuse.davfs", "davfs", "9p"};
  return std::find(std::begin(kNet), std::end(kNet), t) != std::end(kNet);
}

bool isremovablemount(std::string_view mp) {
  return mp.starts_with("/media/") || mp.starts_with("/run/media/") || mp.starts_with("/mnt/");
}

}  // namespace

std::vector<Volume> parsemountinfo(std::string_view text, const MountPointOrder& before) {
  std::map<std::string, Volume> bymp;  // a later mount on the same point hides the earlier
  for (const std::string_view line : splitfields(text, '\n')) {
    const std::vector<std::string_view> f = splitfields(line, ' ');
    // id parent dev root mountpoint options [optional...] - fstype source superoptions
    auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 3) continue;
    Volume v;
    v.mountpoint = unescapemountfield(f[4]);
    v.fstype = unescapemountfield(*(dash + 1));
    v.source = unescapemountfield(*(dash + 2));
    // A mount point names an item of the tree, whose ids hold no NUL.
    if (v.mountpoint.empty() || v.mountpoint[0] != '/' ||
        v.mountpoint.find('\0') != std::string::npos) {
      continue;
    }
    const bool device = v.source.starts_with("/dev/") && v.fstype != "squashfs";
    if (v.mountpoint != "/" && !device && !isnetworkfs(v.fstype)) {
      bymp.erase(v.mountpoint);  // a pseudo file system now covers it
      continue;
    }
    v.removable = isremovablemount(v.mountpoint);
    bymp[v.mountpoint] = std::move(v);
  }
  std::vector<Volume> out;
  if (!bymp.count("/")) out.push_back(Volume{"/", "", "", "", false});
  for (auto& [mp, v] : bymp) out.push_back(std::move(v));
  std::sort(out.begin(), out.end(), [&before](const Volume& a, const Volume& b) {
    if ((a.mountpoint == "/") != (b.mountpoint == "/")) return a.mountpoint == "/";
    return before ? before(a.mountpoint, b.mountpoint) : a.mountpoint < b.mountpoint;
  });
  return out;
}

}  // namespace calvorin::shell
