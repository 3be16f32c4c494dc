// Monitors and volumes: the change monitors of expanded folders, and
// volumes that come and go.
#include <algorithm>

#include "shelltree/batch.h"
#include "shelltree/monitor.h"
#include "shelltree/shelltree.h"
#include "shelltree/treefill.h"
#include "shelltree/treemonitors.h"
#include "shelltree/treepath.h"

namespace calvorin::shell {

namespace {

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// Folder reports arrive as tickets through report; mount changes call volumeschanged.
TreeMonitors::TreeMonitors(TShellTree& tree) : t_(tree) {
  watcher_ = std::make_unique<DirWatcher>([this](int ticket) { report(ticket); });
  mounts_ = std::make_unique<MountWatcher>(t_.ns_.mountinfopath(), [this] { volumeschanged(); });
}

TreeMonitors::~TreeMonitors() = default;

// A node's watch is decided once: nothing happens while threaded updates are off, and an empty
// path is marked decided without a watch. Decided nodes ignore later calls, so each fill's
// repeated start on the parent adds only one watch.
void TreeMonitors::start(TShellNode* node) {
  if (node->MonitorDecided || !t_.updautothread_) return;
  const std::string path = node->ItemPath();
  if (!path.empty()) {
    node->Monitor = watcher_->add(path, t_.changefilter_);
    tickets_[node->Monitor] = node;
  }
  node->MonitorDecided = true;
}

// Clears the decision so a later start watches again; nodes that were never given a watch are left
// as they are.
void TreeMonitors::stop(TShellNode* node) {
  if (!node->MonitorDecided || !node->Monitor) return;
  node->MonitorDecided = false;
  drop(node);
}

void TreeMonitors::drop(TShellNode* node) {
  watcher_->remove(node->Monitor);
  tickets_.erase(node->Monitor);
  node->Monitor = 0;
}

// A node whose folder was replaced watches the new folder and shows what it
// holds: refilled when open, filled afresh at its next expand otherwise.
void TreeMonitors::renew(TShellNode* node) {
  if (node->Monitor) drop(node);
  // Cleared even when there was no watch, so start decides afresh.
  node->MonitorDecided = false;
  if (node->isExpanded()) {
    t_.filler_->refreshnode(node, false);
    start(node);
  } else {
    qDeleteAll(node->takeChildren());
    node->info.Populated = false;
  }
}

// Descends only through expanded children.
void TreeMonitors::stopbelow(TShellNode* node) {
  for (int i = 0; i < node->childCount(); ++i) {
    TShellNode* c = node->child(i);
    stop(c);
    if (c->isExpanded()) stopbelow(c);
  }
}

// Undecided nodes and failed watches are skipped.
void TreeMonitors::pushfilter(std::uint32_t filter) {
  t_.foreachnode([&](TShellNode* n) {
    if (n->MonitorDecided && n->Monitor && !watcher_->failed(n->Monitor)) {
      watcher_->setfilter(n->Monitor, filter);
    }
  });
}

void TreeMonitors::report(int ticket) {
  auto it = tickets_.find(ticket);
  if (it == tickets_.end() || !t_.updautothread_) return;  // the node has gone, or reports are off
  t_.filler_->refreshnode(it->second, false);
}

// Acts only when the volume list was reloaded. A root at the desktop or at Computer (fewer than
// two ids) finds the Computer node through the root; a root one level under Computer may be a
// volume itself.
void TreeMonitors::volumeschanged() {
  std::vector<std::string> arrived, left;
  if (!t_.ns_.reloadvolumes(&arrived, &left) || !t_.rootnode_) return;
  TShellTree::Batch b(&t_);
  const IdList rootabs = t_.rootnode_->AbsoluteId();
  if (rootabs.size() < 2) {
    updatedrives(arrived, left, t_.paths_->findidnode(IdList{kComputerId}, false, true));
  } else if (rootabs.size() == 2 && rootabs[0] == kComputerId) {
    updatedrives(arrived, left, nullptr);
  }
  // Folders shown elsewhere in the tree that are (or were) mount points now
  // show what is mounted there; mounting sends no folder change of its own.
  std::vector<IdList> atmounts;
  // Ids are gathered first and each one is looked up again, since refreshing one node can delete
  // others. Children of Computer were already handled by updatedrives.
  t_.foreachnode([&](TShellNode* n) {
    const TShellNode* p = n->parentnode();
    if (!p || !n->hasattr(kAttrFolder) || (p->item() == kComputerId)) return;
    const std::string path = n->ItemPath();
    if (contains(arrived, path) || contains(left, path)) atmounts.push_back(n->AbsoluteId());
  });
  for (const IdList& id : atmounts) {
    TShellNode* n = t_.paths_->findidnode(id, false, true);
    // findidnode can stop at the deepest ancestor it reached; only an exact match is used.
    if (!n || n->AbsoluteId() != id) continue;
    if (n->isExpanded()) {
      t_.filler_->refreshnode(n, false);
    } else {
      qDeleteAll(n->takeChildren());
      n->info.Populated = false;
      reread(n);
      n->setChildIndicatorPolicy(n->hasattr(kAttrHasSubfolder)
                                     ? QTreeWidgetItem::ShowIndicator
                                     : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }
  }
}

void TreeMonitors::updatedrives(const std::vector<std::string>& arrived,
                                const std::vector<std::string>& left, TShellNode* computer) {
  // A volume that has gone loses its children and Populated; each changed volume gets the button
  // and its attributes again before Computer is refilled.
  if (computer) {
    for (int i = 0; i < computer->childCount(); ++i) {
      TShellNode* c = computer->child(i);
      if (!c->hasattr(kAttrFileSystem)) continue;
      const std::string p = c->ItemPath();
      const bool gone = contains(left, p);
      const bool came = contains(arrived, p);
      if (p.empty() || (!gone && !came)) continue;
      if (gone) {
        qDeleteAll(c->takeChildren());
        c->info.Populated = false;
      }
      c->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
      reread(c);
    }
    // Volumes are items of Computer here: new ones appear, gone ones vanish.
    if (computer->childCount() > 0) t_.filler_->refreshnode(computer, false);
    return;
  }
  if (!t_.rootnode_) return;
  const std::string p = t_.rootnode_->ItemPath();
  if (contains(arrived, p) || contains(left, p)) {
    // Messages are off while the root is reread and refilled, and the previous setting is put back
    // afterwards.
    const bool quiet = std::exchange(t_.showmessages_, false);
    reread(t_.rootnode_);
    t_.filler_->refreshnode(t_.rootnode_, false);
    t_.showmessages_ = quiet;
  }
}

// Parses the node's path against its parent folder and takes the attributes and mtime of the last
// id; size, dev and ino are left as they were.
void TreeMonitors::reread(TShellNode* node) {
  TShellTree::Batch b(&t_);
  const Folder* pf = node->ParentFolder();
  if (pf) {
    const auto id = t_.ns_.parse(pf->abs, node->ItemPath());
    if (id && !id->empty()) {
      if (auto a = t_.ns_.attributesof(*pf, id->back())) {
        node->info.Attributes = a->attrs;
        node->info.mtime = a->mtime;
      }
    }
  }
  node->UpdateText();
  node->UpdateIcons();
}

}  // namespace calvorin::shell
