// Monitors and volumes: the tree's part that watches the folders it shows and
// follows volumes that come and go.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "shelltree/shelltree.h"

namespace calvorin::shell {

class MountWatcher;

// Owns the folder and mount watchers and the ticket of each watched node, so
// that a report finds its node (or finds that the node has gone) and a node
// that goes takes its watch with it. Refilling on a report is the filler's.
class TreeMonitors {
 public:
  explicit TreeMonitors(TShellTree& tree);
  ~TreeMonitors();
  TreeMonitors(const TreeMonitors&) = delete;
  TreeMonitors& operator=(const TreeMonitors&) = delete;

  DirWatcher& watcher() { return *watcher_; }
  void start(TShellNode* node);
  void stop(TShellNode* node);
  // Ends the node's watch and forgets its ticket.
  void drop(TShellNode* node);
  // A node whose folder was replaced watches the new folder.
  void renew(TShellNode* node);
  void stopbelow(TShellNode* node);
  void pushfilter(std::uint32_t filter);
  void report(int ticket);
  void volumeschanged();
  void updatedrives(const std::vector<std::string>& arrived, const std::vector<std::string>& left,
                    TShellNode* computer);
  void reread(TShellNode* node);

 private:
  TShellTree& t_;
  std::unique_ptr<DirWatcher> watcher_;
  std::unique_ptr<MountWatcher> mounts_;
  std::unordered_map<int, TShellNode*> tickets_;
};

}  // namespace calvorin::shell
