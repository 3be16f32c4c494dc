// The main window's four folder histories with their file names, made in one place.
#pragma once

#include <string>

#include "history/mycustomhistory.h"
#include "seams/seams.h"

namespace calvorin {

// The four instances with their file names. Each keeps maxhist and maxitemlen
// at their defaults and Enabled on. The window sets Menuitem (its menu
// bindings) and Onitemclicked, then calls loadall.
struct FolderHistories {
  // folder: where the twelve files live (empty: datafolder()).
  FolderHistories(const std::string& folder, Dialogs* dlg);

  TMYcustomhistory SrcEnterH;   // Source folder, Enter
  TMYcustomhistory SrcOpenH;    // Source folder, Open
  TMYcustomhistory DestEnterH;  // Destination folder, Enter
  TMYcustomhistory DestOpenH;   // Destination folder, Open

  // Loadhistory of the four, in the order of the table.
  void loadall();
};

}  // namespace calvorin
