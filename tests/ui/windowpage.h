// The page objects of the window and its two dialogs: the one place where the
// tests and the benchmarks find a control. Each control is looked up once, by
// the name it has in the design (RunB, AddsourceE, SrcMI, ...), among the
// window's own objects; where the window keeps a control is its own affair.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <stdexcept>
#include <string>
#include <vector>

#include "shelltree/shelltree.h"
#include "ui/aboutf.h"
#include "ui/compareview.h"
#include "ui/filelist.h"
#include "ui/locxxxf.h"
#include "ui/mainf.h"
#include "ui/reportmemo.h"
#include "ui/statusline.h"
#include "ui/volumebox.h"
#include "widgettext/qtext.h"

namespace calvorin::test {

// The one object of type T named name that belongs to root itself, not to a
// dialog made over it; a missing or doubled control ends the test with an
// exception that names it.
template <class T>
T* control(QObject& root, const char* name) {
  T* found = nullptr;
  for (QObject* o : root.findChildren<QObject*>(QString::fromLatin1(name))) {
    // Not every control's class is known to Qt's casts.
    T* c = dynamic_cast<T*>(o);
    if (!c) continue;
    bool own = true;
    for (QObject* up = o->parent(); up && up != &root; up = up->parent()) {
      if (qobject_cast<QDialog*>(up)) own = false;
    }
    if (!own) continue;
    if (found) throw std::logic_error(std::string("two controls named ") + name);
    found = c;
  }
  if (!found) throw std::logic_error(std::string("no control named ") + name);
  return found;
}

// The main window's controls, panel by panel, then its menus.
struct WindowPage {
  explicit WindowPage(TmainF& w) : w(w) {}
  TmainF& w;

  // Browser panel.
  QFrame* Panel1 = control<QFrame>(w, "Panel1");
  VolumeBox* DriveComboBox1 = control<VolumeBox>(w, "DriveComboBox1");
  QCheckBox* infoCB = control<QCheckBox>(w, "infoCB");
  QComboBox* filterCB = control<QComboBox>(w, "filterCB");
  shell::TShellTree* ST1 = control<shell::TShellTree>(w, "ST1");
  QListView* FileListBox1 = control<QListView>(w, "FileListBox1");
  FileListModel* filelist = dynamic_cast<FileListModel*>(FileListBox1->model());
  QAction* Createfolder1 = control<QAction>(w, "Createfolder1");
  QAction* Removefolder1 = control<QAction>(w, "Removefolder1");
  // Source and destination panels.
  QFrame* Panel2 = control<QFrame>(w, "Panel2");
  QLabel* sourceL = control<QLabel>(w, "sourceL");
  QPushButton* AddsourceB = control<QPushButton>(w, "AddsourceB");
  QLineEdit* AddsourceE = control<QLineEdit>(w, "AddsourceE");
  QFrame* Panel3 = control<QFrame>(w, "Panel3");
  QPushButton* adddestB = control<QPushButton>(w, "adddestB");
  QLineEdit* adddestE = control<QLineEdit>(w, "adddestE");
  QLabel* destL = control<QLabel>(w, "destL");
  // Report panel.
  QFrame* Panel4 = control<QFrame>(w, "Panel4");
  QLabel* repL = control<QLabel>(w, "repL");
  QLabel* optionsL = control<QLabel>(w, "optionsL");
  QRadioButton* repbasRB = control<QRadioButton>(w, "repbasRB");
  QRadioButton* repnorRB = control<QRadioButton>(w, "repnorRB");
  QRadioButton* repextRB = control<QRadioButton>(w, "repextRB");
  QPushButton* RunB = control<QPushButton>(w, "RunB");
  QPushButton* CompareB = control<QPushButton>(w, "CompareB");
  QPushButton* cancelB = control<QPushButton>(w, "cancelB");
  QCheckBox* LogCB = control<QCheckBox>(w, "LogCB");
  QPushButton* ClearB = control<QPushButton>(w, "ClearB");
  QPushButton* ExitB = control<QPushButton>(w, "ExitB");
  ReportMemo* runM = control<ReportMemo>(w, "runM");
  // What the report pane shows, lines joined by "\n" as a copy of it all
  // gives them: the lines still waiting for their batch are not in it.
  std::string report() const { return bytes(runM->wholetext()); }
  // Status bar.
  QLabel* stb1 = control<QLabel>(w, "stb1");
  QProgressBar* progressPB = control<QProgressBar>(w, "progressPB");
  ProgressText* progressL = control<ProgressText>(w, "progressL");

  // Menus.
  QMenu* SrcMI = control<QMenu>(w, "SrcMI");
  QMenu* SrcEnterMI = control<QMenu>(w, "SrcEnterMI");
  QAction* srcenterbrowseMI = control<QAction>(w, "srcenterbrowseMI");
  QMenu* SrcOpenMI = control<QMenu>(w, "SrcOpenMI");
  QAction* srcopenbrowseMI = control<QAction>(w, "srcopenbrowseMI");
  QAction* SaveManifestMI = control<QAction>(w, "SaveManifestMI");
  QAction* TwinManifestMI = control<QAction>(w, "TwinManifestMI");
  QMenu* destMI = control<QMenu>(w, "destMI");
  QMenu* DestEnterMI = control<QMenu>(w, "DestEnterMI");
  QAction* destenterBrowseMI = control<QAction>(w, "destenterBrowseMI");
  QMenu* DestOpenMI = control<QMenu>(w, "DestOpenMI");
  QAction* destopenBrowseMI = control<QAction>(w, "destopenBrowseMI");
  QMenu* OptionsMI = control<QMenu>(w, "OptionsMI");
  QAction* Defaultsource1 = control<QAction>(w, "Defaultsource1");
  QAction* Defaultdestination1 = control<QAction>(w, "Defaultdestination1");
  QAction* StoresizesMI = control<QAction>(w, "StoresizesMI");
  QAction* FillMI = control<QAction>(w, "FillMI");
  QAction* SparseMI = control<QAction>(w, "SparseMI");
  QAction* OverwriteoldMI = control<QAction>(w, "OverwriteoldMI");
  QAction* UpdateoldMI = control<QAction>(w, "UpdateoldMI");
  QAction* FoldertimesMI = control<QAction>(w, "FoldertimesMI");
  QAction* LinksMI = control<QAction>(w, "LinksMI");
  QAction* ExcludeMI = control<QAction>(w, "ExcludeMI");
  QAction* CompareMI = control<QAction>(w, "CompareMI");
  QMenu* WorkersMI = control<QMenu>(w, "WorkersMI");
  QMenu* LogMI = control<QMenu>(w, "LogMI");
  QAction* View1 = control<QAction>(w, "View1");
  QAction* Empte1 = control<QAction>(w, "Empte1");
  QAction* Croptolast1 = control<QAction>(w, "Croptolast1");
  QMenu* logPM = control<QMenu>(w, "logPM");
  QAction* Contents1 = control<QAction>(w, "Contents1");
  QAction* textversion = control<QAction>(w, "textversion");
  QAction* Website1 = control<QAction>(w, "Website1");
  QAction* AboutMI = control<QAction>(w, "AboutMI");
  QAction* ExitMI = control<QAction>(w, "ExitMI");
};

// The location dialog's controls.
struct LocationPage {
  explicit LocationPage(TLocxxxF& d) : d(d) {}
  TLocxxxF& d;
  VolumeBox* DriveComboBox1 = control<VolumeBox>(d, "DriveComboBox1");
  shell::TShellTree* ST1 = control<shell::TShellTree>(d, "ST1");
  QLineEdit* locxxxE = control<QLineEdit>(d, "locxxxE");
  QPushButton* SavelocB = control<QPushButton>(d, "SavelocB");
  QPushButton* CancelB = control<QPushButton>(d, "CancelB");
};

// The compare view's controls, and its table as the user sees it.
struct ComparePage {
  explicit ComparePage(CompareView& d) : d(d) {}
  CompareView& d;
  QLabel* comparedL = control<QLabel>(d, "comparedL");
  QCheckBox* missingCB = control<QCheckBox>(d, "missingCB");
  QCheckBox* extraCB = control<QCheckBox>(d, "extraCB");
  QCheckBox* changedCB = control<QCheckBox>(d, "changedCB");
  QTableView* compareT = control<QTableView>(d, "compareT");
  QPushButton* CloseB = control<QPushButton>(d, "CloseB");

  // The rows shown, top to bottom, each as its cells' texts joined by "|"
  // (only the columns given, all of them without).
  std::vector<std::string> rows(std::vector<int> columns = {}) const {
    const QAbstractItemModel& m = *compareT->model();
    if (columns.empty()) {
      for (int c = 0; c < m.columnCount(); ++c) columns.push_back(c);
    }
    std::vector<std::string> out;
    for (int r = 0; r < m.rowCount(); ++r) {
      std::string row;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) row += "|";
        row += bytes(m.index(r, columns[i]).data().toString());
      }
      out.push_back(row);
    }
    return out;
  }
  // Sorts as a click on the column's header does.
  void sortby(int column, Qt::SortOrder order) const { compareT->sortByColumn(column, order); }
};

// The About dialog's controls.
struct AboutPage {
  explicit AboutPage(TAboutF& d) : d(d) {}
  TAboutF& d;
  QLabel* ProgramL = control<QLabel>(d, "ProgramL");
  QLabel* VersionL = control<QLabel>(d, "VersionL");
  QPlainTextEdit* aboutM = control<QPlainTextEdit>(d, "aboutM");
  QPushButton* CloseB = control<QPushButton>(d, "CloseB");
};

}  // namespace calvorin::test
