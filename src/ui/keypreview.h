// Keyboard preview: a window sees the keys meant for any of its children
// before they do, as its key handler expects. Keys inside a popup (an open
// menu, a combo box list) and in the menu bar are left to them.
#pragma once

#include <QObject>
#include <QWidget>
#include <functional>

class QKeyEvent;

namespace calvorin {

class KeyPreview : public QObject {
 public:
  // handles(key) says whether the window takes the key; act(key) runs it.
  using Handles = std::function<bool(const QKeyEvent&)>;
  using Act = std::function<void(const QKeyEvent&)>;
  KeyPreview(QWidget* window, Handles handles, Act act);
  ~KeyPreview() override;
  KeyPreview(const KeyPreview&) = delete;
  KeyPreview& operator=(const KeyPreview&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  Handles handles_;
  Act act_;
};

// Escape with no modifier.
bool isescape(const QKeyEvent& e);

}  // namespace calvorin
