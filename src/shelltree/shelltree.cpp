#include "shelltree/shelltree.h"

#include <sys/stat.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/text.h"
#include "shelltree/masks.h"
#include "shelltree/monitor.h"
#include "widgettext/qtext.h"

namespace calvorin::shell {

namespace {

const ItemId kNoItem;

// The hourglass for the span of a fill, restored however the fill ends.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

bool hasdotdot(std::string_view path) {
  for (std::size_t i = path.find(".."); i != std::string_view::npos; i = path.find("..", i + 1)) {
    if ((i == 0 || path[i - 1] == '/') && (i + 2 == path.size() || path[i + 2] == '/')) return true;
  }
  return false;
}

// The path with its ".." taken back as the system does: "x/.." is the parent
// of the folder x leads to, which differs from the text before x when x is a
// link. None when the system cannot go through a part before a "..".
std::optional<std::string> resolvedotdot(std::string_view path) {
  std::string out = "/";
  for (const std::string_view part : splitfields(path, '/')) {
    if (part == ".") continue;
    if (part != "..") {
      out = joinpath(out, part);
      continue;
    }
    if (out == "/") continue;
    struct stat st;
    if (::lstat(out.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
      ErrorOr<std::string> real = realpathof(out);
      if (!real) return std::nullopt;
      out = std::move(*real);
    }
    out = parentpart(out);
  }
  return out;
}

// Label editing ends here, so the tree can rename the item before the caption
// changes (and keep the old caption when the rename is refused).
class RenameDelegate : public QStyledItemDelegate {
 public:
  explicit RenameDelegate(TShellTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    auto* line = qobject_cast<QLineEdit*>(editor);
    auto* node = static_cast<TShellNode*>(index.internalPointer());
    if (line && node) tree_->EndEdit(node, line->text());
  }

 private:
  TShellTree* tree_;
};

}  // namespace

// Every change to many nodes runs with painting held back until its end.
class TShellTree::Batch {
 public:
  explicit Batch(TShellTree* t) : t_(t) {
    if (t_->batch_++ == 0) t_->setUpdatesEnabled(false);
  }
  ~Batch() {
    if (--t_->batch_ == 0) t_->setUpdatesEnabled(true);
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

 private:
  TShellTree* t_;
};

// ---------------------------------------------------------------- TShellNode

TShellNode::TShellNode(TShellTree* tree, TShellNode* parent)
    : QTreeWidgetItem(kType), tree_(tree), owner_(parent) {
  setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
}

TShellNode::~TShellNode() {
  if (Monitor) tree_->DropMonitor(this);
}

TShellNode* TShellNode::parentNode() const {
  QTreeWidgetItem* p = QTreeWidgetItem::parent();
  return p ? static_cast<TShellNode*>(p) : owner_;
}

const ItemId& TShellNode::Item() const {
  return info.ItemId.empty() ? kNoItem : info.ItemId.back();
}

IdList TShellNode::AbsoluteId() const {
  const TShellNode* p = parentNode();
  if (!p) return info.ItemId;
  return idconcat(p->AbsoluteId(), Item());
}

const Folder* TShellNode::ParentFolder() const {
  TShellNode* p = parentNode();
  return p ? p->GetFolder() : tree_->RootParentFolder();
}

const Folder* TShellNode::GetFolder() {
  if (FolderBound && !info.OwnFolder) FolderBound = false;
  if (!FolderBound) {
    FolderBound = true;
    // Only folders hold items; a file binds to nothing.
    if (!parentNode() || hasattr(kAttrFolder)) info.OwnFolder = tree_->ns_.bind(AbsoluteId());
  }
  return info.OwnFolder ? &*info.OwnFolder : nullptr;
}

std::string TShellNode::ItemPath() const {
  if (!parentNode()) return tree_->ns_.idtopath(info.ItemId);
  const Folder* pf = ParentFolder();
  return pf ? tree_->ns_.parsingname(*pf, Item()) : std::string();
}

QString TShellNode::GetDisplayName() const {
  if (!parentNode() && info.ItemId.empty()) return QStringLiteral("Desktop");
  const Folder* pf = ParentFolder();
  std::string name = pf ? tree_->ns_.displayname(*pf, Item()) : Item();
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
  IconKind kind = IconKind::Folder;
  const TShellNode* p = parentNode();
  const Folder* pf = p ? p->info.OwnFolder ? &*p->info.OwnFolder : nullptr : nullptr;
  if (!p && info.ItemId.empty()) {
    kind = IconKind::Desktop;
  } else if (Item() == kHomeId) {
    kind = IconKind::Home;
  } else if (Item() == kComputerId) {
    kind = IconKind::Computer;
  } else if ((pf && pf->kind == Folder::kComputer) ||
             (!p && info.ItemId.size() == 2 && info.ItemId[0] == kComputerId)) {
    kind = hasattr(kAttrRemovable) ? IconKind::RemovableDrive : IconKind::Drive;
  } else if (!hasattr(kAttrFolder)) {
    kind = IconKind::File;
  }
  // Shared items do not exist here, so only the link overlay can show.
  const bool link = tree_->showLink_ && hasattr(kAttrLink);
  const int state = tree_->showIcons_ ? (static_cast<int>(kind) * 2 + (link ? 1 : 0) + 1) : 0;
  if (state == iconState_) return;
  iconState_ = state;
  setIcon(0, state ? tree_->icons_.icon(kind, link) : QIcon());
}

bool TShellNode::Rename(const QString& name) {
  if (name == text(0)) return false;
  const Folder* pf = ParentFolder();
  if (!pf || info.ItemId.empty()) return false;
  const auto newid = tree_->ns_.setnameof(*pf, Item(), bytes(name));
  if (!newid) return false;
  if (auto a = tree_->ns_.attributesof(*pf, *newid)) info.Attributes = a->attrs;
  info.ItemId.back() = *newid;
  // The folders below now live under the new name: bind them afresh.
  std::function<void(TShellNode*)> unbind = [&](TShellNode* n) {
    n->FolderBound = false;
    n->info.OwnFolder.reset();
    for (int i = 0; i < n->childCount(); ++i) unbind(n->child(i));
  };
  unbind(this);
  setkey();
  UpdateText();
  if (TShellNode* p = parentNode()) tree_->SortChildren(p, false);
  emit tree_->Change(this);
  return true;
}

void TShellNode::setkey() {
  const ItemId& id = Item();
  key_ = namekey(id);
  rank_ = id == kHomeId ? 0 : id == kComputerId ? 1 : id == "/" ? 2 : 3;
}

bool TShellNode::operator<(const QTreeWidgetItem& other) const {
  if (other.type() != kType) return QTreeWidgetItem::operator<(other);
  return tree_->CompareNodes(this, static_cast<const TShellNode*>(&other)) < 0;
}

// ---------------------------------------------------------------- TShellTree

TShellTree::TShellTree(QWidget* parent, NameSpaceConfig cfg)
    : QTreeWidget(parent), ns_(std::move(cfg)) {
  watcher_ = std::make_unique<DirWatcher>([this](int t) { ReportChange(t); });
  mounts_ = std::make_unique<MountWatcher>(ns_.mountinfopath(), [this] { VolumesChanged(); });
  setColumnCount(1);
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  setItemDelegate(new RenameDelegate(this));
  resize(170, 270);
  connect(this, &QTreeWidget::itemExpanded, this, &TShellTree::onExpanded);
  connect(this, &QTreeWidget::itemCollapsed, this, &TShellTree::onCollapsed);
  connect(this, &QTreeWidget::itemChanged, this, &TShellTree::onItemChanged);
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* cur, QTreeWidgetItem*) {
            emit Change(static_cast<TShellNode*>(cur));
          });
}

TShellTree::~TShellTree() {
  // Nodes reach back into the tree as they go, so they go first.
  blockSignals(true);
  clear();
  rootNode_ = nullptr;
}

void TShellTree::HandleNeeded() {
  if (handle_) return;
  handle_ = true;
  ResetRoot(false);
  // A path given before the tree existed is applied once its root is there.
  const std::string pending = std::exchange(pendingPath_, std::string());
  if (!pending.empty()) SelectPath(pending);
}

void TShellTree::showEvent(QShowEvent* e) {
  // A tree shown again (the location dialog's, each time it opens) may have
  // missed changes that no monitor watched.
  if (handle_ && !e->spontaneous()) RefreshTree();
  HandleNeeded();
  QTreeWidget::showEvent(e);
}

TShellNode* TShellTree::Selected() const {
  return static_cast<TShellNode*>(currentItem());
}

const Folder* TShellTree::RootParentFolder() {
  return rootParent_ ? &*rootParent_ : nullptr;
}

// ------------------------------------------------------------- Path and root

std::string TShellTree::Path() const {
  if (!handle_) return std::string();
  const TShellNode* n = Selected();
  return n ? n->ItemPath() : std::string();
}

std::string TShellTree::NearestFolder(const std::string& path) {
  std::string result = path;
  if (result.empty() || result[0] != '/') return std::string();
  const std::string start = "/";
  if (!direxists(result)) {
    while (result.find('/') != std::string::npos) {
      if (result.size() > 1 && result.back() == '/') result.pop_back();
      result.erase(result.rfind('/') + 1);
      if (start.size() >= result.size() || direxists(result)) break;
    }
  }
  return direxists(result) ? result : std::string();
}

std::optional<IdList> TShellTree::ParsePath(const IdList& folder, const std::string& path,
                                            bool normalize) const {
  std::string p = normalize ? NearestFolder(path) : path;
  if (p.empty()) return std::nullopt;
  if (hasdotdot(p)) {
    auto resolved = resolvedotdot(p);
    if (!resolved) return std::nullopt;
    p = std::move(*resolved);
  }
  return ns_.parse(folder, p);
}

TShellNode* TShellTree::FindIdNode(const IdList& id, bool expand, bool fromroot) {
  TShellNode* start = fromroot ? rootNode_ : Selected();
  if (!start) return nullptr;
  const IdList sabs = start->AbsoluteId();
  const std::size_t n = id.size();
  std::size_t m = sabs.size();
  TShellNode* found = n == m && id == sabs ? start : nullptr;
  if (fromroot && m >= n) return found;
  if (!fromroot) m = 0;
  // A list that does not lead through the start node names nothing below it.
  if (!std::equal(sabs.begin(), sabs.begin() + static_cast<std::ptrdiff_t>(m), id.begin())) {
    return nullptr;
  }
  if (expand && !start->isExpanded()) start->setExpanded(true);
  TShellNode* node = start;
  for (std::size_t k = m; k < n;) {
    TShellNode* match = nullptr;
    for (int i = 0; i < node->childCount(); ++i) {
      if (node->child(i)->Item() == id[k]) {
        match = node->child(i);
        break;
      }
    }
    if (!match) break;
    node = match;
    if (++k < n) {
      if (expand && !node->isExpanded()) node->setExpanded(true);
      if (!node->isExpanded()) return nullptr;
    }
  }
  return node;
}

TShellNode* TShellTree::NodeOf(const IdList& abs) const {
  TShellNode* node = rootNode_;
  if (!node) return nullptr;
  const IdList rootabs = node->AbsoluteId();
  if (abs.size() < rootabs.size() || !std::equal(rootabs.begin(), rootabs.end(), abs.begin())) {
    return nullptr;
  }
  for (std::size_t k = rootabs.size(); k < abs.size() && node; ++k) {
    TShellNode* match = nullptr;
    for (int i = 0; i < node->childCount() && !match; ++i) {
      if (node->child(i)->Item() == abs[k]) match = node->child(i);
    }
    node = match;
  }
  return node;
}

void TShellTree::SelectPath(const std::string& path) {
  if (path == Path()) return;
  if (!handle_) {
    pendingPath_ = path;
    return;
  }
  const auto id = ParsePath(IdList{}, path, true);
  if (!id) return;
  TShellNode* node = nullptr;
  {
    Batch b(this);
    node = FindIdNode(*id, true, true);
    if (node) node->setExpanded(true);
  }
  if (!node) return;
  // Scrolled first: the selection's change handler is the last to see node.
  ShowWithChildren(node);
  setCurrentItem(node);
}

void TShellTree::ShowWithChildren(TShellNode* node) {
  scrollToItem(node);
  if (!node->isExpanded() || node->childCount() == 0) return;
  const int rowheight = visualItemRect(node).height();
  if (rowheight <= 0) return;  // not laid out: nothing to scroll
  const int rows = viewport()->height() / rowheight;
  const int last = std::min(node->childCount(), rows - 1) - 1;
  if (last < 0) return;
  // The last child that fits first, then the node: when they cannot both
  // show, the node wins and stands on the top row.
  scrollToItem(node->child(last));
  scrollToItem(node);
}

std::optional<IdList> TShellTree::SpecialFolder(TPidls which) const {
  using SP = QStandardPaths;
  QString dir;
  switch (which) {
    case PIDL_DESKTOP:
      return IdList{};
    case PIDL_DRIVES:
      return IdList{kComputerId};
    case PIDL_USERDEFINED:
      return userRootId_ ? userRootId_ : IdList{};
    case PIDL_PROGRAMS:
    case PIDL_STARTMENU:
      dir = SP::writableLocation(SP::ApplicationsLocation);
      break;
    case PIDL_PERSONAL:
      dir = SP::writableLocation(SP::DocumentsLocation);
      break;
    case PIDL_STARTUP:
      dir = SP::writableLocation(SP::GenericConfigLocation) + QStringLiteral("/autostart");
      break;
    case PIDL_BITBUCKET:
      dir = SP::writableLocation(SP::GenericDataLocation) + QStringLiteral("/Trash/files");
      break;
    case PIDL_DESKTOPDIRECTORY:
      dir = SP::writableLocation(SP::DesktopLocation);
      break;
    case PIDL_FONTS:
      dir = SP::writableLocation(SP::FontsLocation);
      break;
    case PIDL_TEMPLATES:
      dir = SP::writableLocation(SP::TemplatesLocation);
      break;
    default:
      return std::nullopt;  // no such folder on Linux
  }
  const std::string p = dir.toStdString();
  if (p.empty() || !direxists(p)) return std::nullopt;
  return ns_.parseabsolute(p);
}

void TShellTree::BuildRoot() {
  std::optional<IdList> id;
  if (rootUsePidl_) {
    id = SpecialFolder(rootPidl_);
    if (!id) id = IdList{};
  } else {
    id = ParsePath(IdList{}, rootDir_, true);
    if (!id) id = ParsePath(IdList{}, "/", true);
  }
  AddRoot(id.value_or(IdList{}));
}

void TShellTree::AddRoot(IdList id) {
  rootNode_ = nullptr;
  IdList parent = id;
  if (!parent.empty()) parent.pop_back();
  rootParent_ = ns_.bind(parent);
  auto* node = new TShellNode(this, nullptr);
  node->info.ItemId = std::move(id);
  node->setkey();
  if (node->info.ItemId.empty()) {
    node->info.Attributes = kAttrFolder | kAttrFileSysAncestor | kAttrHasSubfolder |
                            kAttrHasPropSheet |
                            (ns_.desktopdir().empty() ? 0u : std::uint32_t{kAttrFileSystem});
  } else if (rootParent_) {
    if (auto a = ns_.attributesof(*rootParent_, node->Item())) {
      node->info.Attributes = a->attrs;
      node->info.Size = a->size;
      node->info.MTime = a->mtime;
      node->info.Dev = a->dev;
      node->info.Ino = a->ino;
    }
  }
  ApplyCheckBox(node);
  addTopLevelItem(node);
  node->UpdateText();
  node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  node->UpdateIcons();
  rootReady_ = true;
  node->setExpanded(true);
  setCurrentItem(node);
  rootNode_ = node;
  if (!rootUsePidl_) rootDir_ = node->ItemPath();
}

void TShellTree::ResetRoot(bool keepselection) {
  Batch b(this);
  imagesAttached_ = true;  // icons come per node from the theme
  const std::string oldpath = Path();
  const std::string olddir = rootDir_;
  {
    // Taking the old nodes away is no selection the program must hear of.
    QSignalBlocker quiet(this);
    clear();
    rootNode_ = nullptr;
  }
  BuildRoot();
  if (keepselection) {
    SelectPath(oldpath);
  } else if (olddir.size() > 1) {
    SetRootDir(olddir);
  }
}

void TShellTree::SetRootDir(const std::string& dir) {
  const std::string v = NearestFolder(dir);
  if (v.empty() || v == rootDir_) return;
  rootDir_ = v;
  if (handle_ && !rootUsePidl_) ResetRoot(true);
}

void TShellTree::SetRootUsePIDL(bool v) {
  if (v == rootUsePidl_) return;
  rootUsePidl_ = v;
  if (handle_) ResetRoot(false);
}

void TShellTree::SetRootPIDL(TPidls v) {
  if (v == rootPidl_) return;
  rootPidl_ = v;
  if (handle_ && rootUsePidl_) ResetRoot(false);
}

void TShellTree::SetUserRoot(const IdList* id) {
  const IdList v = id ? *id : IdList{};
  if (userRootId_ && *userRootId_ == v) return;
  userRootId_ = v;
  if (rootPidl_ == PIDL_USERDEFINED && rootUsePidl_ && handle_) ResetRoot(false);
}

// ------------------------------------------------------------------ settings

std::uint32_t TShellTree::FilterFor(TVisOptions o) {
  std::uint32_t f = (o & TF_FOLDERS) ? (kChangeDirName | kChangeAttributes) : kChangeAttributes;
  if (o & TF_NONFOLDERS) f |= kChangeFileName;
  return f;
}

void TShellTree::SetOptions(TVisOptions v) {
  const std::uint32_t f = FilterFor(v);
  if (f != changeFilter_) {
    changeFilter_ = f;
    PushFilter(f);
  }
  if (v == options_) return;
  options_ = v;
  if (handle_) RefreshTree();
}

void TShellTree::SetShowVirtualFolders(bool v) {
  if (v == showVirtual_) return;
  showVirtual_ = v;
  RefreshTree();
}

void TShellTree::SetShowSharedOverlay(bool v) {
  if (v == showShared_) return;
  showShared_ = v;
  RefreshTree();
}

void TShellTree::SetShowLinkOverlay(bool v) {
  if (v == showLink_) return;
  showLink_ = v;
  RefreshTree();
}

void TShellTree::SetShowIcons(bool v) {
  if (v == showIcons_) return;
  showIcons_ = v;
  ForEachNode([](TShellNode* n) { n->UpdateIcons(); });
}

std::string TShellTree::FileMask() const {
  return JoinMasks(masks_);
}

void TShellTree::SetFileMask(const std::string& v) {
  masks_ = SplitMasks(v);
  if (options_ & TF_NONFOLDERS) RefreshTree();
}

void TShellTree::SetFileMaskUse(bool v) {
  if (v == fileMaskUse_) return;
  fileMaskUse_ = v;
  if (options_ & TF_NONFOLDERS) RefreshTree();
}

void TShellTree::SetFileSortType(TFileSortType v) {
  if (v == sortType_) return;
  sortType_ = v;
  SortChildren(rootNode_, true);
}

void TShellTree::SetFileSortOrder(TFileSortOrder v) {
  if (v == sortOrder_) return;
  sortOrder_ = v;
  SortChildren(rootNode_, true);
}

void TShellTree::SetCheckBoxes(bool v) {
  if (v == checkBoxes_) return;
  checkBoxes_ = v;
  QSignalBlocker quiet(this);
  ForEachNode([this](TShellNode* n) { ApplyCheckBox(n); });
}

void TShellTree::ApplyCheckBox(TShellNode* n) {
  if (checkBoxes_) {
    n->setFlags(n->flags() | Qt::ItemIsUserCheckable);
    n->setCheckState(0, n->CheckState ? Qt::Checked : Qt::Unchecked);
  } else if (n->flags() & Qt::ItemIsUserCheckable) {
    n->setFlags(n->flags() & ~Qt::ItemIsUserCheckable);
    n->setData(0, Qt::CheckStateRole, QVariant());
  }
}

void TShellTree::onItemChanged(QTreeWidgetItem* item, int) {
  if (!checkBoxes_ || item->type() != TShellNode::kType) return;
  auto* n = static_cast<TShellNode*>(item);
  const bool state = n->checkState(0) == Qt::Checked;
  if (state == n->CheckState) return;
  n->CheckState = state;
  emit CheckBoxChanged(n, state);
}

void TShellTree::ForEachNode(const std::function<void(TShellNode*)>& fn) {
  std::function<void(TShellNode*)> walk = [&](TShellNode* n) {
    fn(n);
    for (int i = 0; i < n->childCount(); ++i) walk(n->child(i));
  };
  for (int i = 0; i < topLevelItemCount(); ++i) walk(static_cast<TShellNode*>(topLevelItem(i)));
}

// ---------------------------------------------------------- expand, collapse

void TShellTree::onExpanded(QTreeWidgetItem* item) {
  auto* node = static_cast<TShellNode*>(item);
  bool allow = rootReady_;
  if (OnExpanding) {
    const IdList id = node->AbsoluteId();
    OnExpanding(node, allow);
    node = NodeOf(id);  // the handler may have run an event loop
    if (!node) return;
  }
  if (!allow) {
    QSignalBlocker quiet(this);
    collapseItem(node);
    return;
  }
  if (updAuto_ || !node->info.Populated) {
    RefreshNode(node, updAutoRec_);
    node->info.Populated = true;
  }
}

void TShellTree::onCollapsed(QTreeWidgetItem* item) {
  StopMonitorsBelow(static_cast<TShellNode*>(item));
}

// ------------------------------------------------------- filling and sorting

void TShellTree::RefreshTree() {
  if (!rootNode_) return;
  Batch b(this);
  RefreshNode(rootNode_, true);
}

void TShellTree::RefreshNode(TShellNode* node, bool recursive) {
  if (!node) return;
  FillNode(node, kFull);
  if (!recursive) return;
  for (int i = 0; i < node->childCount(); ++i) {
    TShellNode* c = node->child(i);
    if (c->childCount() > 0 && c->isExpanded()) {
      RefreshNode(c, true);
    } else {
      c->info.Populated = false;
    }
  }
}

void TShellTree::FillNode(TShellNode* node, FillMode mode) {
  if (!node) return;
  const Folder* bound = node->GetFolder();
  if (!bound) return;
  const Folder folder = *bound;
  Batch b(this);
  WaitCursor wait;

  // Existing children are found by their item bytes, not by asking for names.
  std::unordered_map<std::string_view, TShellNode*> existing;
  existing.reserve(static_cast<std::size_t>(node->childCount()));
  for (int i = 0; i < node->childCount(); ++i) {
    TShellNode* c = node->child(i);
    c->info.Seen = false;
    existing.emplace(c->Item(), c);
  }
  std::vector<EnumItem> items;
  std::vector<TShellNode*> added;
  if (ns_.enumerate(folder, EnumFlags(), items)) {
    added.reserve(items.size());
    for (EnumItem& it : items) {
      if (AddEnumItem(node, it, existing, added) && mode == kProbe) break;
    }
  }

  // Children whose items have gone, from the last to the first.
  int unseen = 0;
  for (int i = 0; i < node->childCount(); ++i) unseen += node->child(i)->info.Seen ? 0 : 1;
  if (unseen == node->childCount()) {
    qDeleteAll(node->takeChildren());
  } else if (unseen > 0) {
    for (int i = node->childCount() - 1; i >= 0; --i) {
      if (!node->child(i)->info.Seen) delete node->child(i);
    }
  }

  if (!added.empty()) {
    const auto less = [this](TShellNode* a, TShellNode* b) { return CompareNodes(a, b) < 0; };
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
          if (CompareNodes(node->child(mid), a) <= 0) {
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
  SortChildren(node, false);
}

bool TShellTree::AddEnumItem(TShellNode* parent, EnumItem& item,
                             std::unordered_map<std::string_view, TShellNode*>& existing,
                             std::vector<TShellNode*>& added) {
  TShellNode* node = nullptr;
  if (auto it = existing.find(item.id); it != existing.end() && !it->second->info.Seen) {
    node = it->second;
    node->info.Seen = true;
  }
  const std::uint32_t attrs = item.attrs;
  bool accept = true;
  if (!showVirtual_ && !(attrs & (kAttrFileSystem | kAttrFileSysAncestor))) accept = false;
  const bool asfile = !hasattr(attrs, kAttrFolder) && (options_ & TF_NONFOLDERS);
  if (accept && hasattr(attrs, kAttrFileSystem) &&
      (asfile ? fileMaskUse_ || OnFileAdd : bool(OnDirAdd))) {
    const Folder* pf = parent->GetFolder();
    const std::string name = pf ? ns_.parsingname(*pf, item.id) : item.id;
    if (asfile) {
      if (fileMaskUse_ && !MatchMasks(lastpart(name), masks_)) {
        accept = false;
      } else if (OnFileAdd) {
        OnFileAdd(name, attrs, accept);
      }
    } else if (OnDirAdd) {
      OnDirAdd(name, attrs, accept);
    }
  }
  if (!accept) {
    if (node) node->info.Seen = false;
    return false;
  }
  const bool isnew = node == nullptr;
  bool replaced = false;
  if (isnew) {
    node = new TShellNode(this, parent);
    node->info.ItemId.push_back(std::move(item.id));
    node->setkey();
    ApplyCheckBox(node);
  } else {
    node->FolderBound = false;
    node->info.OwnFolder.reset();
    // Another folder under the same name (removed and made again, or moved
    // away and made again): the node's watch has ended or still follows the
    // old folder, and its children are the old folder's.
    replaced = (node->info.Ino != 0 && item.ino != 0 &&
                (node->info.Ino != item.ino || node->info.Dev != item.dev)) ||
               (node->Monitor && watcher_->ended(node->Monitor));
  }
  node->info.Attributes = attrs;
  node->info.Size = item.size;
  node->info.MTime = item.mtime;
  node->info.Dev = item.dev;
  node->info.Ino = item.ino;
  node->UpdateText();
  StartMonitor(parent);
  node->info.Seen = true;
  if (replaced) RenewFolder(node);

  bool has = hasattr(attrs, kAttrHasSubfolder);
  if ((options_ & TF_NONFOLDERS) && !has && hasattr(attrs, kAttrFolder) && node->GetFolder()) {
    has = true;
    if (!node->isExpanded()) {
      FillNode(node, kProbe);
      has = node->childCount() > 0;
    }
  }
  if (!has) {
    // Watched even without children, so a first subfolder brings the button.
    node->info.Populated = false;
    if (node->childCount() > 0) qDeleteAll(node->takeChildren());
    StartMonitor(node);
  }
  node->setChildIndicatorPolicy(has ? QTreeWidgetItem::ShowIndicator
                                    : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  node->UpdateIcons();
  if (isnew) added.push_back(node);
  return true;
}

int TShellTree::CompareNodes(const TShellNode* a, const TShellNode* b) const {
  const auto isfile = [](const TShellNode* n) {
    return n->hasattr(kAttrFileSystem) && !n->hasattr(kAttrFolder);
  };
  if (isfile(a) && isfile(b) && sortType_ != so_Name) {
    int r = 0;
    if (sortType_ == so_Size) {
      r = a->info.Size < b->info.Size ? -1 : a->info.Size > b->info.Size ? 1 : 0;
    } else if (sortType_ == so_Date) {
      r = a->info.MTime < b->info.MTime ? -1 : a->info.MTime > b->info.MTime ? 1 : 0;
    } else {
      const auto ext = [](const std::string& n) {
        const auto dot = n.rfind('.');
        return dot == std::string::npos || dot == 0 ? std::string() : n.substr(dot + 1);
      };
      r = namecompare(ext(a->Item()), ext(b->Item()));
    }
    if (r != 0) return sortOrder_ == so_Descending ? -r : r;
  }
  int r = 0;
  if (a->rank_ != b->rank_) {
    r = a->rank_ < b->rank_ ? -1 : 1;
  } else if ((r = keycompare(a->key_, b->key_)) == 0) {
    r = a->Item() < b->Item() ? -1 : a->Item() > b->Item() ? 1 : 0;
  }
  return isfile(a) && isfile(b) && sortOrder_ == so_Descending ? -r : r;
}

void TShellTree::SortChildren(TShellNode* node, bool alllevels) {
  if (!node) return;
  bool sorted = true;
  for (int i = 1; i < node->childCount() && sorted; ++i) {
    sorted = CompareNodes(node->child(i - 1), node->child(i)) <= 0;
  }
  if (!sorted) node->sortChildren(0, Qt::AscendingOrder);
  if (!alllevels) return;
  for (int i = 0; i < node->childCount(); ++i) SortChildren(node->child(i), true);
}

// ------------------------------------------------------------------ monitors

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
    const TShellNode* p = n->parentNode();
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

// ---------------------------------------------------------------- the menus

bool TShellTree::AllowPopup(TShellNode* node) {
  if (!node) return false;
  bool allow = true;
  if (OnPopupMenu) OnPopupMenu(node, allow);
  return allow;
}

QRect TShellTree::CaptionRect(TShellNode* node) const {
  const QModelIndex idx = indexFromItem(node);
  QStyleOptionViewItem opt;
  initViewItemOption(&opt);
  opt.rect = visualRect(idx);
  opt.index = idx;
  opt.text = node->text(0);
  opt.features |= QStyleOptionViewItem::HasDisplay;
  if (!node->icon(0).isNull()) {
    opt.icon = node->icon(0);
    opt.features |= QStyleOptionViewItem::HasDecoration;
  }
  return style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, this);
}

QPoint TShellTree::KeyboardMenuPoint(TShellNode* node) const {
  const QRect r = CaptionRect(node);
  return QPoint(r.left() + r.width() / 4, r.top() + r.height() / 4);
}

void TShellTree::PopupAt(TShellNode* node, const QPoint& viewportpos) {
  if (!node) return;
  const IdList id = node->AbsoluteId();
  if (!AllowPopup(node)) return;
  node = NodeOf(id);  // OnPopupMenu may have run an event loop
  if (!node) return;
  const QPoint global = viewport()->mapToGlobal(viewportpos);
  if (popupMode_ == pmm_PopupMenu) {
    if (popupMenu_) runner_->exec(popupMenu_, global);
    return;
  }
  ShowSystemMenu(node, global);
}

ItemMenuResult TShellTree::ShowSystemMenu(TShellNode* node, const QPoint& globalpos) {
  if (!node || !node->ParentFolder()) return {};
  ItemCommandHost host;
  host.opener = opener_;
  host.dialogs = dialogs_;
  host.runner = runner_;
  host.owner = this;
  if (OnSystemContextMenu) host.prepare = [this, node](QMenu* m) { OnSystemContextMenu(node, m); };
  // The menu's loop runs monitor reports, which may take the node away: the
  // chosen command goes to the node of the same item found again.
  const IdList id = node->AbsoluteId();
  host.present = [this, &id] { return NodeOf(id) != nullptr; };
  const ItemMenuResult r = ItemContextMenu(host, {node->ItemPath()}, globalpos, 0, kShowMenu);
  if (r.renamechosen) {
    if (TShellNode* again = NodeOf(id)) emit RenameChosen(again);
  }
  return r;
}

void TShellTree::contextMenuEvent(QContextMenuEvent* e) {
  e->accept();
  if (e->reason() == QContextMenuEvent::Keyboard) {
    TShellNode* node = Selected();
    if (!node) return;
    PopupAt(node, KeyboardMenuPoint(node));
    return;
  }
  const QPoint vp = viewport()->mapFromGlobal(e->globalPos());
  PopupAt(static_cast<TShellNode*>(itemAt(vp)), vp);
}

void TShellTree::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier) {
    QContextMenuEvent ce(QContextMenuEvent::Keyboard, QPoint(), mapToGlobal(QPoint()));
    contextMenuEvent(&ce);
    e->accept();
    return;
  }
  QTreeWidget::keyPressEvent(e);
}

void TShellTree::mousePressEvent(QMouseEvent* e) {
  // A right click opens the menu without moving the selection unless asked.
  if (e->button() == Qt::RightButton && !rightClickSelect_) {
    e->accept();
    return;
  }
  QTreeWidget::mousePressEvent(e);
}

void TShellTree::mouseReleaseEvent(QMouseEvent* e) {
  QTreeWidget::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton) emit Click();
}

void TShellTree::wheelEvent(QWheelEvent* e) {
  // One notch scrolls one page; finer wheels and touchpads add up to notches.
  wheelRest_ += e->angleDelta().y();
  while (wheelRest_ <= -120) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    wheelRest_ += 120;
  }
  while (wheelRest_ >= 120) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    wheelRest_ -= 120;
  }
  e->accept();
}

bool TShellTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  auto* node = static_cast<TShellNode*>(itemFromIndex(index));
  if (readOnly_ || !node || !node->hasattr(kAttrCanRename)) return false;
  return QTreeWidget::edit(index, trigger, event);
}

void TShellTree::EndEdit(TShellNode* node, QString text) {
  if (OnEdited) {
    const IdList id = node->AbsoluteId();
    OnEdited(node, text);
    node = NodeOf(id);  // the handler may have run an event loop
    if (!node) return;
  }
  node->Rename(text);
}

}  // namespace calvorin::shell
