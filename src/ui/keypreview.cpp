#include "ui/keypreview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>

namespace calvorin {

KeyPreview::KeyPreview(QWidget* window, Handles handles, Act act)
    : QObject(window), window_(window), handles_(std::move(handles)), act_(std::move(act)) {
  qApp->installEventFilter(this);
}

KeyPreview::~KeyPreview() {
  qApp->removeEventFilter(this);
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type t = event->type();
  if (t != QEvent::KeyPress && t != QEvent::ShortcutOverride) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != window_ || qobject_cast<QMenuBar*>(w)) return false;
  // A modal box of the window's own is a window of its own: its keys are its.
  if (QApplication::activeModalWidget() && QApplication::activeModalWidget() != window_) {
    return false;
  }
  auto* key = static_cast<QKeyEvent*>(event);
  if (!handles_(*key)) return false;
  if (t == QEvent::ShortcutOverride) {
    // Accepting the override keeps the shortcut map and the child's own use
    // of the key out; the key press that follows comes here.
    event->accept();
    return true;
  }
  act_(*key);
  return true;
}

bool isescape(const QKeyEvent& e) {
  return e.key() == Qt::Key_Escape && (e.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace calvorin
