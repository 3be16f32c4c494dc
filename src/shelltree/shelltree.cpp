// The tree widget itself: its making, its root's first showing, the
// selection, the mouse and wheel, and label editing.
#include "shelltree/shelltree.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include "shelltree/monitor.h"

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
    if (line && node) tree_->EndEdit(node, line->text());
  }

 private:
  TShellTree* tree_;
};

}  // namespace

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
  connect(this, &QTreeWidget::itemExpanded, this, &TShellTree::nodeexpanded);
  connect(this, &QTreeWidget::itemCollapsed, this, &TShellTree::nodecollapsed);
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
    node = exactnode(id);  // the handler may have run an event loop
    if (!node) return;
  }
  node->Rename(text);
}

}  // namespace calvorin::shell
