// The main window: four panels (browser, source, destination, report), the
// menus and the status bar, each a class of its own; the settings, the run
// log, the folder histories and the twin run it owns; and the wiring between
// them. The panels say what the user did; the window decides what follows
// elsewhere. The rules live below it (engine, log, settings, histories).
#pragma once

#include <QMainWindow>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/folderhistories.h"
#include "log/mylog.h"
#include "shelltree/namespace.h"
#include "twin/twin.h"
#include "ui/folderfield.h"
#include "ui/iteminfo.h"
#include "ui/qtdialogs.h"
#include "ui/settings.h"

class QAction;

class QSplitter;

namespace calvorin {

class BrowserPanel;
class CompareView;
class HelpMenu;
class LogMenu;
class OptionsMenu;
class ReportPanel;
class RunControl;
class SideMenu;
class StatusLine;
class TAboutF;
class TLocxxxF;

// Where the window keeps its files and what it shows; tests pass their own.
struct MainConfig {
  // Settings, histories and log (empty: datafolder()), and the key of the
  // twin marks (empty: userconfigfolder()).
  std::string folder;
  std::string progdir;  // the program's folder, for the help file (empty: programfolder())
  std::string website;  // "Go to &website" (empty: the item is not shown)
  // Opens a file or address with the desktop's program for it; false when no
  // program took it (empty: the opener's openitem, taken as done).
  DesktopOpen desktopopen;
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

  // The location and About dialogs, made after the window and reused; not
  // owned.
  void setdialogs(TLocxxxF* locxxxf, TAboutF* aboutf);

  // Program-wide state.
  const Settings& settings() const { return settings_; }
  TMYLOG& log() { return lg_; }
  FolderHistories& histories() { return hist_; }
  RunControl& runcontrol() { return *run_; }
  TwinEngine& engine();
  // From the click on "&Run" until the window has taken the run's end.
  bool running() const;
  // The folder the file list shows and "Add selected" takes.
  const std::string& browsingfolder() const;
  // Item information asked for and not yet shown.
  bool infopending() const;
  // The twin of the last run from the window.
  const RunResult& lastrun() const;
  // The differences of the last compare, shown after it.
  CompareView& compareview() { return *compareF; }

  // The run controls, running or idle: every menu but Help, the items whose
  // shortcuts would act without their menu, "&Run", "&Cancel", "Cl&ear" and
  // "E&xit", and the run's progress on the status bar. The report level, the
  // log check box and its menu, the tree, the fields and Help stay live.
  void setrunbuttons();
  void resetrunbuttons();

  void setstatus(const std::string& text) override;
  std::string statustext() const;
  // The tree's Path and the folder histories, as the run and the menus set them.
  void setpath(const std::string& path);
  void additem(History h, const std::string& text);

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildpanels();
  void buildmenus();
  void wirepanels();
  void wiremenus();
  void wirerun();
  void wirekeys();
  void FormCreate();
  void FormClose();

  void RunBClick();
  // One of the twins of source (the newest first): the only one, or the
  // one the user chooses; none when the choice is cancelled.
  std::optional<std::string> choosetwin(const char* caption, const std::string& source,
                                        const std::vector<std::string>& twins);
  void cancelBClick();
  // AddsourceEChange and adddestEChange: "&Run" and the twin's preview.
  void fieldschange();
  void CompareMIClick();
  void SaveManifestMIClick();
  void TwinManifestMIClick();
  void LogCBClick(bool on);
  // repbasRBClick, repnorRBClick, repextRBClick.
  void setlogvolume(int volume);
  void AboutMIClick();
  void ExitMIClick();

  void showrunning(bool running);
  void runfinished();
  // The location dialog, as the commands ask it (see Locate); the focus
  // comes back to the window.
  std::optional<std::string> locate(const char* caption, Qt::WindowState state,
                                    const std::optional<std::string>& preset);
  FolderField* field(FolderSide side) const;
  // The desktop's program for item; false when there is none.
  bool opendesktop(const std::string& item);
  // False, after a box, for a path longer than the system takes.
  bool fitsthesystem(const std::string& field);
  void regainfocus();
  TMYcustomhistory& history(History h);

  MainConfig cfg_;
  Dialogs& dlg_;
  Opener& opener_;
  std::string progdir_;
  std::string folder_;
  std::string inipath_;
  Settings settings_;
  Settings loaded_;  // as read at start: the save writes only what changed since
  TMYLOG lg_;
  FolderHistories hist_;
  TLocxxxF* LocxxxF = nullptr;
  TAboutF* AboutF = nullptr;

  // The panels and the status bar, children of the window.
  BrowserPanel* Panel1;
  FolderField* Panel2;
  FolderField* Panel3;
  ReportPanel* Panel4;
  CompareView* compareF;  // made once, shown after each compare
  // The compare going on: what the view names once it has ended.
  struct Compared {
    std::string source, twin;
  };
  std::optional<Compared> comparing_;
  QSplitter* panelsS;  // the browser, the folder fields and the report
  bool panelsmoved_ = false;
  StatusLine* stb_;
  // The menus, after the histories they bind and the log they act on.
  std::unique_ptr<SideMenu> sourcemenu_;
  std::unique_ptr<SideMenu> destmenu_;
  std::unique_ptr<OptionsMenu> optionsmenu_;
  std::unique_ptr<LogMenu> logmenu_;
  std::unique_ptr<HelpMenu> helpmenu_;
  QAction* AboutMI;
  QAction* ExitMI;
  bool closeafterrun_ = false;  // closed during a run: closes at its end
  bool shown_ = false;
  // Last, so that it goes first: a run still going ends before the widgets,
  // the log and the histories it reports to.
  std::unique_ptr<RunControl> run_;
};

}  // namespace calvorin
