// The program's own commands for items of the tree (Open, Open in file
// manager, Copy path, Rename, Properties): shown as a context menu, or run
// without a menu as the item's properties, its default command or a named verb.
#pragma once

#include <QPoint>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace calvorin {
class Dialogs;
class Opener;
}  // namespace calvorin

namespace calvorin::shell {

// Shows a menu and answers the action picked (nullptr when dismissed). The
// window uses QMenu::exec; tests answer without showing anything.
class MenuRunner {
 public:
  virtual ~MenuRunner() = default;
  virtual QAction* exec(QMenu* menu, const QPoint& globalpos) = 0;
};

class ExecMenuRunner : public MenuRunner {
 public:
  QAction* exec(QMenu* menu, const QPoint& globalpos) override;
};

struct ItemCommandHost {
  Opener* opener = nullptr;    // Open and Open in file manager
  Dialogs* dialogs = nullptr;  // Properties
  MenuRunner* runner = nullptr;
  QWidget* owner = nullptr;  // parent of the menu, receiver of its status tips
  // Runs just before the menu shows; may add or remove actions.
  std::function<void(QMenu*)> prepare;
  // Asked when the menu has closed: false drops the chosen command, because
  // its item went while the menu was open.
  std::function<bool()> present;
};

struct ItemMenuResult {
  bool ok = false;
  bool renamechosen = false;  // Rename was picked: reported, not run
};

enum ItemMenuMode { kShowMenu = 0, kProperties = 1, kDefaultCommand = 2, kNamedVerb = 3 };

// The verbs: "open", "openfolder", "copypath", "rename", "properties".
// Each action's status tip reads verb, ": " and the help text.
ItemMenuResult ItemContextMenu(const ItemCommandHost& host, const std::vector<std::string>& paths,
                               const QPoint& at, std::uint32_t attrs, int mode,
                               const std::string& verb = {});

// Text of the Properties box for one item.
std::string itempropertiestext(const std::string& path);

}  // namespace calvorin::shell
