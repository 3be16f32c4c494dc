/*
 * Builds the Options menu on the window's menu bar and keeps its check marks in step with the
 * shared Settings it switches. Each switch hands the Settings to the free function of the same
 * name in this namespace, together with a callback that redraws the check marks, and then emits
 * changed so the window can react. The Workers items form one group, and each item's data holds
 * its worker count, with 0 for Automatic. During a run, setlocked turns off the menu and its
 * items, and setcheckmarks rereads the settings each time it is called.
 */
#include "ui/optionsmenu.h"

#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>
#include <utility>

#include "fsutil/workers.h"
#include "ui/panelparts.h"
#include "widgettext/qtext.h"

namespace calvorin {

namespace {
// The Workers submenu: its items and the number of workers each chooses.
constexpr std::pair<const char*, int> kWorkerChoices[] = {
    {"&Automatic", 0}, {"&1", 1}, {"&2", 2}, {"&4", 4}, {"&8", 8}, {"1&6", 16}};
}  // namespace

OptionsMenu::OptionsMenu(QMenuBar& bar, Settings& s, Locate locate, TextQuery query, StatusBar& stb,
                         Dialogs& dlg)
    : s_(s), locate_(std::move(locate)), query_(std::move(query)), stb_(stb), dlg_(dlg) {
  // Adds an item to OptionsMI and names it. A shortcut is set only when a key is given, so the
  // default empty QKeySequence leaves the item without one.
  const auto item = [this](const char* text, const char* name, QKeySequence key = {}) {
    QAction* a = named(OptionsMI->addAction(QString::fromLatin1(text)), name);
    if (!key.isEmpty()) a->setShortcut(key);
    return a;
  };
  // The menu must exist before the first call of item, which reads OptionsMI when it is called,
  // not when it is defined.
  OptionsMI = named(bar.addMenu(QStringLiteral("&Options")), "OptionsMI");
  Defaultsource1 = item("Default &source", "Defaultsource1");
  Defaultdestination1 = item("Default &destination", "Defaultdestination1");
  OptionsMI->addSeparator();
  // Alt+S opens "&Source folder"; the item's own letter is Z.
  StoresizesMI = item("Store file si&zes", "StoresizesMI", QKeySequence(Qt::ALT | Qt::Key_Z));
  OptionsMI->addSeparator();
  FillMI = item("&Fill twins", "FillMI", QKeySequence(Qt::ALT | Qt::Key_F));
  OptionsMI->addSeparator();
  SparseMI = item("S&parse twins", "SparseMI", QKeySequence(Qt::ALT | Qt::Key_P));
  OptionsMI->addSeparator();
  OverwriteoldMI =
      item("Over&write old twins", "OverwriteoldMI", QKeySequence(Qt::SHIFT | Qt::Key_Delete));
  UpdateoldMI = item("&Update old twins", "UpdateoldMI");
  OptionsMI->addSeparator();
  // Alt+F belongs to "&Fill twins".
  FoldertimesMI = item("Keep folder &times", "FoldertimesMI");
  LinksMI = item("Keep &links as links", "LinksMI");
  OptionsMI->addSeparator();
  ExcludeMI = item("&Exclude...", "ExcludeMI");
  CompareMI = item("&Compare with source", "CompareMI");
  // Only these seven switches carry check marks. The default folders, Exclude and Compare stay
  // plain commands.
  for (QAction* a :
       {StoresizesMI, FillMI, SparseMI, OverwriteoldMI, UpdateoldMI, FoldertimesMI, LinksMI}) {
    a->setCheckable(true);
  }
  OptionsMI->addSeparator();
  // Alt+W belongs to "Over&write old twins".
  WorkersMI = named(OptionsMI->addMenu(QStringLiteral("Wor&kers")), "WorkersMI");
  // A QActionGroup is exclusive by default, so checking one worker item unchecks the one before
  // it. The group is a child of this object and goes with it.
  workersG = new QActionGroup(this);
  for (const auto& [text, jobs] : kWorkerChoices) {
    QAction* a = WorkersMI->addAction(QString::fromLatin1(text));
    a->setCheckable(true);
    // setcheckmarks and the group's triggered handler both read this count back. For example, "&4"
    // carries 4.
    a->setData(jobs);
    workersG->addAction(a);
  }

  connect(OptionsMI, &QMenu::aboutToShow, this, [this] { stb_.setstatus("Options..."); });
  // What "Automatic" takes on this machine, said without touching a folder
  // (a dead network mount would hold the window).
  workersG->actions().front()->setText(
      QStringLiteral("&Automatic (%1 on local disks, %2 on network and FUSE)")
          .arg(std::max(coreworkers(), 1))
          .arg(std::max(coreworkers(), kSlowWorkers)));
  // Connects triggered to a member function pointer and drops the checked flag, so every handler
  // takes no arguments.
  const auto on = [this](QAction* a, void (OptionsMenu::*fn)()) {
    connect(a, &QAction::triggered, this, [this, fn] { (this->*fn)(); });
  };
  on(Defaultsource1, &OptionsMenu::Defaultsource1Click);
  on(Defaultdestination1, &OptionsMenu::Defaultdestination1Click);
  on(StoresizesMI, &OptionsMenu::StoresizesMIClick);
  on(FillMI, &OptionsMenu::FillMIClick);
  on(SparseMI, &OptionsMenu::SparseMIClick);
  on(ExcludeMI, &OptionsMenu::ExcludeMIClick);
  on(OverwriteoldMI, &OptionsMenu::OverwriteoldMIClick);
  on(UpdateoldMI, &OptionsMenu::UpdateoldMIClick);
  on(FoldertimesMI, &OptionsMenu::FoldertimesMIClick);
  on(LinksMI, &OptionsMenu::LinksMIClick);
  // The window carries out the compare, so it only receives a signal here.
  connect(CompareMI, &QAction::triggered, this, &OptionsMenu::compareclicked);
  // The triggered action's data becomes the jobs argument, for example 8 for "&8".
  connect(workersG, &QActionGroup::triggered, this,
          [this](QAction* a) { WorkersMIClick(a->data().toInt()); });
}

// Called by each switch's callback and from outside the menu. If jobs matches no item's data, for
// example 3, every worker item is left unchecked.
void OptionsMenu::setcheckmarks() {
  StoresizesMI->setChecked(s_.options.storesizes);
  FillMI->setChecked(s_.options.filltwins);
  SparseMI->setChecked(s_.options.sparsetwins);
  OverwriteoldMI->setChecked(s_.options.overwriteold);
  UpdateoldMI->setChecked(s_.options.updateold);
  FoldertimesMI->setChecked(s_.options.foldertimes);
  LinksMI->setChecked(s_.options.links);
  for (QAction* a : workersG->actions()) {
    a->setChecked(a->data().toInt() == s_.options.jobs);
  }
}

// A disabled menu still lets its items' shortcuts fire, so each item is disabled as well. The
// worker items have no shortcuts, so disabling the menu alone keeps them out of reach.
void OptionsMenu::setlocked(bool locked) {
  OptionsMI->menuAction()->setEnabled(!locked);
  // Their shortcuts reach these items also while the menu is off.
  for (QAction* a : {Defaultsource1, Defaultdestination1, StoresizesMI, FillMI, SparseMI,
                     OverwriteoldMI, UpdateoldMI, FoldertimesMI, LinksMI, CompareMI, ExcludeMI}) {
    a->setEnabled(!locked);
  }
}

// The location dialog opens preset to the current value. A cancel leaves value untouched and
// returns false, and so does a folder holding CR or LF, after an error box. Otherwise value is
// overwritten.
bool OptionsMenu::choosedefault(const char* caption, std::string& value) {
  const std::optional<std::string> folder = locate_(caption, Qt::WindowNoState, value);
  if (!folder) return false;
  // A settings line cannot hold a line break: such a folder is refused, never
  // saved cut short.
  if (folder->find_first_of("\r\n") != std::string::npos) {
    dlg_.errormsg("A default folder cannot hold a line break: " + bytes(shown(*folder)));
    return false;
  }
  value = *folder;
  return true;
}

void OptionsMenu::Defaultsource1Click() {
  stb_.setstatus("Actual default source folder: " +
                 (s_.defsource.empty() ? std::string("<none chosen>") : s_.defsource));
  if (choosedefault("Give default source folder", s_.defsource)) {
    emit defaultchosen(FolderSide::source, s_.defsource);
  }
}

void OptionsMenu::Defaultdestination1Click() {
  stb_.setstatus("Actual default destination folder: " +
                 (s_.defdest.empty() ? std::string("<none chosen>") : s_.defdest));
  if (choosedefault("Give default destination folder", s_.defdest)) {
    emit defaultchosen(FolderSide::destination, s_.defdest);
  }
}

// changed is emitted after every click, whatever the free function did with the setting.
void OptionsMenu::StoresizesMIClick() {
  calvorin::StoresizesMIClick(s_, &stb_, &dlg_, [this](const Settings&) { setcheckmarks(); });
  emit changed();
}

void OptionsMenu::FillMIClick() {
  calvorin::FillMIClick(s_, &stb_, &dlg_, [this](const Settings&) { setcheckmarks(); });
  emit changed();
}

void OptionsMenu::SparseMIClick() {
  calvorin::SparseMIClick(s_, &stb_, &dlg_, [this](const Settings&) { setcheckmarks(); });
  emit changed();
}

// This function takes the callback before the dialogs, unlike its neighbours.
void OptionsMenu::OverwriteoldMIClick() {
  calvorin::OverwriteoldMIClick(
      s_, &stb_, [this](const Settings&) { setcheckmarks(); }, &dlg_);
  emit changed();
}

void OptionsMenu::UpdateoldMIClick() {
  calvorin::UpdateoldMIClick(s_, &stb_, &dlg_, [this](const Settings&) { setcheckmarks(); });
  emit changed();
}

// No dialogs are passed here, so this switch shows no message box.
void OptionsMenu::FoldertimesMIClick() {
  calvorin::FoldertimesMIClick(s_, &stb_, [this](const Settings&) { setcheckmarks(); });
  emit changed();
}

void OptionsMenu::LinksMIClick() {
  calvorin::LinksMIClick(s_, &stb_, [this](const Settings&) { setcheckmarks(); });
  emit changed();
}

// The patterns are edited through the multi-line query. This command has no check mark to redraw.
void OptionsMenu::ExcludeMIClick() {
  calvorin::ExcludeMIClick(s_, &stb_, &dlg_, query_);
  emit changed();
}

// jobs comes from the chosen item's data, with 0 for Automatic.
void OptionsMenu::WorkersMIClick(int jobs) {
  calvorin::WorkersMIClick(s_, jobs, &stb_, [this](const Settings&) { setcheckmarks(); });
  emit changed();
}

}  // namespace calvorin
