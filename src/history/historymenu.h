// The Qt menu binding of TMYcustomhistory: fills a given QMenu (the menu item
// under which the window's layout already put "&Browse..." and a separator)
// with the ">>>" submenu and the entries, in the layout users know.
#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

#include "history/mycustomhistory.h"

class QAction;
class QMenu;

namespace calvorin {

class HistoryMenu : public QObject, public HistoryBinding {
 public:
  // Becomes h.Menuitem. Destroy the binding before the component (declare the
  // component first); the binding hands Menuitem back on destruction.
  HistoryMenu(TMYcustomhistory& h, QMenu* menuitem, QObject* parent = nullptr);
  ~HistoryMenu() override;
  HistoryMenu(const HistoryMenu&) = delete;
  HistoryMenu& operator=(const HistoryMenu&) = delete;

  QMenu* menuitem() const { return menuitem_; }
  QMenu* submenu() const { return submenu_; }  // ">>>", none before Loadhistory

  void menurebuilt(const TMYcustomhistory& h) override;
  void entriesenabled(const TMYcustomhistory& h) override;

 private:
  void buildsubmenu(const TMYcustomhistory& h);
  QAction* makeaction(const HistItem& item);
  // Takes a removed item out of its menu. Ours are deleted only once control is
  // back in the event loop, since the click of a removed entry may still be
  // running (Clickitem rebuilds the menu).
  void discard(QMenu* menu, QAction* a);
  template <class F>
  void guarded(F&& f);

  TMYcustomhistory& hist_;
  QPointer<QMenu> menuitem_;
  QPointer<QMenu> submenu_;
  QPointer<QAction> removesep_;
  std::vector<QPointer<QAction>> entries_;
};

}  // namespace calvorin
