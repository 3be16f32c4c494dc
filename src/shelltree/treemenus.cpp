// The menus: the program's popup menu or the item commands, by the mouse or
// the keys.
#include "shelltree/treemenus.h"

#include <QContextMenuEvent>
#include <QMenu>

#include "shelltree/treepath.h"

namespace calvorin::shell {

TreeMenus::TreeMenus(TShellTree& tree) : t_(tree) {}

QRect TreeMenus::captionrect(TShellNode* node) const {
  const QModelIndex idx = t_.indexFromItem(node);
  QStyleOptionViewItem opt;
  t_.initViewItemOption(&opt);
  opt.rect = t_.visualRect(idx);
  opt.index = idx;
  opt.text = node->text(0);
  opt.features |= QStyleOptionViewItem::HasDisplay;
  if (!node->icon(0).isNull()) {
    opt.icon = node->icon(0);
    opt.features |= QStyleOptionViewItem::HasDecoration;
  }
  return t_.style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, &t_);
}

QPoint TreeMenus::keyboardmenupoint(TShellNode* node) const {
  const QRect r = captionrect(node);
  return QPoint(r.left() + r.width() / 4, r.top() + r.height() / 4);
}

void TreeMenus::popupat(TShellNode* node, const QPoint& viewportpos) {
  if (!node) return;
  const IdList id = node->AbsoluteId();
  if (!t_.AllowPopup(node)) return;
  node = t_.paths_->exactnode(id);  // OnPopupMenu may have run an event loop
  if (!node) return;
  const QPoint global = t_.viewport()->mapToGlobal(viewportpos);
  if (t_.popupmode_ == pmm_PopupMenu) {
    if (t_.popupmenu_) runner_->exec(t_.popupmenu_, global);
    return;
  }
  showsystemmenu(node, global);
}

ItemMenuResult TreeMenus::showsystemmenu(TShellNode* node, const QPoint& globalpos) {
  if (!node || !node->ParentFolder()) return {};
  ItemCommandHost host;
  host.opener = opener_;
  host.dialogs = dialogs_;
  host.runner = runner_;
  host.owner = &t_;
  if (t_.OnSystemContextMenu) {
    host.prepare = [this, node](QMenu* m) { t_.OnSystemContextMenu(node, m); };
  }
  // The menu's loop runs monitor reports, which may take the node away: the
  // chosen command goes to the node of the same item found again.
  const IdList id = node->AbsoluteId();
  host.present = [this, &id] { return t_.paths_->exactnode(id) != nullptr; };
  const ItemMenuResult r = ItemContextMenu(host, {node->ItemPath()}, globalpos, 0, kShowMenu);
  if (r.renamechosen) {
    if (TShellNode* again = t_.paths_->exactnode(id)) emit t_.RenameChosen(again);
  }
  return r;
}

void TreeMenus::contextmenu(QContextMenuEvent* e) {
  e->accept();
  if (e->reason() == QContextMenuEvent::Keyboard) {
    TShellNode* node = t_.selected();
    if (!node) return;
    popupat(node, keyboardmenupoint(node));
    return;
  }
  const QPoint vp = t_.viewport()->mapFromGlobal(e->globalPos());
  popupat(static_cast<TShellNode*>(t_.itemAt(vp)), vp);
}

bool TreeMenus::keypress(QKeyEvent* e) {
  if (e->key() != Qt::Key_F10 || e->modifiers() != Qt::ShiftModifier) return false;
  QContextMenuEvent ce(QContextMenuEvent::Keyboard, QPoint(), t_.mapToGlobal(QPoint()));
  t_.contextMenuEvent(&ce);
  e->accept();
  return true;
}

bool TreeMenus::mousepress(QMouseEvent* e) {
  // A right click opens the menu without moving the selection unless asked.
  if (e->button() != Qt::RightButton || t_.rightclickselect_) return false;
  e->accept();
  return true;
}

}  // namespace calvorin::shell
