#include "ui/mainf.h"

#include <limits.h>

#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/text.h"
#include "twin/names.h"
#include "twin/oldtwin.h"
#include "ui/aboutf.h"
#include "ui/browserpanel.h"
#include "ui/compareview.h"
#include "ui/folderfield.h"
#include "ui/helpmenu.h"
#include "ui/keypreview.h"
#include "ui/locxxxf.h"
#include "ui/logmenu.h"
#include "ui/optionsmenu.h"
#include "ui/panelparts.h"
#include "ui/reportpanel.h"
#include "ui/runcontrol.h"
#include "ui/sidemenu.h"
#include "ui/statusline.h"
#include "widgettext/qtext.h"

namespace calvorin {

namespace {
constexpr std::size_t kPathTail = 60;  // characters of a long path a box shows

// A key as a shortcut compares it, the keypad's mark left out.
QKeySequence shortcutof(const QKeyEvent& e) {
  return QKeySequence(e.keyCombination().key() | (e.modifiers() & ~Qt::KeypadModifier));
}

// The items among actions, and in their submenus, that have a shortcut.
void keyeditems(const QList<QAction*>& actions, std::vector<QAction*>& out) {
  for (QAction* a : actions) {
    if (a->menu()) {
      keyeditems(a->menu()->actions(), out);
    } else if (!a->shortcut().isEmpty()) {
      out.push_back(a);
    }
  }
}
}  // namespace

TmainF::TmainF(const MainConfig& cfg, Dialogs& dlg, Opener& opener, QWidget* parent)
    : QMainWindow(parent),
      cfg_(cfg),
      dlg_(dlg),
      opener_(opener),
      progdir_(cfg.progdir.empty() ? programfolder() : cfg.progdir),
      folder_(cfg.folder.empty() ? datafolder() : cfg.folder),
      hist_(folder_, &dlg_),
      // Tests keep the key of their twin marks with their other files.
      run_(std::make_unique<RunControl>(dlg_, lg_,
                                        cfg.folder.empty() ? userconfigfolder() : cfg.folder)) {
  setWindowTitle(QStringLiteral("Calvorin"));
  setMinimumSize(640, 394);
  resize(1160, 838);
  buildpanels();
  buildmenus();
  wirepanels();
  wiremenus();
  wirekeys();
  wirerun();
  FormCreate();
}

TmainF::~TmainF() = default;

void TmainF::setdialogs(TLocxxxF* locxxxf, TAboutF* aboutf) {
  LocxxxF = locxxxf;
  AboutF = aboutf;
}

TwinEngine& TmainF::engine() {
  return run_->engine();
}

bool TmainF::running() const {
  return run_->running();
}

const std::string& TmainF::browsingfolder() const {
  return Panel1->browsingfolder();
}

bool TmainF::infopending() const {
  return Panel1->infopending();
}

const RunResult& TmainF::lastrun() const {
  return run_->lastrun();
}

void TmainF::buildpanels() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(8, 6, 8, 4);
  outer->setSpacing(4);
  stb_ = new StatusLine(this);
  setStatusBar(stb_);
  Panel1 = new BrowserPanel(cfg_.names, cfg_.foldersize ? cfg_.foldersize : realfoldersizer(),
                            *stb_, dlg_, opener_, central);
  Panel2 = new FolderField(FolderSide::source, dlg_, central);
  Panel3 = new FolderField(FolderSide::destination, dlg_, central);
  Panel4 = new ReportPanel(*stb_, central);
  compareF = new CompareView(this);
  // The browser and the report share the height as the user drags their
  // border; the two folder fields keep theirs. The browser alone grows with
  // the window.
  panelsS = new QSplitter(Qt::Vertical, central);
  panelsS->setObjectName(QStringLiteral("panelsS"));
  panelsS->setChildrenCollapsible(false);
  auto* fields = new QWidget(panelsS);
  auto* fieldslay = new QVBoxLayout(fields);
  fieldslay->setContentsMargins(0, 0, 0, 0);
  fieldslay->setSpacing(4);
  fieldslay->addWidget(Panel2);
  fieldslay->addWidget(Panel3);
  fields->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  panelsS->addWidget(Panel1);
  panelsS->addWidget(fields);
  panelsS->addWidget(Panel4);
  panelsS->setStretchFactor(0, 1);
  panelsS->setStretchFactor(1, 0);
  panelsS->setStretchFactor(2, 0);
  outer->addWidget(panelsS);
}

void TmainF::buildmenus() {
  QMenuBar& bar = *menuBar();
  const auto locate = [this](const char* caption, Qt::WindowState state,
                             const std::optional<std::string>& preset) {
    return this->locate(caption, state, preset);
  };
  sourcemenu_ = std::make_unique<SideMenu>(
      FolderSide::source, bar, hist_.SrcEnterH, hist_.SrcOpenH, locate,
      [this] { return Panel2->text(); }, *stb_, dlg_);
  destmenu_ = std::make_unique<SideMenu>(
      FolderSide::destination, bar, hist_.DestEnterH, hist_.DestOpenH, locate,
      [this] { return Panel3->text(); }, *stb_, dlg_);
  optionsmenu_ = std::make_unique<OptionsMenu>(
      bar, settings_, locate,
      [this](const std::string& caption, const std::string& prompt, std::string& text) {
        return cfg_.textquery ? cfg_.textquery(caption, prompt, text)
                              : textquery(this, caption, prompt, text);
      },
      *stb_, dlg_);
  const auto open = [this](const std::string& item) { return opendesktop(item); };
  logmenu_ = std::make_unique<LogMenu>(bar, this, lg_, open, *stb_, dlg_);
  helpmenu_ = std::make_unique<HelpMenu>(bar, this, progdir_, cfg_.website, open, *stb_, dlg_);
  AboutMI = named(bar.addAction(QStringLiteral("Abo&ut")), "AboutMI");
  ExitMI = named(bar.addAction(QStringLiteral("E&xit")), "ExitMI");
  Panel4->setlogmenu(logmenu_->popup());
}

// The browser and the two fields, the report panel.
void TmainF::wirepanels() {
  connect(Panel1, &BrowserPanel::addable, this, [this](bool on) {
    Panel2->setaddable(on);
    Panel3->setaddable(on);
  });
  for (FolderField* f : {Panel2, Panel3}) {
    connect(f, &FolderField::addclicked, this,
            [this, f] { f->settext(stripslashed(browsingfolder())); });
    connect(f, &FolderField::changed, this, [this] { fieldschange(); });
    connect(f, &FolderField::showfolder, this, &TmainF::setpath);
  }
  connect(Panel4, &ReportPanel::runclicked, this, [this] { RunBClick(); });
  connect(Panel4, &ReportPanel::compareclicked, this, [this] { CompareMIClick(); });
  connect(Panel4, &ReportPanel::cancelclicked, this, [this] { cancelBClick(); });
  connect(Panel4, &ReportPanel::exitclicked, this, [this] { close(); });
  connect(Panel4, &ReportPanel::logswitched, this, [this](bool on) { LogCBClick(on); });
  connect(Panel4, &ReportPanel::levelchosen, this, [this](int v) { setlogvolume(v); });
  // A click on the bare window or a bare panel clears the status bar.
  for (QWidget* w :
       std::initializer_list<QWidget*>{centralWidget(), Panel1, Panel2, Panel3, Panel4}) {
    w->installEventFilter(this);
  }
}

void TmainF::wiremenus() {
  for (SideMenu* menu : {sourcemenu_.get(), destmenu_.get()}) {
    connect(menu, &SideMenu::opened, this, &TmainF::setpath);
  }
  connect(sourcemenu_.get(), &SideMenu::entered, Panel2, &FolderField::settext);
  connect(destmenu_.get(), &SideMenu::entered, Panel3, &FolderField::settext);
  connect(sourcemenu_.get(), &SideMenu::exitclicked, this, [this] { close(); });
  connect(sourcemenu_.get(), &SideMenu::savemanifestclicked, this,
          [this] { SaveManifestMIClick(); });
  connect(sourcemenu_.get(), &SideMenu::twinmanifestclicked, this,
          [this] { TwinManifestMIClick(); });
  connect(optionsmenu_.get(), &OptionsMenu::defaultchosen, this,
          [this](FolderSide side, const std::string& folder) { field(side)->settext(folder); });
  connect(optionsmenu_.get(), &OptionsMenu::compareclicked, this, [this] { CompareMIClick(); });
  connect(optionsmenu_.get(), &OptionsMenu::changed, this,
          [this] { Panel4->setsummary(optionsummary(settings_.options)); });
  connect(AboutMI, &QAction::triggered, this, [this] { AboutMIClick(); });
  connect(ExitMI, &QAction::triggered, this, [this] { ExitMIClick(); });
}

// The run says what happened; the window decides what each control shows.
void TmainF::wirerun() {
  RunControl* run = run_.get();
  connect(run, &RunControl::runningchanged, this,
          [this](bool running) { running ? setrunbuttons() : resetrunbuttons(); });
  connect(run, &RunControl::reportline, Panel4, &ReportPanel::appendline);
  connect(run, &RunControl::reportlines, Panel4, &ReportPanel::appendlines);
  connect(run, &RunControl::status, this, [this](const std::string& text) { setstatus(text); });
  connect(run, &RunControl::pathset, this, &TmainF::setpath);
  connect(run, &RunControl::itemadded, this, &TmainF::additem);
  connect(run, &RunControl::progressed, stb_, &StatusLine::showprogress);
  connect(run, &RunControl::finished, this, [this] { runfinished(); });
}

void TmainF::wirekeys() {
  // One order for Tab: the browser, the two fields, the report panel.
  std::vector<QWidget*> order = Panel1->taborder();
  for (const auto& more : {Panel2->taborder(), Panel3->taborder(), Panel4->taborder()}) {
    order.insert(order.end(), more.begin(), more.end());
  }
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
  Panel1->focustree();

  // The window sees keys first: Escape closes it from any child, and its
  // menu shortcuts win over a child's own use of the key.
  std::vector<QAction*> keyed;
  keyeditems(menuBar()->actions(), keyed);
  const auto itemfor = [keyed](const QKeyEvent& e) -> QAction* {
    const QKeySequence k = shortcutof(e);
    for (QAction* a : keyed) {
      if (a->isEnabled() && a->shortcut() == k) return a;
    }
    return nullptr;
  };
  new KeyPreview(
      this, [itemfor](const QKeyEvent& e) { return isescape(e) || itemfor(e); },
      [this, itemfor](const QKeyEvent& e) {
        if (isescape(e)) {
          // A stray Escape does not end a run unasked.
          if (run_->running() &&
              !dlg_.askyesno("A run is in progress: closing the window cancels it. Close the "
                             "window?")) {
            return;
          }
          close();
        } else if (QAction* a = itemfor(e)) {
          a->trigger();
        }
      });
}

void TmainF::FormCreate() {
  inipath_ = settingspath(folder_);
  settings_ = loadsettings(inipath_);
  loaded_ = settings_;
  if (settings_.panelsizes.size() == 3) {
    panelsS->setSizes(QList<int>(settings_.panelsizes.begin(), settings_.panelsizes.end()));
  }
  connect(panelsS, &QSplitter::splitterMoved, this, [this] { panelsmoved_ = true; });
  Panel1->begin(settings_.defsource);
  Panel2->settext(settings_.defsource);
  Panel3->settext(settings_.defdest);
  optionsmenu_->setcheckmarks();
  Panel4->setsummary(optionsummary(settings_.options));
  setWindowState(windowState() | Qt::WindowMaximized);

  lg_.Nm = "calvorin.log";
  lg_.Loc = folder_;
  lg_.Stb = &run_->bar();
  lg_.Memo = &run_->reportpane();
  lg_.Wr2rep = true;
  lg_.Wr2log = true;
  lg_.Logvolume = 1;
  lg_.Dlg = &run_->boxes();
  lg_.Open = logmenu_.get();
  hist_.loadall();

  resetrunbuttons();
  lg_.Openlog(progdir_);
}

void TmainF::FormClose() {
  // Only what the user dragged is kept: a window never resized keeps its
  // design.
  if (panelsmoved_) {
    settings_.panelsizes.clear();
    for (const int h : panelsS->sizes()) settings_.panelsizes.push_back(h);
  }
  if (savesettings(inipath_, settings_, &dlg_, &loaded_)) loaded_ = settings_;
}

void TmainF::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (shown_) return;
  shown_ = true;
  // The tree selected the default source before the window had its size;
  // once it has, the selection is scrolled into view.
  QTimer::singleShot(0, this, [this] { Panel1->scrolltoselection(); });
}

void TmainF::closeEvent(QCloseEvent* e) {
  if (run_->running()) {
    // The walk unwinds first, so the log gets its end lines; the window
    // closes once the run has ended.
    closeafterrun_ = true;
    run_->cancelforclose();
    e->ignore();
    return;
  }
  FormClose();
  e->accept();
}

bool TmainF::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type t = event->type();
  if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick) {
    auto* w = static_cast<QWidget*>(watched);
    const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
    if (!w->childAt(p)) setstatus({});
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- status, tree, histories

void TmainF::setstatus(const std::string& text) {
  stb_->setstatus(text);
}

std::string TmainF::statustext() const {
  return stb_->statustext();
}

void TmainF::setpath(const std::string& path) {
  Panel1->setpath(path);
}

TMYcustomhistory& TmainF::history(History h) {
  switch (h) {
    case History::SrcEnterH:
      return hist_.SrcEnterH;
    case History::SrcOpenH:
      return hist_.SrcOpenH;
    case History::DestEnterH:
      return hist_.DestEnterH;
    case History::DestOpenH:
      break;
  }
  return hist_.DestOpenH;
}

void TmainF::additem(History h, const std::string& text) {
  history(h).Additem(text);
}

// ---------------------------------------------------------------- the run

void TmainF::setrunbuttons() {
  showrunning(true);
}

void TmainF::resetrunbuttons() {
  showrunning(false);
}

void TmainF::showrunning(bool running) {
  sourcemenu_->setlocked(running);
  destmenu_->setlocked(running);
  optionsmenu_->setlocked(running);
  logmenu_->setlocked(running);
  ExitMI->setEnabled(!running);
  // "&Run" needs both folders, at start too.
  Panel4->setrunnable(!running && !Panel2->text().empty() && !Panel3->text().empty());
  Panel4->setrunning(running);
  stb_->setrunning(running);
}

void TmainF::runfinished() {
  const std::optional<Compared> compared = std::exchange(comparing_, std::nullopt);
  if (std::exchange(closeafterrun_, false)) {
    close();
    return;
  }
  // A compare that ran, to its end or stopped, shows what it found; one
  // refused shows nothing.
  const RunEnd end = run_->lastrun().end;
  if (compared && (end == RunEnd::ready || end == RunEnd::cancelled)) {
    compareF->showdifferences(compared->source, compared->twin, run_->takedifferences(),
                              end == RunEnd::cancelled);
  }
}

bool TmainF::fitsthesystem(const std::string& field) {
  // The system takes no longer path: such a folder would read as missing and
  // be offered for creation, which fails.
  const std::string path = expandhome(field);
  if (path.size() < PATH_MAX) return true;
  dlg_.errormsg("Path too long (" + std::to_string(path.size()) +
                " bytes; the system takes at most " + std::to_string(PATH_MAX - 1) + "): ..." +
                std::string(lastchars(path, kPathTail)));
  return false;
}

// With old twins updated, Run acts on the twins of this source that are
// there, as Compare does; with none, it makes one.
void TmainF::RunBClick() {
  if (run_->running()) return;
  RunRequest request{Panel2->text(), Panel3->text(), settings_.options};
  if (!fitsthesystem(request.source) || !fitsthesystem(request.dest)) return;
  if (settings_.options.updateold) {
    const std::string source = stripslashed(expandhome(request.source));
    const std::vector<std::string> twins = twinsof(source, stripslashed(expandhome(request.dest)));
    if (!twins.empty()) {
      const std::optional<std::string> twin = choosetwin("Update old twins", source, twins);
      if (!twin) return;
      // The run goes as any run, with its checks and histories, on this twin.
      request.updating = lastpart(*twin);
      setstatus("Updating " + *twin + " with " + source);
    }
  }
  run_->start(request);
}

std::optional<std::string> TmainF::choosetwin(const char* caption, const std::string& source,
                                              const std::vector<std::string>& twins) {
  if (twins.size() == 1) return twins.front();
  const int chosen =
      dlg_.chooseitem(caption, "Twins of " + source + ", the newest first:", twins, 0);
  if (chosen < 0 || chosen >= static_cast<int>(twins.size())) return std::nullopt;
  return twins[static_cast<std::size_t>(chosen)];
}

void TmainF::cancelBClick() {
  run_->cancel();
}

// Compares the twin the preview names with overwriting on (the one an update
// would bring up to date) with the source field's folder; a destination
// field that names a file names a manifest to compare the folder with.
void TmainF::CompareMIClick() {
  if (run_->running()) return;
  RunRequest request{Panel2->text(), Panel3->text(), settings_.options};
  if (!fitsthesystem(request.source) || !fitsthesystem(request.dest)) return;
  request.source = stripslashed(expandhome(request.source));
  const std::string dest = stripslashed(expandhome(request.dest));
  if (ismanifestfile(request.dest)) {
    request.dest = dest;
  } else {
    // The twins of this source that are there, numbered or not: the newest
    // by default, the user's choice where there are several.
    const std::vector<std::string> twins = twinsof(request.source, dest);
    if (twins.empty()) {
      const std::string text = "No twin of " + request.source + " was found in " + dest;
      setstatus(text);
      dlg_.errormsg(text);
      return;
    }
    const std::optional<std::string> twin =
        choosetwin("Compare with source", request.source, twins);
    if (!twin) return;
    request.dest = *twin;
    setstatus("Comparing " + request.dest + " with " + request.source);
  }
  if (run_->start(request, true)) comparing_ = Compared{request.source, request.dest};
}

// Writes the manifest of the source field's folder to a file chosen in a
// save dialog, as a run: its report, its progress, its thread.
void TmainF::SaveManifestMIClick() {
  if (run_->running()) return;
  const std::string source = stripslashed(expandhome(Panel2->text()));
  if (source.empty() || !fitsthesystem(source)) return;
  const std::string file =
      dlg_.savefilename("Save manifest of " + source, pathtoname(source) + ".mtree");
  if (file.empty()) return;
  const RunRequest request{source, file, settings_.options};
  run_->startwith(
      [request](TwinEngine& e) { return e.savemanifest(request, ManifestFormat::mtree); });
}

// Twins the tree of a manifest chosen in an open dialog into the
// destination field's folder.
void TmainF::TwinManifestMIClick() {
  if (run_->running()) return;
  if (Panel3->text().empty() || !fitsthesystem(Panel3->text())) return;
  const std::string file = dlg_.openfilename("Twin from manifest");
  if (file.empty()) return;
  const RunRequest request{file, Panel3->text(), settings_.options};
  run_->startwith([request](TwinEngine& e) { return e.twinfrommanifest(request); });
}

void TmainF::fieldschange() {
  const std::string source = Panel2->text();
  const std::string dest = Panel3->text();
  if (source.empty() || dest.empty()) {
    Panel4->setrunnable(false);
    return;
  }
  // A run keeps "&Run" off until it ends, whatever the fields do.
  Panel4->setrunnable(!run_->running());
  setstatus("Final destination: " +
            twindestname(stripslashed(expandhome(source)), stripslashed(expandhome(dest)),
                         settings_.options.overwriteold || settings_.options.updateold));
}

// ---------------------------------------------------------------- the log

void TmainF::LogCBClick(bool on) {
  run_->changelog([on](TMYLOG& lg) {
    if (on) {
      lg.Wr2log = true;
    } else {
      lg.Report("User checks off writing to log-file", Level::always);
      lg.Wr2log = false;
    }
  });
}

void TmainF::setlogvolume(int volume) {
  run_->changelog([volume](TMYLOG& lg) { lg.Logvolume = volume; });
}

// ---------------------------------------------------------------- the location dialog

std::optional<std::string> TmainF::locate(const char* caption, Qt::WindowState state,
                                          const std::optional<std::string>& preset) {
  if (!LocxxxF) return std::nullopt;
  const int answer = LocxxxF->choose(QString::fromLatin1(caption), state, preset);
  regainfocus();
  if (answer != QDialog::Accepted) return std::nullopt;
  return LocxxxF->resultL;
}

FolderField* TmainF::field(FolderSide side) const {
  return side == FolderSide::source ? Panel2 : Panel3;
}

// ---------------------------------------------------------------- about, exit, the desktop

bool TmainF::opendesktop(const std::string& item) {
  if (cfg_.desktopopen) return cfg_.desktopopen(item);
  opener_.openitem(item);
  return true;
}

void TmainF::regainfocus() {
  // Some window managers hand the focus to no window when a dialog closes;
  // the keys (Escape among them) belong to this window again.
  activateWindow();
}

void TmainF::AboutMIClick() {
  setstatus("About...");
  if (!AboutF) return;
  AboutF->exec();
  regainfocus();
}

void TmainF::ExitMIClick() {
  setstatus("Exit...");
  close();
}

}  // namespace calvorin
