// The main window: the browser, source, destination and report panels, the
// menus, the status bar, the settings and histories it owns, and the twin run
// it starts. The rules live below it (engine, log, settings, histories); this
// class wires widgets to them.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "history/folderhistories.h"
#include "log/mylog.h"
#include "shelltree/shelltree.h"
#include "twin/twin.h"
#include "ui/iteminfo.h"
#include "ui/settings.h"

class QAction;
class QDialog;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QActionGroup;

namespace calvorin {

class FileListModel;
class KeyPreview;
class QHistorymenu;
class ReportMemo;
class RunControl;
class TAboutF;
class TLocxxxF;
class VolumeBox;

// Where the window keeps its files and what it shows; tests pass their own.
struct MainConfig {
  // Settings, histories and log (empty: datafolder()), and the key of the
  // twin marks (empty: userconfigfolder()).
  std::string folder;
  std::string progdir;  // the program's folder, for the help file (empty: programfolder())
  std::string website;  // "Go to &website" (empty: the item is not shown)
  // Opens a file or address with the desktop's program for it; false when no
  // program took it (empty: the opener's openitem, taken as done).
  std::function<bool(const std::string&)> desktopopen;
  shell::NameSpaceConfig names;
  FolderSizer foldersize;  // the size walk of the item information (empty: the real one)
  TextQuery textquery;     // the multi-line input box (empty: the real one)
};

class TmainF : public QMainWindow, public StatusBar {
 public:
  // dlg and opener are the message boxes and the shell's open command (the
  // real ones, or a test's); neither is owned.
  TmainF(const MainConfig& cfg, Dialogs& dlg, Opener& opener, QWidget* parent = nullptr);
  ~TmainF() override;

  // The two dialogs, made after the window and reused; not owned.
  TLocxxxF* LocxxxF = nullptr;
  TAboutF* AboutF = nullptr;

  // Browser panel.
  QFrame* Panel1;
  QLabel* SelectL;
  VolumeBox* DriveComboBox1;
  QCheckBox* infoCB;
  QLabel* filefilterL;
  QComboBox* filterCB;
  shell::TShellTree* ST1;
  QListView* FileListBox1;
  FileListModel* filelist;
  // Source panel.
  QFrame* Panel2;
  QLabel* sourceL;
  QLabel* Label6;
  QPushButton* AddsourceB;
  QLineEdit* AddsourceE;
  // Destination panel.
  QFrame* Panel3;
  QLabel* destL;
  QLabel* Label1;
  QPushButton* adddestB;
  QLineEdit* adddestE;
  // Report panel.
  QFrame* Panel4;
  QLabel* repL;
  QRadioButton* repbasRB;
  QRadioButton* repnorRB;
  QRadioButton* repextRB;
  QPushButton* RunB;
  QPushButton* cancelB;
  QFrame* divider;
  QCheckBox* LogCB;
  QPushButton* ClearB;
  QPushButton* ExitB;
  ReportMemo* runM;
  // Status bar: the simple text, and the run's progress beside it.
  QLabel* stb1;
  QLabel* progressL;
  QProgressBar* progressPB;

  // Menus.
  QMenu* SrcMI;
  QMenu* SrcEnterMI;
  QAction* srcenterbrowseMI;
  QMenu* SrcOpenMI;
  QAction* srcopenbrowseMI;
  QAction* Exit2;
  QMenu* destMI;
  QMenu* DestEnterMI;
  QAction* destenterBrowseMI;
  QMenu* DestOpenMI;
  QAction* destopenBrowseMI;
  QMenu* OptionsMI;
  QAction* Defaultsource1;
  QAction* Defaultdestination1;
  QAction* StoresizesMI;
  QAction* FillMI;
  QAction* SparseMI;
  QAction* ExcludeMI;
  QAction* OverwriteoldMI;
  QAction* UpdateoldMI;
  QAction* CompareMI;
  // The run's workers: automatic, or one of a few numbers.
  QMenu* WorkersMI;
  QActionGroup* workersG;
  QMenu* LogMI;
  QAction* View1;
  QAction* Empte1;
  QAction* Croptolast1;
  QMenu* HelpMI;
  QAction* Contents1;
  QAction* textversion;
  QAction* Website1;
  QAction* AboutMI;
  QAction* ExitMI;
  QMenu* PM1;
  QAction* Createfolder1;
  QAction* Removefolder1;
  QMenu* parentPM;
  QMenu* logPM;

  // Program-wide state.
  const Settings& settings() const { return settings_; }
  TMYLOG& log() { return lg_; }
  Folderhistories& histories() { return hist_; }
  RunControl& runcontrol() { return *run_; }
  TwinEngine& engine();
  // From the click on "&Run" until the window has taken the run's end.
  bool running() const;
  // The folder the file list shows and "Add selected" takes.
  const std::string& browsingfolder() const { return browsing_; }
  // Item information asked for and not yet shown.
  bool infopending() const { return info_->pending(); }
  // The twin of the last run from the window.
  const RunResult& lastrun() const;

  // The run controls, running or idle: every menu but Help, the items whose
  // shortcuts would act without their menu, "&Run", "&Cancel", "Cl&ear" and
  // "E&xit", and the run's progress on the status bar. The report level, the
  // log check box and its menu, the tree, the fields and Help stay live.
  void setrunbuttons();
  void resetrunbuttons();

  // Handlers.
  void RunBClick();
  void cancelBClick();
  void ClearBClick();
  void ST1Change();
  void ST1Click();
  void FileListBox1Click();
  void FileListBox1DblClick();
  void infoCBClick();
  void DriveComboBox1Enter();
  void DriveComboBox1Exit();
  void DriveComboBox1Change();
  void filterCBChange();
  void AddsourceBClick();
  void adddestBClick();
  void AddsourceEDblClick();
  void adddestEDblClick();
  void Createfolder1Click();
  void Removefolder1Click();
  void AddsourceEChange();
  void adddestEChange() { AddsourceEChange(); }
  void Defaultsource1Click();
  void Defaultdestination1Click();
  void StoresizesMIClick();
  void FillMIClick();
  void SparseMIClick();
  void ExcludeMIClick();
  void OverwriteoldMIClick();
  void UpdateoldMIClick();
  void CompareMIClick();
  void WorkersMIClick(int jobs);
  void LogCBClick();
  void View1Click();
  void Empte1Click();
  void Croptolast1Click();
  void Contents1Click();
  void textversionClick();
  void Website1Click();
  void AboutMIClick();
  void ExitMIClick();
  void Whatsthis1Click();
  void srcenterbrowseMIClick();
  void srcopenbrowseMIClick();
  void destenterBrowseMIClick();
  void destopenBrowseMIClick();

  void setstatus(const std::string& text) override;
  // The tree's Path and the folder histories, as the run and the menus set them.
  void setpath(const std::string& path);
  void additem(History h, const std::string& text);

  std::string statustext() const;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildpanels();
  void buildmenus();
  void wire();
  void FormCreate();
  void FormClose();
  void setcheckmarks();
  void showrunning(bool running);
  void drawprogress(const Progress& p);
  void runfinished();
  bool choosedefault(const char* caption, std::string& value);
  // The location dialog maximised with an empty edit; its folder, or empty.
  std::string browse(const char* caption);
  void enterbrowse(const char* caption, QLineEdit* field, History enter, History open);
  void openbrowse(History enter, History open);
  // The desktop's program for item; false when there is none.
  bool opendesktop(const std::string& item);
  // The help page in a window of the program's own.
  void showhelp(const std::string& page);
  // The selected entry of the file list, or -1.
  int selectedfile() const;
  void fielddblclick(const QLineEdit* field);
  // False, after a box, for a path longer than the system takes.
  bool fitsthesystem(const std::string& field);
  void regainfocus();
  TMYcustomhistory& history(History h);

  MainConfig cfg_;
  FolderSizer sizer_;
  ItemInfo* info_;
  std::string browsing_;
  std::string unlisted_;  // the folder whose listing failed last
  std::string status_;    // the status bar's text, as bytes
  Dialogs& dlg_;
  Opener& opener_;
  std::string progdir_;
  std::string folder_;
  std::string inipath_;
  Settings settings_;
  Settings loaded_;  // as read at start: the save writes only what changed since
  TMYLOG lg_;
  Folderhistories hist_;
  std::vector<std::unique_ptr<QHistorymenu>> histmenus_;
  // After the log and the histories: it goes first, its run with it.
  std::unique_ptr<RunControl> run_;
  bool treekey_ = false;        // a key in the tree is being handled
  bool closeafterrun_ = false;  // closed during a run: closes at its end
  bool shown_ = false;
  // Items whose shortcuts the window takes before any child.
  std::vector<QAction*> shortcutitems_;
  KeyPreview* preview_ = nullptr;
  QPointer<QDialog> help_;
  // The log's "&View": the desktop's text viewer, or where the log lies.
  class LogViewer : public Opener {
   public:
    explicit LogViewer(TmainF& w) : w_(w) {}
    void openitem(const std::string& path) override;

   private:
    TmainF& w_;
  };
  LogViewer logviewer_{*this};
};

}  // namespace calvorin
