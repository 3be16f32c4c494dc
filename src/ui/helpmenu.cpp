/*
 * Builds the Help menu on the menu bar and connects its actions. The guide is handed to the
 * desktop opener first and shown in a help dialog, made on first need, only when that fails. The
 * web site is opened the same way, and opening the menu writes a status line.
 */
#include "ui/helpmenu.h"

#include <QDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "ui/panelparts.h"
#include "widgettext/qtext.h"

namespace calvorin {

namespace {
constexpr const char* kHelpFile = "Calvorin.html";
constexpr QSize kHelpSize(800, 600);
}  // namespace

HelpMenu::HelpMenu(QMenuBar& bar, QWidget* window, std::string progdir, std::string website,
                   DesktopOpen open, StatusBar& stb, Dialogs& dlg)
    : window_(window),
      progdir_(std::move(progdir)),
      website_(std::move(website)),
      open_(std::move(open)),
      dlg_(dlg) {
  HelpMI = named(bar.addMenu(QStringLiteral("&Help")), "HelpMI");
  Contents1 = named(HelpMI->addAction(QStringLiteral("&Contents")), "Contents1");
  Contents1->setShortcut(QKeySequence(Qt::Key_F1));
  textversion = named(HelpMI->addAction(QStringLiteral("&Text Help")), "textversion");
  Website1 = named(HelpMI->addAction(QStringLiteral("Go to &website")), "Website1");
  // Without a web site of its own, the program offers none.
  Website1->setVisible(!website_.empty());

  // stb is captured by reference, so the status bar must outlive this menu.
  connect(HelpMI, &QMenu::aboutToShow, this, [&stb] { stb.setstatus("Help..."); });
  connect(Contents1, &QAction::triggered, this, [this] { Contents1Click(); });
  connect(textversion, &QAction::triggered, this, [this] { textversionClick(); });
  connect(Website1, &QAction::triggered, this, [this] { Website1Click(); });
}

void HelpMenu::Contents1Click() {
  // Beside the program; an installed program keeps it with its documents.
  std::string help = joinpath(progdir_, kHelpFile);
  const std::string installed = joinpath(parentpart(progdir_), "share/doc/calvorin/Calvorin.html");
  // The page beside the program is used unless it is not of kind other while the installed page
  // is; showhelp accepts only a page of kind other.
  if (itemkind(help) != Kind::other && itemkind(installed) == Kind::other) help = installed;
  if (!open_(help)) showhelp(help);
}

void HelpMenu::showhelp(const std::string& page) {
  if (itemkind(page) != Kind::other) {
    dlg_.errormsg("Help page not found: " + page);
    return;
  }
  // help_ is a QPointer: once the dialog is destroyed it reads null and a new one is built;
  // otherwise the open one is reused and pointed at the page.
  if (!help_) {
    help_ = new QDialog(window_);
    help_->setWindowTitle(QStringLiteral("Calvorin Help"));
    help_->resize(kHelpSize);
    auto* browser = new QTextBrowser(help_);
    browser->setOpenExternalLinks(true);
    auto* lay = new QVBoxLayout(help_);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(browser);
  }
  // The layout's only QTextBrowser is the one made above, so findChild finds it.
  help_->findChild<QTextBrowser*>()->setSource(fileurl(page));
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void HelpMenu::textversionClick() {
  dlg_.plainmsg(
      "All the basic info is also in the help page Calvorin.html (Help > Contents, F1), which "
      "any web browser shows; calvorin-twin --help tells the command line's.");
}

void HelpMenu::Website1Click() {
  if (!open_(website_)) {
    dlg_.infomsg("No web browser was found. The program's web site is " + website_);
  }
}

}  // namespace calvorin
