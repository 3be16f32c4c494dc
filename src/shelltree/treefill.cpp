// Filling and sorting: expanding, reading a folder's entries into nodes,
// refreshing them, and their order.
#include <QApplication>
#include <algorithm>

#include "fsutil/paths.h"
#include "shelltree/batch.h"
#include "shelltree/masks.h"
#include "shelltree/monitor.h"
#include "shelltree/shelltree.h"
#include "shelltree/treefill.h"
#include "shelltree/treemonitors.h"
#include "shelltree/treepath.h"

namespace calvorin::shell {

namespace {

// The hourglass for the span of a fill, restored however the fill ends.
class WaitCursor {
 public:
  // Each fill pushes and pops its own entry, so a probe fill nested inside another fill leaves the
  // cursor stack as it found it.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

TreeFiller::TreeFiller(TShellTree& tree) : t_(tree) {}

// The absolute id is taken before OnExpanding runs, so a node removed meanwhile is not touched:
// exactnode then returns null.
void TreeFiller::expanded(TShellNode* node) {
  bool allow = t_.paths_->rootready();
  if (t_.OnExpanding) {
    const IdList id = node->AbsoluteId();
    t_.OnExpanding(node, allow);
    node = t_.paths_->exactnode(id);  // the handler may have run an event loop
    if (!node) return;
  }
  // Undone with the tree's signals blocked, so no listener hears of the collapse.
  if (!allow) {
    QSignalBlocker quiet(&t_);
    t_.collapseItem(node);
    return;
  }
  // With automatic update on, every expand refills; otherwise only the first expand after
  // Populated was cleared does.
  if (t_.updauto_ || !node->info.Populated) {
    refreshnode(node, t_.updautorec_);
    node->info.Populated = true;
  }
}

void TreeFiller::refreshtree() {
  if (!t_.rootnode_) return;
  TShellTree::Batch b(&t_);
  refreshnode(t_.rootnode_, true);
}

// Children that are expanded and have children are refilled too; every other child only loses
// Populated, so it is read afresh at its next expand.
void TreeFiller::refreshnode(TShellNode* node, bool recursive) {
  if (!node) return;
  fillnode(node, TShellTree::kFull);
  if (!recursive) return;
  for (int i = 0; i < node->childCount(); ++i) {
    TShellNode* c = node->child(i);
    if (c->childCount() > 0 && c->isExpanded()) {
      refreshnode(c, true);
    } else {
      c->info.Populated = false;
    }
  }
}

// Each child starts unseen, every enumerated item marks or makes one, unseen children are deleted
// and new ones are placed in order. kProbe stops at the first accepted item, which is enough to
// tell whether anything shows.
void TreeFiller::fillnode(TShellNode* node, TShellTree::FillMode mode) {
  if (!node) return;
  const Folder* bound = node->GetFolder();
  if (!bound) return;
  const Folder folder = *bound;
  TShellTree::Batch b(&t_);
  WaitCursor wait;

  // Existing children are found by their item bytes, not by asking for names.
  std::unordered_map<std::string_view, TShellNode*> existing;
  existing.reserve(static_cast<std::size_t>(node->childCount()));
  for (int i = 0; i < node->childCount(); ++i) {
    TShellNode* c = node->child(i);
    // Set again by addenumitem on each matched child. With duplicate item bytes emplace keeps the
    // first child, so the others stay unseen and are removed.
    c->info.Seen = false;
    existing.emplace(c->item(), c);
  }
  std::vector<EnumItem> items;
  std::vector<TShellNode*> added;
  // A failed enumeration leaves every child unseen, so all of them are removed below.
  if (t_.ns_.enumerate(folder, t_.EnumFlags(), items)) {
    added.reserve(items.size());
    for (EnumItem& it : items) {
      if (addenumitem(node, it, existing, added) && mode == TShellTree::kProbe) break;
    }
  }

  // Children whose items have gone, from the last to the first.
  int unseen = 0;
  for (int i = 0; i < node->childCount(); ++i) unseen += node->child(i)->info.Seen ? 0 : 1;
  if (unseen == node->childCount()) {
    qDeleteAll(node->takeChildren());
  } else if (unseen > 0) {
    // Deleting from the back keeps the indices of the children not yet checked.
    for (int i = node->childCount() - 1; i >= 0; --i) {
      if (!node->child(i)->info.Seen) delete node->child(i);
    }
  }

  // New nodes are appended in one block when nothing was kept or more than 32 arrive; otherwise
  // each goes in by binary search after its last equal sibling. Example: kept a, c, e and new d:
  // mid 1 moves lo to 2, mid 2 moves hi to 2, so d goes in at index 2.
  if (!added.empty()) {
    const auto less = [this](TShellNode* a, TShellNode* b) { return comparenodes(a, b) < 0; };
    std::sort(added.begin(), added.end(), less);
    const int kept = node->childCount();
    if (kept == 0 || added.size() > 32) {
      QList<QTreeWidgetItem*> list(added.begin(), added.end());
      node->addChildren(list);
    } else {
      for (TShellNode* a : added) {
        int lo = 0, hi = node->childCount();
        while (lo < hi) {
          const int mid = (lo + hi) / 2;
          if (comparenodes(node->child(mid), a) <= 0) {
            lo = mid + 1;
          } else {
            hi = mid;
          }
        }
        node->insertChild(lo, a);
      }
    }
  }
  node->setChildIndicatorPolicy(node->childCount() > 0
                                    ? QTreeWidgetItem::ShowIndicator
                                    : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  sortchildren(node, false);
}

bool TreeFiller::addenumitem(TShellNode* parent, EnumItem& item,
                             std::unordered_map<std::string_view, TShellNode*>& existing,
                             std::vector<TShellNode*>& added) {
  TShellNode* node = nullptr;
  // A child matches only while it is still unseen in this fill, so a repeated item makes a second
  // node.
  if (auto it = existing.find(item.id); it != existing.end() && !it->second->info.Seen) {
    node = it->second;
    node->info.Seen = true;
  }
  const std::uint32_t attrs = item.attrs;
  bool accept = true;
  // The parsing name is fetched only when a mask or an add handler will see it: non-folders shown
  // as files pass the masks and then OnFileAdd; folders go to OnDirAdd.
  if (!t_.showvirtual_ && !(attrs & (kAttrFileSystem | kAttrFileSysAncestor))) accept = false;
  const bool asfile = !hasattr(attrs, kAttrFolder) && (t_.options_ & TF_NONFOLDERS);
  if (accept && hasattr(attrs, kAttrFileSystem) &&
      (asfile ? t_.filemaskuse_ || t_.OnFileAdd : bool(t_.OnDirAdd))) {
    const Folder* pf = parent->GetFolder();
    const std::string name = pf ? t_.ns_.parsingname(*pf, item.id) : item.id;
    if (asfile) {
      if (t_.filemaskuse_ && !MatchMasks(lastpart(name), t_.masks_)) {
        accept = false;
      } else if (t_.OnFileAdd) {
        t_.OnFileAdd(name, attrs, accept);
      }
    } else if (t_.OnDirAdd) {
      t_.OnDirAdd(name, attrs, accept);
    }
  }
  if (!accept) {
    // Marked unseen again, so fillnode deletes the kept node.
    if (node) node->info.Seen = false;
    return false;
  }
  const bool isnew = node == nullptr;
  bool replaced = false;
  if (isnew) {
    node = new TShellNode(&t_, parent);
    node->info.ItemId.push_back(std::move(item.id));
    node->setkey();
    t_.applycheckbox(node);
  } else {
    // Example of the test below: a stored ino of 5 and a new ino of 9 on the same device means
    // replaced; an ino of 0 on either side skips that comparison.
    node->FolderBound = false;
    node->info.ownfolder.reset();
    // Another folder under the same name (removed and made again, or moved
    // away and made again): the node's watch has ended or still follows the
    // old folder, and its children are the old folder's.
    replaced = (node->info.ino != 0 && item.ino != 0 &&
                (node->info.ino != item.ino || node->info.dev != item.dev)) ||
               (node->Monitor && t_.watcher().ended(node->Monitor));
  }
  node->info.Attributes = attrs;
  node->info.size = item.size;
  node->info.mtime = item.mtime;
  node->info.dev = item.dev;
  node->info.ino = item.ino;
  node->UpdateText();
  // start does nothing once the parent's watch is decided; renew runs only after the new dev and
  // ino are stored.
  t_.monitors_->start(parent);
  node->info.Seen = true;
  if (replaced) t_.monitors_->renew(node);

  bool has = hasattr(attrs, kAttrHasSubfolder);
  // A folder without the subfolder attribute may still hold files: a closed one is probed by a
  // one-item fill and keeps the button only if something was accepted.
  if ((t_.options_ & TF_NONFOLDERS) && !has && hasattr(attrs, kAttrFolder) && node->GetFolder()) {
    has = true;
    if (!node->isExpanded()) {
      fillnode(node, TShellTree::kProbe);
      has = node->childCount() > 0;
    }
  }
  if (!has) {
    // Watched even without children, so a first subfolder brings the button.
    node->info.Populated = false;
    if (node->childCount() > 0) qDeleteAll(node->takeChildren());
    t_.monitors_->start(node);
  }
  node->setChildIndicatorPolicy(has ? QTreeWidgetItem::ShowIndicator
                                    : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  node->UpdateIcons();
  if (isnew) added.push_back(node);
  return true;
}

// Two files first compare by the chosen column: size, date, or else the text after the last dot
// (archive.tar.gz gives gz, .bashrc gives nothing). Ties and all other pairs fall to rank_, then
// key_, then the item bytes. Descending order flips file-against-file results only, so folders
// stay ascending.
int TreeFiller::comparenodes(const TShellNode* a, const TShellNode* b) const {
  const auto isfile = [](const TShellNode* n) {
    return n->hasattr(kAttrFileSystem) && !n->hasattr(kAttrFolder);
  };
  if (isfile(a) && isfile(b) && t_.sorttype_ != so_Name) {
    int r = 0;
    if (t_.sorttype_ == so_Size) {
      r = a->info.size < b->info.size ? -1 : a->info.size > b->info.size ? 1 : 0;
    } else if (t_.sorttype_ == so_Date) {
      r = a->info.mtime < b->info.mtime ? -1 : a->info.mtime > b->info.mtime ? 1 : 0;
    } else {
      const auto ext = [](const std::string& n) {
        const auto dot = n.rfind('.');
        return dot == std::string::npos || dot == 0 ? std::string() : n.substr(dot + 1);
      };
      r = namecompare(ext(a->item()), ext(b->item()));
    }
    if (r != 0) return t_.sortorder_ == so_Descending ? -r : r;
  }
  int r = 0;
  if (a->rank_ != b->rank_) {
    r = a->rank_ < b->rank_ ? -1 : 1;
  } else if ((r = keycompare(a->key_, b->key_)) == 0) {
    r = a->item() < b->item() ? -1 : a->item() > b->item() ? 1 : 0;
  }
  return isfile(a) && isfile(b) && t_.sortorder_ == so_Descending ? -r : r;
}

// Qt's sort runs only if some adjacent pair is out of order by comparenodes; alllevels visits
// every child, open or not.
void TreeFiller::sortchildren(TShellNode* node, bool alllevels) {
  if (!node) return;
  bool sorted = true;
  for (int i = 1; i < node->childCount() && sorted; ++i) {
    sorted = comparenodes(node->child(i - 1), node->child(i)) <= 0;
  }
  if (!sorted) node->sortChildren(0, Qt::AscendingOrder);
  if (!alllevels) return;
  for (int i = 0; i < node->childCount(); ++i) sortchildren(node->child(i), true);
}

}  // namespace calvorin::shell
