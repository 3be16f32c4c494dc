// The menus: the program's popup menu or the item commands, by the mouse or
// the keys.
#include <QContextMenuEvent>
#include <QMenu>

#include "shelltree/shelltree.h"

namespace calvorin::shell {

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
  node = exactnode(id);  // OnPopupMenu may have run an event loop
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
  host.present = [this, &id] { return exactnode(id) != nullptr; };
  const ItemMenuResult r = ItemContextMenu(host, {node->ItemPath()}, globalpos, 0, kShowMenu);
  if (r.renamechosen) {
    if (TShellNode* again = exactnode(id)) emit RenameChosen(again);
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

}  // namespace calvorin::shell
