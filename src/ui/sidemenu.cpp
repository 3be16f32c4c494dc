/*
 * Builds one folder side's menu on the menu bar from a table of texts, shortcuts and object names
 * chosen by side, and answers its commands. A browse command asks the locate callback for a
 * folder, starting at the side's field when that names an existing folder. A history entry arrives
 * through the history's Onitemclicked, which the constructor takes over. Both paths end in
 * enteritemclicked or openitemclicked, which emit the side's signal and then add the folder to
 * both histories; Open first checks that the folder exists.
 */
#include "ui/sidemenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "history/historymenu.h"
#include "ui/panelparts.h"

namespace calvorin {

namespace {

// What tells the two sides apart: texts, keys and design names.
struct Design {
  const char* title;
  const char* status;
  const char* entercaption;
  QKeyCombination enterkey;
  QKeyCombination openkey;
  // Object names given to the menu and its items through named, one per field below.
  const char* side;
  const char* enter;
  const char* enterbrowse;
  const char* open;
  const char* openbrowse;
  // Whether the side's menu ends with "E&xit"; only the source side's does.
  bool exit;
};

// Ctrl+B enters and Ctrl+Alt+B opens on the source side; the destination side uses D in the same
// way.
const Design kSource{.title = "&Source folder",
                     .status = "Source folder...",
                     .entercaption = "Give source folder (big browser)",
                     .enterkey = Qt::CTRL | Qt::Key_B,
                     .openkey = Qt::CTRL | Qt::ALT | Qt::Key_B,
                     .side = "SrcMI",
                     .enter = "SrcEnterMI",
                     .enterbrowse = "srcenterbrowseMI",
                     .open = "SrcOpenMI",
                     .openbrowse = "srcopenbrowseMI",
                     .exit = true};
const Design kDestination{.title = "&Destination folder",
                          .status = "Destination folder...",
                          .entercaption = "Give destination folder (big browser)",
                          .enterkey = Qt::CTRL | Qt::Key_D,
                          .openkey = Qt::CTRL | Qt::ALT | Qt::Key_D,
                          .side = "destMI",
                          .enter = "DestEnterMI",
                          .enterbrowse = "destenterBrowseMI",
                          .open = "DestOpenMI",
                          .openbrowse = "destopenBrowseMI",
                          .exit = false};

}  // namespace

SideMenu::SideMenu(FolderSide side, QMenuBar& bar, TMYcustomhistory& enter, TMYcustomhistory& open,
                   Locate locate, std::function<std::string()> field, StatusBar& stb, Dialogs& dlg)
    : enter_(enter), open_(open), locate_(std::move(locate)), field_(std::move(field)), dlg_(dlg) {
  // Any side other than source takes the destination design.
  const Design& d = side == FolderSide::source ? kSource : kDestination;
  entercaption_ = d.entercaption;
  // The Enter and Open submenus each get "&Browse..." and then a separator, after which the bound
  // history adds its entries.
  sideMI = named(bar.addMenu(QString::fromLatin1(d.title)), d.side);
  enterMI = named(sideMI->addMenu(QStringLiteral("&Enter")), d.enter);
  enterbrowseMI = named(enterMI->addAction(QStringLiteral("&Browse...")), d.enterbrowse);
  enterbrowseMI->setShortcut(d.enterkey);
  enterMI->addSeparator();
  openMI = named(sideMI->addMenu(QStringLiteral("&Open")), d.open);
  openbrowseMI = named(openMI->addAction(QStringLiteral("&Browse...")), d.openbrowse);
  openbrowseMI->setShortcut(d.openkey);
  openMI->addSeparator();
  // The manifest items exist only on the source side; on the destination side they stay null,
  // which setlocked allows for.
  if (side == FolderSide::source) {
    sideMI->addSeparator();
    SaveManifestMI =
        named(sideMI->addAction(QStringLiteral("Save &manifest...")), "SaveManifestMI");
    TwinManifestMI =
        named(sideMI->addAction(QStringLiteral("Twin from manifest...")), "TwinManifestMI");
    connect(SaveManifestMI, &QAction::triggered, this, &SideMenu::savemanifestclicked);
    connect(TwinManifestMI, &QAction::triggered, this, &SideMenu::twinmanifestclicked);
  }
  if (d.exit) {
    sideMI->addSeparator();
    Exit2 = named(sideMI->addAction(QStringLiteral("E&xit")), "Exit2");
    connect(Exit2, &QAction::triggered, this, &SideMenu::exitclicked);
  }

  // Opening the side's menu shows its status text; d.status points to a string literal, so the
  // captured pointer stays valid.
  connect(sideMI, &QMenu::aboutToShow, this, [&stb, status = d.status] { stb.setstatus(status); });
  connect(enterbrowseMI, &QAction::triggered, this, [this] { enterbrowseclick(); });
  connect(openbrowseMI, &QAction::triggered, this, [this] { openbrowseclick(); });
  // The two histories fill the "&Enter" and "&Open" submenus.
  enterbinding_ = std::make_unique<HistoryMenu>(enter_, enterMI);
  openbinding_ = std::make_unique<HistoryMenu>(open_, openMI);
  // Replaces any earlier click handler of the history, so a history serves only the last SideMenu
  // built on it.
  enter_.Onitemclicked = [this](TMYcustomhistory&, const std::string& text) {
    enteritemclicked(text);
  };
  open_.Onitemclicked = [this](TMYcustomhistory&, const std::string& text) {
    openitemclicked(text);
  };
}

SideMenu::~SideMenu() = default;

void SideMenu::setlocked(bool locked) {
  // Disabling the menu's action blocks the menu, but the item shortcuts still need the loop below.
  sideMI->menuAction()->setEnabled(!locked);
  // Their shortcuts reach these items also while their menu is off.
  for (QAction* a : {enterbrowseMI, openbrowseMI, Exit2, SaveManifestMI, TwinManifestMI}) {
    if (a) a->setEnabled(!locked);
  }
}

void SideMenu::addtohistories(const std::string& folder) {
  enter_.Additem(folder);
  open_.Additem(folder);
}

std::string SideMenu::browse(const char* caption) {
  // Where the user is working, not at the top of the tree.
  const std::string here = field_ ? field_() : std::string();
  // The field's text is expanded before the existence check, so a text beginning with a home
  // shorthand can still give a preset; otherwise the dialog opens without one.
  const std::optional<std::string> preset =
      !here.empty() && direxists(expandhome(here)) ? std::optional(expandhome(here)) : std::nullopt;
  // A cancelled dialog gives no value, which becomes the empty string that the callers take as no
  // choice.
  return locate_(caption, Qt::WindowMaximized, preset).value_or(std::string());
}

void SideMenu::enterbrowseclick() {
  const std::string folder = browse(entercaption_);
  // An Enter choice is not checked for existence, unlike Open.
  if (!folder.empty()) enteritemclicked(folder);
}

void SideMenu::openbrowseclick() {
  const std::string folder = browse("Search and open a folder (big browser)");
  if (!folder.empty()) openitemclicked(folder);
}

void SideMenu::enteritemclicked(const std::string& folder) {
  // The signal goes out before the histories change, so a handler sees them as they were before
  // the choice.
  emit entered(folder);
  addtohistories(folder);
}

void SideMenu::openitemclicked(const std::string& folder) {
  // A missing folder is only reported: no signal is sent and neither history changes.
  if (!direxists(folder)) {
    dlg_.errormsg("Folder does not exist: " + folder);
    return;
  }
  emit opened(folder);
  addtohistories(folder);
}

}  // namespace calvorin
