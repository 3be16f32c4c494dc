// The tree widget itself: its making, its Qt events (the wheel, label
// editing), its properties and its check boxes. Paths, filling, monitors and
// menus are its parts; it hands those over. The sections below follow that
// order: construction, Qt events, path and root, filling, monitors, menus,
// display properties, check boxes.
#include "shelltree/shelltree.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include "shelltree/masks.h"
#include "shelltree/monitor.h"
#include "shelltree/treefill.h"
#include "shelltree/treemenus.h"
#include "shelltree/treemonitors.h"
#include "shelltree/treepath.h"

namespace calvorin::shell {

namespace {

// Label editing ends here, so the tree can rename the item before the caption
// changes (and keep the old caption when the rename is refused).
class RenameDelegate : public QStyledItemDelegate {
 public:
  explicit RenameDelegate(TShellTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    auto* line = qobject_cast<QLineEdit*>(editor);
    auto* node = static_cast<TShellNode*>(index.internalPointer());
    if (line && node) tree_->endedit(node, line->text());
  }

 private:
  TShellTree* tree_;
};

}  // namespace

// ---- Construction: the widget, its parts, and the root made when first needed.

TShellTree::TShellTree(QWidget* parent, NameSpaceConfig cfg)
    : QTreeWidget(parent),
      ns_(std::move(cfg)),
      monitors_(std::make_unique<TreeMonitors>(*this)),
      filler_(std::make_unique<TreeFiller>(*this)),
      menus_(std::make_unique<TreeMenus>(*this)),
      paths_(std::make_unique<TreePath>(*this)) {
  setColumnCount(1);
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  setItemDelegate(new RenameDelegate(this));
  resize(170, 270);
  connect(this, &QTreeWidget::itemExpanded, this,
          [this](QTreeWidgetItem* item) { filler_->expanded(static_cast<TShellNode*>(item)); });
  connect(this, &QTreeWidget::itemCollapsed, this,
          [this](QTreeWidgetItem* item) { monitors_->stopbelow(static_cast<TShellNode*>(item)); });
  connect(this, &QTreeWidget::itemChanged, this, &TShellTree::nodechanged);
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* cur, QTreeWidgetItem*) {
            emit Change(static_cast<TShellNode*>(cur));
          });
}

TShellTree::~TShellTree() {
  // Nodes reach back into the tree as they go, so they go first.
  blockSignals(true);
  clear();
  rootnode_ = nullptr;
}

void TShellTree::handleneeded() {
  if (handle_) return;
  handle_ = true;
  ResetRoot(false);
  // A path given before the tree existed is applied once its root is there.
  const std::string pending = std::exchange(pendingpath_, std::string());
  if (!pending.empty()) SelectPath(pending);
}

TShellNode* TShellTree::selected() const {
  return static_cast<TShellNode*>(currentItem());
}

void TShellTree::foreachnode(const std::function<void(TShellNode*)>& fn) {
  std::function<void(TShellNode*)> walk = [&](TShellNode* n) {
    fn(n);
    for (int i = 0; i < n->childCount(); ++i) walk(n->child(i));
  };
  for (int i = 0; i < topLevelItemCount(); ++i) walk(static_cast<TShellNode*>(topLevelItem(i)));
}

// ---- Qt events: showing, the mouse, the keys, the wheel, the context menu and label editing.

void TShellTree::showEvent(QShowEvent* e) {
  // A tree shown again (the location dialog's, each time it opens) may have
  // missed changes that no monitor watched.
  if (handle_ && !e->spontaneous()) RefreshTree();
  handleneeded();
  QTreeWidget::showEvent(e);
}

void TShellTree::mousePressEvent(QMouseEvent* e) {
  if (!menus_->mousepress(e)) QTreeWidget::mousePressEvent(e);
}

void TShellTree::mouseReleaseEvent(QMouseEvent* e) {
  QTreeWidget::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton) emit Click();
}

void TShellTree::keyPressEvent(QKeyEvent* e) {
  if (!menus_->keypress(e)) QTreeWidget::keyPressEvent(e);
}

void TShellTree::contextMenuEvent(QContextMenuEvent* e) {
  menus_->contextmenu(e);
}

void TShellTree::wheelEvent(QWheelEvent* e) {
  // One notch scrolls one page; finer wheels and touchpads add up to notches.
  wheelrest_ += e->angleDelta().y();
  while (wheelrest_ <= -120) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    wheelrest_ += 120;
  }
  while (wheelrest_ >= 120) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    wheelrest_ -= 120;
  }
  e->accept();
}

bool TShellTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  auto* node = static_cast<TShellNode*>(itemFromIndex(index));
  if (readonly_ || !node || !node->hasattr(kAttrCanRename)) return false;
  return QTreeWidget::edit(index, trigger, event);
}

void TShellTree::endedit(TShellNode* node, QString text) {
  if (OnEdited) {
    const IdList id = node->AbsoluteId();
    OnEdited(node, text);
    node = paths_->exactnode(id);  // the handler may have run an event loop
    if (!node) return;
  }
  node->Rename(text);
}

// ---- Path and root, delegated to TreePath, and the root properties.

std::string TShellTree::Path() const {
  return paths_->path();
}

std::string TShellTree::NearestFolder(const std::string& path) {
  return TreePath::nearestfolder(path);
}

std::optional<IdList> TShellTree::ParsePath(const IdList& folder, const std::string& path,
                                            bool normalize) const {
  return paths_->parsepath(folder, path, normalize);
}

TShellNode* TShellTree::FindIdNode(const IdList& id, bool expand, bool fromroot) {
  return paths_->findidnode(id, expand, fromroot);
}

void TShellTree::SelectPath(const std::string& path) {
  paths_->selectpath(path);
}

void TShellTree::BuildRoot() {
  paths_->buildroot();
}

void TShellTree::ResetRoot(bool keepselection) {
  paths_->resetroot(keepselection);
}

void TShellTree::SetUserRoot(const IdList* id) {
  paths_->setuserroot(id);
}

const Folder* TShellTree::rootparentfolder() {
  return paths_->rootparentfolder();
}

void TShellTree::setrootdir(const std::string& dir) {
  const std::string v = NearestFolder(dir);
  if (v.empty() || v == rootdir_) return;
  rootdir_ = v;
  if (handle_ && !rootusepidl_) ResetRoot(true);
}

void TShellTree::setrootusepidl(bool v) {
  if (v == rootusepidl_) return;
  rootusepidl_ = v;
  if (handle_) ResetRoot(false);
}

void TShellTree::setrootpidl(TPidls v) {
  if (v == rootpidl_) return;
  rootpidl_ = v;
  if (handle_ && rootusepidl_) ResetRoot(false);
}

// ---- Filling and sorting, delegated to TreeFiller.

void TShellTree::RefreshTree() {
  filler_->refreshtree();
}

void TShellTree::RefreshNode(TShellNode* node, bool recursive) {
  filler_->refreshnode(node, recursive);
}

void TShellTree::FillNode(TShellNode* node, FillMode mode) {
  filler_->fillnode(node, mode);
}

void TShellTree::SortChildren(TShellNode* node, bool alllevels) {
  filler_->sortchildren(node, alllevels);
}

int TShellTree::CompareNodes(const TShellNode* a, const TShellNode* b) const {
  return filler_->comparenodes(a, b);
}

// ---- Monitors and volumes, delegated to TreeMonitors.

DirWatcher& TShellTree::watcher() {
  return monitors_->watcher();
}

void TShellTree::StartMonitor(TShellNode* node) {
  monitors_->start(node);
}

void TShellTree::StopMonitor(TShellNode* node) {
  monitors_->stop(node);
}

void TShellTree::StopMonitorsBelow(TShellNode* node) {
  monitors_->stopbelow(node);
}

void TShellTree::dropmonitor(TShellNode* node) {
  monitors_->drop(node);
}

void TShellTree::PushFilter(std::uint32_t filter) {
  monitors_->pushfilter(filter);
}

void TShellTree::ReportChange(int ticket) {
  monitors_->report(ticket);
}

void TShellTree::volumeschanged() {
  monitors_->volumeschanged();
}

void TShellTree::UpdateDrives(const std::vector<std::string>& arrived,
                              const std::vector<std::string>& left, TShellNode* computer) {
  monitors_->updatedrives(arrived, left, computer);
}

void TShellTree::RereadNode(TShellNode* node) {
  monitors_->reread(node);
}

// ---- Menus, delegated to TreeMenus.

void TShellTree::setopener(Opener* o) {
  menus_->setopener(o);
}

void TShellTree::setdialogs(Dialogs* d) {
  menus_->setdialogs(d);
}

void TShellTree::setmenurunner(MenuRunner* r) {
  menus_->setrunner(r);
}

bool TShellTree::AllowPopup(TShellNode* node) {
  if (!node) return false;
  bool allow = true;
  if (OnPopupMenu) OnPopupMenu(node, allow);
  return allow;
}

void TShellTree::popupat(TShellNode* node, const QPoint& viewportpos) {
  menus_->popupat(node, viewportpos);
}

ItemMenuResult TShellTree::ShowSystemMenu(TShellNode* node, const QPoint& globalpos) {
  return menus_->showsystemmenu(node, globalpos);
}

QPoint TShellTree::keyboardmenupoint(TShellNode* node) const {
  return menus_->keyboardmenupoint(node);
}

QRect TShellTree::captionrect(TShellNode* node) const {
  return menus_->captionrect(node);
}

// ---- Display properties: what the tree lists, and how it shows and sorts it.

std::uint32_t TShellTree::filterfor(TVisOptions o) {
  std::uint32_t f = (o & TF_FOLDERS) ? (kChangeDirName | kChangeAttributes) : kChangeAttributes;
  if (o & TF_NONFOLDERS) f |= kChangeFileName;
  return f;
}

void TShellTree::setoptions(TVisOptions v) {
  const std::uint32_t f = filterfor(v);
  if (f != changefilter_) {
    changefilter_ = f;
    monitors_->pushfilter(f);
  }
  if (v == options_) return;
  options_ = v;
  if (handle_) RefreshTree();
}

void TShellTree::setshowvirtualfolders(bool v) {
  if (v == showvirtual_) return;
  showvirtual_ = v;
  RefreshTree();
}

void TShellTree::setshowsharedoverlay(bool v) {
  if (v == showshared_) return;
  showshared_ = v;
  RefreshTree();
}

void TShellTree::setshowlinkoverlay(bool v) {
  if (v == showlink_) return;
  showlink_ = v;
  RefreshTree();
}

void TShellTree::setshowicons(bool v) {
  if (v == showicons_) return;
  showicons_ = v;
  foreachnode([](TShellNode* n) { n->UpdateIcons(); });
}

std::string TShellTree::FileMask() const {
  return joinmasks(masks_);
}

void TShellTree::setfilemask(const std::string& v) {
  masks_ = splitmasks(v);
  if (options_ & TF_NONFOLDERS) RefreshTree();
}

void TShellTree::setfilemaskuse(bool v) {
  if (v == filemaskuse_) return;
  filemaskuse_ = v;
  if (options_ & TF_NONFOLDERS) RefreshTree();
}

void TShellTree::setfilesorttype(TFileSortType v) {
  if (v == sorttype_) return;
  sorttype_ = v;
  SortChildren(rootnode_, true);
}

void TShellTree::setfilesortorder(TFileSortOrder v) {
  if (v == sortorder_) return;
  sortorder_ = v;
  SortChildren(rootnode_, true);
}

// ---- Check boxes.

void TShellTree::setcheckboxes(bool v) {
  if (v == checkboxes_) return;
  checkboxes_ = v;
  QSignalBlocker quiet(this);
  foreachnode([this](TShellNode* n) { applycheckbox(n); });
}

void TShellTree::applycheckbox(TShellNode* n) {
  if (checkboxes_) {
    n->setFlags(n->flags() | Qt::ItemIsUserCheckable);
    n->setCheckState(0, n->CheckState ? Qt::Checked : Qt::Unchecked);
  } else if (n->flags() & Qt::ItemIsUserCheckable) {
    n->setFlags(n->flags() & ~Qt::ItemIsUserCheckable);
    n->setData(0, Qt::CheckStateRole, QVariant());
  }
}

void TShellTree::nodechanged(QTreeWidgetItem* item, int) {
  if (!checkboxes_ || item->type() != TShellNode::kType) return;
  auto* n = static_cast<TShellNode*>(item);
  const bool state = n->checkState(0) == Qt::Checked;
  if (state == n->CheckState) return;
  n->CheckState = state;
  emit CheckBoxChanged(n, state);
}

}  // namespace calvorin::shell
