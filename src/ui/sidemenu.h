// A folder side's menu, one class for both: "&Source folder" (SrcMI, with
// SrcEnterMI, srcenterbrowseMI, SrcOpenMI, srcopenbrowseMI and "E&xit",
// Exit2) and "&Destination folder" (destMI, with DestEnterMI,
// destenterBrowseMI, DestOpenMI, destopenBrowseMI). Each holds "&Enter" and
// "&Open", each with "&Browse..." and the entries of its folder history
// (SrcEnterH, SrcOpenH; DestEnterH, DestOpenH). An Enter command or entry
// puts a folder into the side's field; an Open command or entry shows an
// existing folder in the tree. Every folder so chosen goes to the top of both
// histories of the side, Enter first.
//
// Its handlers serve both sides: enterbrowseclick is srcenterbrowseMIClick
// and destenterBrowseMIClick, openbrowseclick is srcopenbrowseMIClick and
// destopenBrowseMIClick, enteritemclicked is SrcEnterHitemclicked and
// DestEnterHitemclicked, openitemclicked is SrcOpenHitemclicked and
// DestOpenHitemclicked.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "history/mycustomhistory.h"
#include "seams/seams.h"
#include "ui/folderfield.h"
#include "ui/locxxxf.h"

class QAction;
class QMenu;
class QMenuBar;

namespace calvorin {

class HistoryMenu;

class SideMenu : public QObject {
  Q_OBJECT

 public:
  // Added to bar; fills and answers for the side's two histories, which
  // must outlive it. The browse commands ask locate, opening at the folder
  // that field gives (the side's field's text).
  SideMenu(FolderSide side, QMenuBar& bar, TMYcustomhistory& enter, TMYcustomhistory& open,
           Locate locate, std::function<std::string()> field, StatusBar& stb, Dialogs& dlg);
  ~SideMenu() override;

  // A run locks the menu and the items whose shortcuts act without it.
  void setlocked(bool locked);

 signals:
  // A folder for the side's field.
  void entered(const std::string& folder);
  // An existing folder for the tree.
  void opened(const std::string& folder);
  // "E&xit" of the source side.
  void exitclicked();
  // The source side's "Save &manifest..." and "Twin from manifest...".
  void savemanifestclicked();
  void twinmanifestclicked();

 private:
  void enterbrowseclick();
  void openbrowseclick();
  void enteritemclicked(const std::string& folder);
  void openitemclicked(const std::string& folder);
  void addtohistories(const std::string& folder);
  // The location dialog maximised, at the side's folder when there is one:
  // the folder chosen, or empty.
  std::string browse(const char* caption);

  TMYcustomhistory& enter_;
  TMYcustomhistory& open_;
  Locate locate_;
  std::function<std::string()> field_;
  Dialogs& dlg_;
  const char* entercaption_;
  QMenu* sideMI;
  QMenu* enterMI;
  QAction* enterbrowseMI;
  QMenu* openMI;
  QAction* openbrowseMI;
  QAction* Exit2 = nullptr;           // the source side's only
  QAction* SaveManifestMI = nullptr;  // the source side's only
  QAction* TwinManifestMI = nullptr;  // the source side's only
  // The submenus' bindings to the histories; they hand the submenus back to
  // the histories, which outlive them.
  std::unique_ptr<HistoryMenu> enterbinding_;
  std::unique_ptr<HistoryMenu> openbinding_;
};

}  // namespace calvorin
