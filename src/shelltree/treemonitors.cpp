// Monitors and volumes: the change monitors of expanded folders, and
// volumes that come and go.
#include <algorithm>

#include "shelltree/batch.h"
#include "shelltree/monitor.h"
#include "shelltree/shelltree.h"

namespace calvorin::shell {

namespace {

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

void TShellTree::StartMonitor(TShellNode* node) {
  if (node->MonitorDecided || !updAutoThread_) return;
  const std::string path = node->ItemPath();
  if (!path.empty()) {
    node->Monitor = watcher_->add(path, changeFilter_);
    monitors_[node->Monitor] = node;
  }
  node->MonitorDecided = true;
}

void TShellTree::StopMonitor(TShellNode* node) {
  if (!node->MonitorDecided || !node->Monitor) return;
  node->MonitorDecided = false;
  DropMonitor(node);
}

void TShellTree::DropMonitor(TShellNode* node) {
  watcher_->remove(node->Monitor);
  monitors_.erase(node->Monitor);
  node->Monitor = 0;
}

// A node whose folder was replaced watches the new folder and shows what it
// holds: refilled when open, filled afresh at its next expand otherwise.
void TShellTree::RenewFolder(TShellNode* node) {
  if (node->Monitor) DropMonitor(node);
  node->MonitorDecided = false;
  if (node->isExpanded()) {
    RefreshNode(node, false);
    StartMonitor(node);
  } else {
    qDeleteAll(node->takeChildren());
    node->info.Populated = false;
  }
}

void TShellTree::StopMonitorsBelow(TShellNode* node) {
  for (int i = 0; i < node->childCount(); ++i) {
    TShellNode* c = node->child(i);
    StopMonitor(c);
    if (c->isExpanded()) StopMonitorsBelow(c);
  }
}

void TShellTree::PushFilter(std::uint32_t filter) {
  ForEachNode([&](TShellNode* n) {
    if (n->MonitorDecided && n->Monitor && !watcher_->failed(n->Monitor)) {
      watcher_->setfilter(n->Monitor, filter);
    }
  });
}

void TShellTree::ReportChange(int ticket) {
  auto it = monitors_.find(ticket);
  if (it == monitors_.end() || !updAutoThread_) return;  // the node has gone, or reports are off
  RefreshNode(it->second, false);
}

void TShellTree::VolumesChanged() {
  std::vector<std::string> arrived, left;
  if (!ns_.reloadvolumes(&arrived, &left) || !rootNode_) return;
  Batch b(this);
  const IdList rootabs = rootNode_->AbsoluteId();
  if (rootabs.size() < 2) {
    UpdateDrives(arrived, left, FindIdNode(IdList{kComputerId}, false, true));
  } else if (rootabs.size() == 2 && rootabs[0] == kComputerId) {
    UpdateDrives(arrived, left, nullptr);
  }
  // Folders shown elsewhere in the tree that are (or were) mount points now
  // show what is mounted there; mounting sends no folder change of its own.
  std::vector<IdList> atmounts;
  ForEachNode([&](TShellNode* n) {
    const TShellNode* p = n->parentnode();
    if (!p || !n->hasattr(kAttrFolder) || (p->Item() == kComputerId)) return;
    const std::string path = n->ItemPath();
    if (contains(arrived, path) || contains(left, path)) atmounts.push_back(n->AbsoluteId());
  });
  for (const IdList& id : atmounts) {
    TShellNode* n = FindIdNode(id, false, true);
    if (!n || n->AbsoluteId() != id) continue;
    if (n->isExpanded()) {
      RefreshNode(n, false);
    } else {
      qDeleteAll(n->takeChildren());
      n->info.Populated = false;
      RereadNode(n);
      n->setChildIndicatorPolicy(n->hasattr(kAttrHasSubfolder)
                                     ? QTreeWidgetItem::ShowIndicator
                                     : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }
  }
}

void TShellTree::UpdateDrives(const std::vector<std::string>& arrived,
                              const std::vector<std::string>& left, TShellNode* computer) {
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
      RereadNode(c);
    }
    // Volumes are items of Computer here: new ones appear, gone ones vanish.
    if (computer->childCount() > 0) RefreshNode(computer, false);
    return;
  }
  if (!rootNode_) return;
  const std::string p = rootNode_->ItemPath();
  if (contains(arrived, p) || contains(left, p)) {
    const bool quiet = std::exchange(showMessages_, false);
    RereadNode(rootNode_);
    RefreshNode(rootNode_, false);
    showMessages_ = quiet;
  }
}

void TShellTree::RereadNode(TShellNode* node) {
  Batch b(this);
  const Folder* pf = node->ParentFolder();
  if (pf) {
    const auto id = ns_.parse(pf->abs, node->ItemPath());
    if (id && !id->empty()) {
      if (auto a = ns_.attributesof(*pf, id->back())) {
        node->info.Attributes = a->attrs;
        node->info.MTime = a->mtime;
      }
    }
  }
  node->UpdateText();
  node->UpdateIcons();
}

}  // namespace calvorin::shell
