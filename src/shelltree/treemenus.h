// The menus: the tree's part that opens the program's popup menu or the item
// commands for a node, by the mouse or the keys.
#pragma once

#include <QPoint>
#include <QRect>

#include "shelltree/itemmenu.h"
#include "shelltree/shelltree.h"

class QContextMenuEvent;
class QKeyEvent;
class QMouseEvent;

namespace calvorin::shell {

// Holds the seams behind the item commands (the opener, the dialogs and the
// runner that shows menus) and the rules of where and which menu opens, so
// that the tree's event handlers only hand their events over.
class TreeMenus {
 public:
  explicit TreeMenus(TShellTree& tree);
  TreeMenus(const TreeMenus&) = delete;
  TreeMenus& operator=(const TreeMenus&) = delete;

  void setopener(Opener* o) { opener_ = o; }
  void setdialogs(Dialogs* d) { dialogs_ = d; }
  // None puts back the runner that shows menus for real.
  void setrunner(MenuRunner* r) { runner_ = r ? r : &execrunner_; }

  void popupat(TShellNode* node, const QPoint& viewportpos);
  ItemMenuResult showsystemmenu(TShellNode* node, const QPoint& globalpos);
  QPoint keyboardmenupoint(TShellNode* node) const;
  QRect captionrect(TShellNode* node) const;

  void contextmenu(QContextMenuEvent* e);
  // True when the event opened a menu (Shift+F10) or was swallowed (a right
  // click that must not select); false leaves it to the view.
  bool keypress(QKeyEvent* e);
  bool mousepress(QMouseEvent* e);

 private:
  TShellTree& t_;
  ExecMenuRunner execrunner_;
  MenuRunner* runner_ = &execrunner_;
  Opener* opener_ = nullptr;
  Dialogs* dialogs_ = nullptr;
};

}  // namespace calvorin::shell
