// The tree's node: its item, folder, path, caption, icons, rename and order.
#include <QString>

#include "shelltree/shelltree.h"
#include "widgettext/qtext.h"

namespace calvorin::shell {

namespace {

// An empty id with static storage, so item() can return a reference even for a node whose id list
// is empty.
const ItemId kNoItem;

}  // namespace

TShellNode::TShellNode(TShellTree* tree, TShellNode* parent)
    : QTreeWidgetItem(kType), tree_(tree), owner_(parent) {
  setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
}

TShellNode::~TShellNode() {
  if (Monitor) tree_->dropmonitor(this);
}

TShellNode* TShellNode::parentnode() const {
  QTreeWidgetItem* p = QTreeWidgetItem::parent();
  // Falls back to owner_ when Qt reports no parent: a node not yet inserted, or a top-level node,
  // whose owner_ is null for the root.
  return p ? static_cast<TShellNode*>(p) : owner_;
}

const ItemId& TShellNode::item() const {
  return info.ItemId.empty() ? kNoItem : info.ItemId.back();
}

// Recurses to the top, where the node's ItemId already holds an absolute list. For example, root
// {} then Computer then "/" gives {kComputerId, "/"}.
IdList TShellNode::AbsoluteId() const {
  const TShellNode* p = parentnode();
  if (!p) return info.ItemId;
  return idconcat(p->AbsoluteId(), item());
}

const Folder* TShellNode::ParentFolder() const {
  TShellNode* p = parentnode();
  return p ? p->GetFolder() : tree_->rootparentfolder();
}

const Folder* TShellNode::GetFolder() {
  // A bind that produced nothing is retried on every call, so files and failed binds never stay
  // cached.
  if (FolderBound && !info.ownfolder) FolderBound = false;
  if (!FolderBound) {
    FolderBound = true;
    // Only folders hold items; a file binds to nothing.
    if (!parentnode() || hasattr(kAttrFolder)) info.ownfolder = tree_->ns_.bind(AbsoluteId());
  }
  return info.ownfolder ? &*info.ownfolder : nullptr;
}

std::string TShellNode::ItemPath() const {
  // The top node turns its absolute list straight into a path. Other nodes ask their parent's
  // folder, and get an empty path when that folder cannot bind.
  if (!parentnode()) return tree_->ns_.idtopath(info.ItemId);
  const Folder* pf = ParentFolder();
  return pf ? tree_->ns_.parsingname(*pf, item()) : std::string();
}

QString TShellNode::GetDisplayName() const {
  if (!parentnode() && info.ItemId.empty()) return QStringLiteral("Desktop");
  const Folder* pf = ParentFolder();
  // Without a parent folder the raw id is shown. An empty display name falls back to the full
  // path.
  std::string name = pf ? tree_->ns_.displayname(*pf, item()) : item();
  if (name.empty()) name = ItemPath();
  // One line, whatever the name holds; the node keeps the real bytes in its
  // item id.
  return shown(name);
}

void TShellNode::UpdateText() {
  const QString t = GetDisplayName();
  if (text(0) != t) setText(0, t);
}

void TShellNode::UpdateIcons() {
  IconKind kind = IconKind::folder;
  const TShellNode* p = parentnode();
  // Reads only a folder the parent has already bound, without binding it here.
  const Folder* pf = p ? p->info.ownfolder ? &*p->info.ownfolder : nullptr : nullptr;
  if (!p && info.ItemId.empty()) {
    kind = IconKind::desktop;
  } else if (item() == kHomeId) {
    kind = IconKind::home;
  } else if (item() == kComputerId) {
    kind = IconKind::computer;
  } else if ((pf && pf->kind == Folder::kComputer) ||
             (!p && info.ItemId.size() == 2 && info.ItemId[0] == kComputerId)) {
    kind = hasattr(kAttrRemovable) ? IconKind::removabledrive : IconKind::drive;
  } else if (!hasattr(kAttrFolder)) {
    kind = IconKind::file;
  }
  // Shared items do not exist here, so only the link overlay can show.
  const bool link = tree_->showlink_ && hasattr(kAttrLink);
  const int state = tree_->showicons_ ? (static_cast<int>(kind) * 2 + (link ? 1 : 0) + 1) : 0;
  // iconstate_ starts at -1, so the first call always sets an icon. Later calls skip setIcon while
  // nothing changed.
  if (state == iconstate_) return;
  iconstate_ = state;
  setIcon(0, state ? tree_->icons_.icon(kind, link) : QIcon());
}

bool TShellNode::Rename(const QString& name) {
  if (name == text(0)) return false;
  const Folder* pf = ParentFolder();
  // The top node and a node whose parent folder cannot bind cannot be renamed.
  if (!pf || info.ItemId.empty()) return false;
  const auto newid = tree_->ns_.setnameof(*pf, item(), bytes(name));
  if (!newid) return false;
  if (auto a = tree_->ns_.attributesof(*pf, *newid)) info.Attributes = a->attrs;
  info.ItemId.back() = *newid;
  // The folders below now live under the new name: bind them afresh.
  std::function<void(TShellNode*)> unbind = [&](TShellNode* n) {
    n->FolderBound = false;
    n->info.ownfolder.reset();
    for (int i = 0; i < n->childCount(); ++i) unbind(n->child(i));
  };
  unbind(this);
  // The key must be rebuilt before the parent re-sorts, or the node keeps its old place.
  setkey();
  UpdateText();
  if (TShellNode* p = parentnode()) tree_->SortChildren(p, false);
  emit tree_->Change(this);
  return true;
}

void TShellNode::setkey() {
  const ItemId& id = item();
  key_ = namekey(id);
  rank_ = id == kHomeId ? 0 : id == kComputerId ? 1 : id == "/" ? 2 : 3;
}

bool TShellNode::operator<(const QTreeWidgetItem& other) const {
  // Items that are not shell nodes use Qt's own comparison.
  if (other.type() != kType) return QTreeWidgetItem::operator<(other);
  return tree_->CompareNodes(this, static_cast<const TShellNode*>(&other)) < 0;
}

}  // namespace calvorin::shell
