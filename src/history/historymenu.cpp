/*
 * Mirrors a TMYcustomhistory layout into QActions under a given menu. The constructor installs
 * this binding as the history's Menuitem. The first menurebuilt call creates ">>>" with the fixed
 * items. Each menurebuilt then strips the changing actions and makes them anew from the core's
 * items. entriesenabled only toggles the remembered entry actions. Every command runs through
 * guarded, so an exception becomes an error message.
 */
#include "history/historymenu.h"

#include <QAction>
#include <QMenu>
#include <QString>
#include <exception>

#include "widgettext/qtext.h"

namespace calvorin {

HistoryMenu::HistoryMenu(TMYcustomhistory& h, QMenu* menuitem, QObject* parent)
    : QObject(parent), hist_(h), menuitem_(menuitem) {
  hist_.Menuitem = this;
}

HistoryMenu::~HistoryMenu() {
  // Clears Menuitem only if it still points here, so a binding set later stays in place.
  if (hist_.Menuitem == this) hist_.Menuitem = nullptr;
  // The submenu's Qt parent is menuitem_. If menuitem_ already deleted it, the QPointer reads null
  // and this deletes nothing.
  delete submenu_.data();  // its actions are ours and go with us
}

template <class F>
void HistoryMenu::guarded(F&& f) {
  // The command boundary: an error report instead of an exception through Qt.
  try {
    f();
  } catch (const std::exception& e) {
    // With no dlg, the exception is dropped without a message.
    if (hist_.dlg) hist_.dlg->errormsg(e.what());
  }
}

QAction* HistoryMenu::makeaction(const HistItem& item) {
  using K = HistItem::Kind;
  // A separator draws no caption of its own.
  auto* a =
      new QAction(item.kind == HistItem::Kind::separator ? QString() : shown(item.caption), this);
  a->setEnabled(item.enabled);
  // Each lambda keeps the list index from build time. A rebuild replaces these actions, so the
  // indices stay in step with the list.
  const int k = item.index;
  switch (item.kind) {
    case K::setmaxhist:
      connect(a, &QAction::triggered, this, [this] { guarded([this] { hist_.Setmaxhist(); }); });
      break;
    case K::setmaxitemlen:
      connect(a, &QAction::triggered, this, [this] { guarded([this] { hist_.Setmaxitemlen(); }); });
      break;
    case K::removeall:
      connect(a, &QAction::triggered, this, [this] { guarded([this] { hist_.Removeall(); }); });
      break;
    case K::remove:
      connect(a, &QAction::triggered, this,
              [this, k] { guarded([this, k] { hist_.Removeitem(k); }); });
      break;
    case K::entry:
      connect(a, &QAction::triggered, this,
              [this, k] { guarded([this, k] { hist_.Clickitem(k); }); });
      break;
    case K::separator:
      a->setSeparator(true);
      break;
    case K::label:  // an item with no action
    case K::submenu:
      break;
  }
  return a;
}

void HistoryMenu::buildsubmenu(const TMYcustomhistory& h) {
  submenu_ = new QMenu(QStringLiteral(">>>"), menuitem_);
  menuitem_->addMenu(submenu_);
  for (const HistItem& item : h.submenuitems()) {
    // Stops at the first "remove " entry, so only the fixed items are built here. Their last
    // separator becomes removesep_, the boundary after which menurebuilt trims.
    if (item.kind == HistItem::Kind::remove) break;
    QAction* a = makeaction(item);
    submenu_->addAction(a);
    if (item.kind == HistItem::Kind::separator) removesep_ = a;
  }
}

void HistoryMenu::discard(QMenu* menu, QAction* a) {
  menu->removeAction(a);
  // Actions owned elsewhere are only taken out of the menu, never deleted.
  if (a->parent() == this) a->deleteLater();
}

void HistoryMenu::menurebuilt(const TMYcustomhistory& h) {
  if (!menuitem_) return;
  if (!submenu_) buildsubmenu(h);
  // Every item after ">>>" in Menuitem, and after the last separator in the
  // submenu, goes.
  const QList<QAction*> items = menuitem_->actions();
  const qsizetype at = items.indexOf(submenu_->menuAction());
  // When ">>>" is no longer in menuitem_, it is added back at the end, and nothing there is
  // discarded.
  if (at < 0) {
    menuitem_->addMenu(submenu_);
  } else {
    for (qsizetype i = at + 1; i < items.size(); ++i) discard(menuitem_, items[i]);
  }
  const QList<QAction*> subitems = submenu_->actions();
  const qsizetype sep = subitems.indexOf(removesep_.data());
  // If removesep_ is gone, indexOf returns -1 and every submenu item is discarded.
  for (qsizetype i = sep + 1; i < subitems.size(); ++i) discard(submenu_, subitems[i]);
  // Then the "remove " entries and the entries come anew, Enabled applied.
  entries_.clear();
  for (const HistItem& item : h.submenuitems()) {
    if (item.kind == HistItem::Kind::remove) submenu_->addAction(makeaction(item));
  }
  for (const HistItem& item : h.entryitems()) {
    QAction* a = makeaction(item);
    menuitem_->addAction(a);
    // QPointers let entriesenabled skip entries that Qt has already deleted.
    entries_.emplace_back(a);
  }
}

void HistoryMenu::entriesenabled(const TMYcustomhistory& h) {
  for (const QPointer<QAction>& a : entries_) {
    if (a) a->setEnabled(h.Enabled());
  }
}

}  // namespace calvorin
