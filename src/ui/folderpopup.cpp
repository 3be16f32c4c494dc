/*
 * Makes the folder tree's popup and hands it to the tree, with two actions that both read the
 * tree's selected path. One creates a subfolder named by the user; the other removes the selected
 * folder if it is empty, moving the tree to the parent first and back again on failure.
 */
#include "ui/folderpopup.h"

#include <algorithm>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "ui/panelparts.h"

namespace calvorin {

FolderPopup::FolderPopup(shell::TShellTree& tree, Dialogs& dlg, QWidget* parent)
    : QMenu(parent), ST1(tree), dlg_(dlg) {
  named(this, "PM1");
  Createfolder1 = named(addAction(QStringLiteral("Create folder")), "Createfolder1");
  addSeparator();
  Removefolder1 = named(addAction(QStringLiteral("Remove empty folder")), "Removefolder1");
  ST1.setpopupmenumode(shell::pmm_PopupMenu);
  ST1.setpopupmenu(this);
  connect(Createfolder1, &QAction::triggered, this, [this] { Createfolder1Click(); });
  connect(Removefolder1, &QAction::triggered, this, [this] { Removefolder1Click(); });
}

void FolderPopup::Createfolder1Click() {
  std::string name;
  if (!dlg_.inputquery("Create folder", "Give name of new folder", name)) name.clear();
  const std::string parent = ST1.Path();
  // The new folder lies inside the selected one: no absolute name, no way up.
  bool leaves = !name.empty() && name.front() == '/';
  // Each slash-separated part is checked, and i <= size also tests the part after the last slash:
  // "a/.." has the part ".." at 2..4 and is refused, while "a..b" passes.
  for (std::size_t i = 0; i <= name.size() && !leaves;) {
    const std::size_t end = std::min(name.find('/', i), name.size());
    leaves = name.compare(i, end - i, "..") == 0;
    i = end + 1;
  }
  if (parent.empty() || leaves) {
    dlg_.errormsg("Could not create folder");
  } else if (const std::error_code ec = forcedir(joinpath(parent, name))) {
    dlg_.errorreason("Could not create folder", ec.message());
  }
}

void FolderPopup::Removefolder1Click() {
  const std::string old = ST1.Path();
  if (old.empty()) {
    dlg_.errormsg("Not removed. Probably not empty");
    return;
  }
  // Updates are paused and the tree is moved up to the parent before removing, so the tree does
  // not hold the folder while it goes.
  ST1.setupdautothread(false);
  const std::string folder = stripslashed(old);
  const std::string up = upperdir(folder);
  ST1.setpath(up);
  // A volume's mount point is its drive root: never removed.
  if (!ST1.names().volumeat(folder) && !removeemptydir(folder)) {
    ST1.RefreshTree();
    ST1.setpath(up);
  } else {
    dlg_.errormsg("Not removed. Probably not empty");
    ST1.setpath(old);
  }
  ST1.setupdautothread(true);
}

}  // namespace calvorin
