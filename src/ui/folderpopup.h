// The folder tree's popup PM1: "Create folder" makes a folder inside the
// folder the tree shows selected, "Remove empty folder" removes that folder
// when it is empty. A right click does not select, so both act on the
// selected folder, never on the item under the mouse.
#pragma once

#include <QMenu>

#include "seams/seams.h"
#include "shelltree/shelltree.h"

namespace calvorin {

class FolderPopup : public QMenu {
 public:
  // Becomes the tree's popup menu.
  FolderPopup(shell::TShellTree& tree, Dialogs& dlg, QWidget* parent);

 private:
  void Createfolder1Click();
  void Removefolder1Click();

  shell::TShellTree& ST1;
  Dialogs& dlg_;
  QAction* Createfolder1;
  QAction* Removefolder1;
};

}  // namespace calvorin
