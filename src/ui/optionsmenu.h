// The "&Options" menu: the default folders, the twin forms (which exclude
// each other), overwriting or updating old twins, what a twin keeps (folder
// times, links), the exclude patterns, the
// compare and the run's workers, with the check marks that follow the
// settings. The rules of each switch live in ui/settings.h; this class binds
// them to the menu. What reaches the window's fields and its run (a default
// folder chosen, the compare) is signalled.
#pragma once

#include <QObject>

#include <string>

#include "seams/seams.h"
#include "ui/folderfield.h"
#include "ui/locxxxf.h"
#include "ui/settings.h"

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;

namespace calvorin {

class OptionsMenu : public QObject {
  Q_OBJECT

 public:
  // Added to bar; switches s, which must outlive it. The default folders
  // are chosen through locate, the exclude patterns edited in query.
  OptionsMenu(QMenuBar& bar, Settings& s, Locate locate, TextQuery query, StatusBar& stb,
              Dialogs& dlg);

  // The check marks follow the settings.
  void setcheckmarks();
  // A run locks the menu and every item (their shortcuts act without it).
  void setlocked(bool locked);

 signals:
  // A default folder chosen, possibly none: the side's field takes it.
  void defaultchosen(FolderSide side, const std::string& folder);
  void compareclicked();
  // An option switched, the patterns edited or the workers chosen.
  void changed();

 private:
  void Defaultsource1Click();
  void Defaultdestination1Click();
  // The default folder in the location dialog; false when none was taken.
  bool choosedefault(const char* caption, std::string& value);
  void StoresizesMIClick();
  void FillMIClick();
  void SparseMIClick();
  void OverwriteoldMIClick();
  void UpdateoldMIClick();
  void FoldertimesMIClick();
  void LinksMIClick();
  void ExcludeMIClick();
  void WorkersMIClick(int jobs);

  Settings& s_;
  Locate locate_;
  TextQuery query_;
  StatusBar& stb_;
  Dialogs& dlg_;
  QMenu* OptionsMI;
  QAction* Defaultsource1;
  QAction* Defaultdestination1;
  QAction* StoresizesMI;
  QAction* FillMI;
  QAction* SparseMI;
  QAction* OverwriteoldMI;
  QAction* UpdateoldMI;
  QAction* FoldertimesMI;  // what a twin keeps
  QAction* LinksMI;
  QAction* ExcludeMI;
  QAction* CompareMI;
  // The run's workers: automatic, or one of a few numbers.
  QMenu* WorkersMI;
  QActionGroup* workersG;
};

}  // namespace calvorin
