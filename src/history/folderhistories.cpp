/*
 * Builds the window's four folder histories, giving each the shared folder, the dialogs and its
 * own three file names. loadall then loads them in a fixed order.
 */
#include "history/folderhistories.h"

namespace calvorin {

namespace {

// Sets only the location, the dialogs and the file names. The limits, Menuitem and Onitemclicked
// keep their values.
void setup(TMYcustomhistory& h, const std::string& folder, Dialogs* dlg, const char* histname,
           const char* maxhistname, const char* maxitemlenname) {
  h.folder = folder;
  h.dlg = dlg;
  h.histname = histname;
  h.maxhistname = maxhistname;
  h.maxitemlenname = maxitemlenname;
}

}  // namespace

FolderHistories::FolderHistories(const std::string& folder, Dialogs* dlg) {
  setup(SrcEnterH, folder, dlg, "sourceenterdirs.his", "sourceentermax.his",
        "sourceentermaxlen.his");
  setup(SrcOpenH, folder, dlg, "srcopendirs.his", "srcopenmax.his", "srcopenmaxlen.his");
  // "direntermaxlen.his", unlike its sisters: existing files rely on that name.
  setup(DestEnterH, folder, dlg, "destenterdirs.his", "destentermax.his", "direntermaxlen.his");
  setup(DestOpenH, folder, dlg, "destopendirs.his", "destopenmax.his", "destopenmaxlen.his");
}

void FolderHistories::loadall() {
  SrcEnterH.Loadhistory();
  SrcOpenH.Loadhistory();
  DestEnterH.Loadhistory();
  DestOpenH.Loadhistory();
}

}  // namespace calvorin
