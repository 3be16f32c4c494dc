#include "ui/mainf.h"

#include <limits.h>

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "fsutil/filelist.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/text.h"
#include "history/qhistorymenu.h"
#include "log/crop.h"
#include "twin/names.h"
#include "ui/aboutf.h"
#include "ui/filelist.h"
#include "ui/keypreview.h"
#include "ui/locxxxf.h"
#include "ui/qtdialogs.h"
#include "ui/reportmemo.h"
#include "ui/runcontrol.h"
#include "ui/treesetup.h"
#include "ui/volumebox.h"
#include "widgettext/qtext.h"

namespace calvorin {

namespace {

constexpr int kBigLabelPixels = 21;
// Where the panels' buttons start: past the widest of the big labels.
constexpr int kLabelColumn = 250;
constexpr std::size_t kPathTail = 60;  // characters of a long path a box shows
constexpr int kBrowserRows = 3;        // rows the tree and the file list keep at the least
constexpr int kRowPadding = 5;         // a tree row's height beyond its text (the icon)
constexpr const char* kHelpFile = "Calvorin.html";
constexpr const char* kDriveHint =
    "If you get error: \"I/O error N\" then the volume or folder cannot be read: N is the "
    "system's error number (5: the disk failed, 13: no permission, 123: no medium)";
constexpr QSize kHelpSize(800, 600);
constexpr int kFolderPixels = 400;  // the progress text's room for the folder
// The Workers submenu: its items and the number of workers each chooses.
constexpr std::pair<const char*, int> kWorkerChoices[] = {
    {"&Automatic", 0}, {"&1", 1}, {"&2", 2}, {"&4", 4}, {"&8", 8}, {"1&6", 16}};

QFrame* makepanel(QWidget* parent) {
  auto* p = new QFrame(parent);
  p->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  return p;
}

// A panel's big title; without a colour it keeps the theme's text colour.
QLabel* biglabel(const char* text, QWidget* parent, const QColor& colour = {}) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  QFont f = l->font();
  f.setPixelSize(kBigLabelPixels);
  l->setFont(f);
  if (colour.isValid()) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
  }
  return l;
}

// A button of its designed size that, in a narrow window, gives up width down
// to what its caption needs, so that a row of buttons still fits whole.
class DesignedButton : public QPushButton {
 public:
  DesignedButton(const QString& text, QSize designed, QWidget* parent)
      : QPushButton(text, parent), designed_(designed) {
    setAutoDefault(false);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return designed_.expandedTo(minimumSizeHint()); }
  QSize minimumSizeHint() const override {
    QString caption = text();
    caption.remove(QLatin1Char('&'));
    const int width = fontMetrics().horizontalAdvance(caption) + 2 * kCaptionMargin;
    return {std::max(width, kSmallestButton), designed_.height()};
  }

 private:
  static constexpr int kCaptionMargin = 10;
  static constexpr int kSmallestButton = 40;
  QSize designed_;
};

QPushButton* button(const char* text, int width, int height, QWidget* parent) {
  return new DesignedButton(QString::fromLatin1(text), QSize(width, height), parent);
}

// The labels' column: as wide as designed, and narrower in a narrow window
// down to what the labels need.
class LabelColumn : public QHBoxLayout {
 public:
  QSize sizeHint() const override {
    QSize s = QHBoxLayout::sizeHint();
    s.setWidth(std::max(s.width(), kLabelColumn));
    return s;
  }
};

// A panel's top row: the big label with its small one, then what follows
// starts at the designed place of the panel's buttons.
QHBoxLayout* labelrow(QGridLayout* grid, QLabel* big, QLabel* small) {
  auto* labels = new LabelColumn;
  labels->setSpacing(6);
  labels->addWidget(big, 0, Qt::AlignBottom);
  if (small) labels->addWidget(small, 0, Qt::AlignBottom);
  labels->addStretch(1);
  grid->addLayout(labels, 0, 0);
  auto* rest = new QHBoxLayout;
  rest->setSpacing(7);
  grid->addLayout(rest, 0, 1);
  return rest;
}

// A folder field's panel: the big label and its note, the add button (off
// until the tree shows a folder) and, below them, the field.
struct FieldPanel {
  QFrame*& panel;
  QLabel*& big;
  QLabel*& small;
  QPushButton*& add;
  QLineEdit*& field;
};
void makefieldpanel(QWidget* parent, const FieldPanel& p, const char* title, QColor color,
                    const char* note, const char* addtext, int rightmargin) {
  p.panel = makepanel(parent);
  p.big = biglabel(title, p.panel, color);
  p.small = new QLabel(QString::fromUtf8(note), p.panel);
  p.add = button(addtext, 84, 20, p.panel);
  p.add->setEnabled(false);
  p.field = new QLineEdit(p.panel);
  auto* grid = new QGridLayout(p.panel);
  grid->setContentsMargins(8, 2, rightmargin, 6);
  grid->setVerticalSpacing(2);
  QHBoxLayout* rest = labelrow(grid, p.big, p.small);
  rest->addWidget(p.add);
  rest->addStretch(1);
  grid->addWidget(p.field, 1, 0, 1, 2);
  grid->setColumnStretch(1, 1);
}

}  // namespace

TmainF::TmainF(const MainConfig& cfg, Dialogs& dlg, Opener& opener, QWidget* parent)
    : QMainWindow(parent),
      cfg_(cfg),
      sizer_(cfg.foldersize ? cfg.foldersize : realfoldersizer()),
      dlg_(dlg),
      opener_(opener),
      progdir_(cfg.progdir.empty() ? programfolder() : cfg.progdir),
      folder_(cfg.folder.empty() ? datafolder() : cfg.folder),
      hist_(folder_, &dlg_),
      // Tests keep the key of their twin marks with their other files.
      run_(std::make_unique<RunControl>(dlg_, lg_,
                                        cfg.folder.empty() ? userconfigfolder() : cfg.folder)) {
  info_ = new ItemInfo([this](const std::string& t) { setstatus(t); }, this);
  setWindowTitle(QStringLiteral("Calvorin"));
  setMinimumSize(640, 394);
  resize(1160, 838);
  buildpanels();
  buildmenus();
  wire();
  // Every control goes by its design name.
  Panel1->setObjectName(QStringLiteral("Panel1"));
  SelectL->setObjectName(QStringLiteral("SelectL"));
  DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
  infoCB->setObjectName(QStringLiteral("infoCB"));
  filefilterL->setObjectName(QStringLiteral("filefilterL"));
  filterCB->setObjectName(QStringLiteral("filterCB"));
  ST1->setObjectName(QStringLiteral("ST1"));
  FileListBox1->setObjectName(QStringLiteral("FileListBox1"));
  Panel2->setObjectName(QStringLiteral("Panel2"));
  sourceL->setObjectName(QStringLiteral("sourceL"));
  Label6->setObjectName(QStringLiteral("Label6"));
  AddsourceB->setObjectName(QStringLiteral("AddsourceB"));
  AddsourceE->setObjectName(QStringLiteral("AddsourceE"));
  Panel3->setObjectName(QStringLiteral("Panel3"));
  destL->setObjectName(QStringLiteral("destL"));
  Label1->setObjectName(QStringLiteral("Label1"));
  adddestB->setObjectName(QStringLiteral("adddestB"));
  adddestE->setObjectName(QStringLiteral("adddestE"));
  Panel4->setObjectName(QStringLiteral("Panel4"));
  repL->setObjectName(QStringLiteral("repL"));
  repbasRB->setObjectName(QStringLiteral("repbasRB"));
  repnorRB->setObjectName(QStringLiteral("repnorRB"));
  repextRB->setObjectName(QStringLiteral("repextRB"));
  RunB->setObjectName(QStringLiteral("RunB"));
  cancelB->setObjectName(QStringLiteral("cancelB"));
  divider->setObjectName(QStringLiteral("divider"));
  LogCB->setObjectName(QStringLiteral("LogCB"));
  ClearB->setObjectName(QStringLiteral("ClearB"));
  ExitB->setObjectName(QStringLiteral("ExitB"));
  runM->setObjectName(QStringLiteral("runM"));
  stb1->setObjectName(QStringLiteral("stb1"));
  progressL->setObjectName(QStringLiteral("progressL"));
  progressPB->setObjectName(QStringLiteral("progressPB"));
  SrcMI->setObjectName(QStringLiteral("SrcMI"));
  SrcEnterMI->setObjectName(QStringLiteral("SrcEnterMI"));
  srcenterbrowseMI->setObjectName(QStringLiteral("srcenterbrowseMI"));
  SrcOpenMI->setObjectName(QStringLiteral("SrcOpenMI"));
  srcopenbrowseMI->setObjectName(QStringLiteral("srcopenbrowseMI"));
  Exit2->setObjectName(QStringLiteral("Exit2"));
  destMI->setObjectName(QStringLiteral("destMI"));
  DestEnterMI->setObjectName(QStringLiteral("DestEnterMI"));
  destenterBrowseMI->setObjectName(QStringLiteral("destenterBrowseMI"));
  DestOpenMI->setObjectName(QStringLiteral("DestOpenMI"));
  destopenBrowseMI->setObjectName(QStringLiteral("destopenBrowseMI"));
  OptionsMI->setObjectName(QStringLiteral("OptionsMI"));
  Defaultsource1->setObjectName(QStringLiteral("Defaultsource1"));
  Defaultdestination1->setObjectName(QStringLiteral("Defaultdestination1"));
  StoresizesMI->setObjectName(QStringLiteral("StoresizesMI"));
  FillMI->setObjectName(QStringLiteral("FillMI"));
  SparseMI->setObjectName(QStringLiteral("SparseMI"));
  ExcludeMI->setObjectName(QStringLiteral("ExcludeMI"));
  OverwriteoldMI->setObjectName(QStringLiteral("OverwriteoldMI"));
  UpdateoldMI->setObjectName(QStringLiteral("UpdateoldMI"));
  CompareMI->setObjectName(QStringLiteral("CompareMI"));
  WorkersMI->setObjectName(QStringLiteral("WorkersMI"));
  LogMI->setObjectName(QStringLiteral("LogMI"));
  View1->setObjectName(QStringLiteral("View1"));
  Empte1->setObjectName(QStringLiteral("Empte1"));
  Croptolast1->setObjectName(QStringLiteral("Croptolast1"));
  HelpMI->setObjectName(QStringLiteral("HelpMI"));
  Contents1->setObjectName(QStringLiteral("Contents1"));
  textversion->setObjectName(QStringLiteral("textversion"));
  Website1->setObjectName(QStringLiteral("Website1"));
  AboutMI->setObjectName(QStringLiteral("AboutMI"));
  ExitMI->setObjectName(QStringLiteral("ExitMI"));
  PM1->setObjectName(QStringLiteral("PM1"));
  Createfolder1->setObjectName(QStringLiteral("Createfolder1"));
  Removefolder1->setObjectName(QStringLiteral("Removefolder1"));
  parentPM->setObjectName(QStringLiteral("parentPM"));
  logPM->setObjectName(QStringLiteral("logPM"));
  FormCreate();
}

TmainF::~TmainF() {
  // A run still going ends before the widgets, the log and the histories it
  // reports to.
  run_.reset();
  // The bindings hand the menus back before the histories go.
  histmenus_.clear();
}

TwinEngine& TmainF::engine() {
  return run_->engine();
}

bool TmainF::running() const {
  return run_->running();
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

  // Browser panel: only it grows with the window's height.
  Panel1 = makepanel(central);
  SelectL = biglabel("Select", Panel1);
  ST1 = new shell::TShellTree(Panel1, cfg_.names);
  setupfoldertree(*ST1);
  DriveComboBox1 = new VolumeBox(ST1->Names(), Panel1);
  DriveComboBox1->setMaximumWidth(229);
  DriveComboBox1->setMinimumWidth(100);
  DriveComboBox1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  infoCB = new QCheckBox(QStringLiteral("Show folder and file &info on statusbar"), Panel1);
  filefilterL = new QLabel(QStringLiteral("Filter:"), Panel1);
  filterCB = new QComboBox(Panel1);
  filterCB->setEditable(true);
  filterCB->addItems({QStringLiteral("*.*"), QStringLiteral("*.txt"), QStringLiteral("*.rtf"),
                      QStringLiteral("*.doc"), QStringLiteral("*.xls")});
  filterCB->setCurrentText(QStringLiteral("*.*"));
  filterCB->setFixedWidth(101);
  FileListBox1 = new QListView(Panel1);
  filelist = new FileListModel(FileListBox1);
  FileListBox1->setModel(filelist);
  FileListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  FileListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Rows of one height let a list of many thousand files lay out at once.
  FileListBox1->setUniformItemSizes(true);
  FileListBox1->setLayoutMode(QListView::Batched);
  FileListBox1->setFixedWidth(276);
  // The tree and the file list keep a few rows at the window's smallest.
  ST1->setMinimumHeight(kBrowserRows * (ST1->fontMetrics().height() + kRowPadding) +
                        2 * ST1->frameWidth());
  FileListBox1->setMinimumHeight(ST1->minimumHeight());
  {
    auto* lay = new QVBoxLayout(Panel1);
    lay->setContentsMargins(8, 2, 8, 8);
    lay->setSpacing(4);
    // The title shares the volume box's row, so the tree keeps the height.
    auto* row = new QHBoxLayout;
    row->addWidget(SelectL, 0, Qt::AlignBottom);
    row->addSpacing(8);
    row->addWidget(DriveComboBox1, 1, Qt::AlignBottom);
    row->addStretch(1);
    row->addWidget(infoCB, 0, Qt::AlignBottom);
    row->addSpacing(6);
    row->addWidget(filefilterL, 0, Qt::AlignBottom);
    row->addWidget(filterCB, 0, Qt::AlignBottom);
    // The filter stands clear of the file list's right edge when there is room.
    row->addSpacerItem(new QSpacerItem(140, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
    lay->addLayout(row);
    auto* trees = new QHBoxLayout;
    trees->setSpacing(8);
    trees->addWidget(ST1, 1);
    trees->addWidget(FileListBox1);
    lay->addLayout(trees, 1);
  }

  // Source and destination panels.
  makefieldpanel(central, {Panel2, sourceL, Label6, AddsourceB, AddsourceE}, "Source",
                 QColor(0, 170, 100), "(folder)", "&Add selected", 15);
  makefieldpanel(central, {Panel3, destL, Label1, adddestB, adddestE}, "Destination",
                 QColor(170, 0, 0), "(parent folder)", "Add selec&ted", 16);

  // Report panel.
  Panel4 = makepanel(central);
  repL = biglabel("Report", Panel4, QColor(0, 0, 170));
  repbasRB = new QRadioButton(QStringLiteral("&Basic"), Panel4);
  repnorRB = new QRadioButton(QStringLiteral("Nor&mal"), Panel4);
  repextRB = new QRadioButton(QStringLiteral("Exte&nded"), Panel4);
  repnorRB->setChecked(true);
  RunB = button("&Run", 84, 25, Panel4);
  cancelB = button("&Cancel", 75, 25, Panel4);
  cancelB->setEnabled(false);
  divider = new QFrame(Panel4);
  divider->setFixedSize(2, 27);
  divider->setAutoFillBackground(true);
  {
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, QColor(153, 153, 153));
    divider->setPalette(pal);
  }
  LogCB = new QCheckBox(QStringLiteral("Lo&g File"), Panel4);
  LogCB->setChecked(true);
  ClearB = button("Cl&ear", 84, 25, Panel4);
  ExitB = button("E&xit", 84, 25, Panel4);
  // Alt+X is the menu bar's "E&xit", which does the same: one meaning.
  ExitB->setShortcut(QKeySequence());
  runM = new ReportMemo(Panel4);
  {
    auto* grid = new QGridLayout(Panel4);
    grid->setContentsMargins(8, 2, 15, 6);
    grid->setVerticalSpacing(2);
    auto* labels = new LabelColumn;
    labels->setSpacing(12);
    labels->addWidget(repL, 0, Qt::AlignVCenter);
    auto* radios = new QGridLayout;
    radios->setVerticalSpacing(0);
    radios->setHorizontalSpacing(8);
    radios->addWidget(repbasRB, 0, 0);
    radios->addWidget(repnorRB, 1, 0);
    radios->addWidget(repextRB, 0, 1, 2, 1, Qt::AlignVCenter);
    labels->addLayout(radios);
    labels->addStretch(1);
    grid->addLayout(labels, 0, 0);
    auto* rest = new QHBoxLayout;
    rest->setSpacing(7);
    rest->addWidget(RunB, 0, Qt::AlignTop);
    rest->addWidget(cancelB, 0, Qt::AlignTop);
    rest->addSpacing(-3);
    rest->addWidget(divider, 0, Qt::AlignTop);
    rest->addSpacing(0);
    rest->addWidget(LogCB, 0, Qt::AlignVCenter);
    rest->addStretch(1);
    rest->addWidget(ClearB, 0, Qt::AlignTop);
    rest->addWidget(ExitB, 0, Qt::AlignTop);
    grid->addLayout(rest, 0, 1);
    grid->addWidget(runM, 1, 0, 1, 2);
    grid->setColumnStretch(1, 1);
  }

  // The field panels keep their height; the report pane gives up height
  // with the tree in a low window.
  for (QFrame* p : {Panel2, Panel3}) p->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  outer->addWidget(Panel1, 1);
  outer->addWidget(Panel2);
  outer->addWidget(Panel3);
  outer->addWidget(Panel4);

  // Status bar: one simple text, and the run's progress while a run goes on.
  stb1 = new QLabel(this);
  stb1->setTextFormat(Qt::PlainText);
  stb1->setMinimumWidth(1);
  statusBar()->addWidget(stb1, 1);
  progressL = new QLabel(this);
  progressL->setTextFormat(Qt::PlainText);
  progressPB = new QProgressBar(this);
  progressPB->setRange(0, 0);
  progressPB->setFixedWidth(120);
  progressPB->setMaximumHeight(14);
  statusBar()->addPermanentWidget(progressL);
  statusBar()->addPermanentWidget(progressPB);
  progressL->hide();
  progressPB->hide();
}

void TmainF::buildmenus() {
  QMenuBar* mb = menuBar();
  const auto item = [this](QMenu* m, const char* text, QKeySequence key = {}) {
    QAction* a = m->addAction(QString::fromLatin1(text));
    if (!key.isEmpty()) {
      a->setShortcut(key);
      shortcutitems_.push_back(a);
    }
    return a;
  };

  SrcMI = mb->addMenu(QStringLiteral("&Source folder"));
  SrcEnterMI = SrcMI->addMenu(QStringLiteral("&Enter"));
  srcenterbrowseMI = item(SrcEnterMI, "&Browse...", QKeySequence(Qt::CTRL | Qt::Key_B));
  SrcEnterMI->addSeparator();
  SrcOpenMI = SrcMI->addMenu(QStringLiteral("&Open"));
  srcopenbrowseMI = item(SrcOpenMI, "&Browse...", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B));
  SrcOpenMI->addSeparator();
  SrcMI->addSeparator();
  Exit2 = item(SrcMI, "E&xit");

  destMI = mb->addMenu(QStringLiteral("&Destination folder"));
  DestEnterMI = destMI->addMenu(QStringLiteral("&Enter"));
  destenterBrowseMI = item(DestEnterMI, "&Browse...", QKeySequence(Qt::CTRL | Qt::Key_D));
  DestEnterMI->addSeparator();
  DestOpenMI = destMI->addMenu(QStringLiteral("&Open"));
  destopenBrowseMI = item(DestOpenMI, "&Browse...", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D));
  DestOpenMI->addSeparator();

  OptionsMI = mb->addMenu(QStringLiteral("&Options"));
  Defaultsource1 = item(OptionsMI, "Default &source");
  Defaultdestination1 = item(OptionsMI, "Default &destination");
  OptionsMI->addSeparator();
  // Alt+S opens "&Source folder"; the item's own letter is Z.
  StoresizesMI = item(OptionsMI, "Store file si&zes", QKeySequence(Qt::ALT | Qt::Key_Z));
  OptionsMI->addSeparator();
  FillMI = item(OptionsMI, "&Fill twins", QKeySequence(Qt::ALT | Qt::Key_F));
  OptionsMI->addSeparator();
  SparseMI = item(OptionsMI, "S&parse twins", QKeySequence(Qt::ALT | Qt::Key_P));
  OptionsMI->addSeparator();
  OverwriteoldMI =
      item(OptionsMI, "Over&write old twins", QKeySequence(Qt::SHIFT | Qt::Key_Delete));
  UpdateoldMI = item(OptionsMI, "&Update old twins");
  ExcludeMI = item(OptionsMI, "&Exclude...");
  CompareMI = item(OptionsMI, "&Compare with source");
  for (QAction* a : {StoresizesMI, FillMI, SparseMI, OverwriteoldMI, UpdateoldMI}) {
    a->setCheckable(true);
  }
  OptionsMI->addSeparator();
  // Alt+W belongs to "Over&write old twins".
  WorkersMI = OptionsMI->addMenu(QStringLiteral("Wor&kers"));
  workersG = new QActionGroup(this);
  for (const auto& [text, jobs] : kWorkerChoices) {
    QAction* a = WorkersMI->addAction(QString::fromLatin1(text));
    a->setCheckable(true);
    a->setData(jobs);
    workersG->addAction(a);
  }

  LogMI = mb->addMenu(QStringLiteral("&Log"));
  View1 = item(LogMI, "&View", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V));
  Empte1 = item(LogMI, "&Empty", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E));
  Croptolast1 = item(LogMI, "&Crop to last", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));

  HelpMI = mb->addMenu(QStringLiteral("&Help"));
  Contents1 = item(HelpMI, "&Contents", QKeySequence(Qt::Key_F1));
  textversion = item(HelpMI, "&Text Help");
  Website1 = item(HelpMI, "Go to &website");
  // Without a web site of its own, the program offers none.
  Website1->setVisible(!cfg_.website.empty());

  AboutMI = mb->addAction(QStringLiteral("Abo&ut"));
  ExitMI = mb->addAction(QStringLiteral("E&xit"));

  PM1 = new QMenu(this);
  Createfolder1 = PM1->addAction(QStringLiteral("Create folder"));
  PM1->addSeparator();
  Removefolder1 = PM1->addAction(QStringLiteral("Remove empty folder"));
  ST1->SetPopupMenuMode(shell::pmm_PopupMenu);
  ST1->SetPopupMenu(PM1);

  parentPM = new QMenu(this);
  connect(parentPM->addAction(QStringLiteral("What's this?")), &QAction::triggered, this,
          [this] { Whatsthis1Click(); });
  for (QLabel* l : {destL, Label1}) {
    l->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(l, &QWidget::customContextMenuRequested, this,
            [this, l](const QPoint& p) { parentPM->popup(l->mapToGlobal(p)); });
  }

  logPM = new QMenu(this);
  connect(logPM->addAction(QStringLiteral("&View")), &QAction::triggered, this,
          [this] { View1Click(); });
  logPM->addSeparator();
  connect(logPM->addAction(QStringLiteral("&Empty")), &QAction::triggered, this,
          [this] { Empte1Click(); });
  logPM->addSeparator();
  connect(logPM->addAction(QStringLiteral("&Crop to last")), &QAction::triggered, this,
          [this] { Croptolast1Click(); });
  LogCB->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(LogCB, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { logPM->popup(LogCB->mapToGlobal(p)); });

  // The four histories fill the "&Enter" and "&Open" submenus.
  histmenus_.push_back(std::make_unique<QHistorymenu>(hist_.SrcEnterH, SrcEnterMI));
  histmenus_.push_back(std::make_unique<QHistorymenu>(hist_.SrcOpenH, SrcOpenMI));
  histmenus_.push_back(std::make_unique<QHistorymenu>(hist_.DestEnterH, DestEnterMI));
  histmenus_.push_back(std::make_unique<QHistorymenu>(hist_.DestOpenH, DestOpenMI));
}

void TmainF::wire() {
  const auto status = [this](QMenu* m, const char* text) {
    connect(m, &QMenu::aboutToShow, this, [this, text] { setstatus(text); });
  };
  status(SrcMI, "Source folder...");
  status(destMI, "Destination folder...");
  status(OptionsMI, "Options...");
  status(LogMI, "Log...");
  status(HelpMI, "Help...");

  const auto on = [this](QAction* a, void (TmainF::*fn)()) {
    connect(a, &QAction::triggered, this, [this, fn] { (this->*fn)(); });
  };
  connect(Exit2, &QAction::triggered, this, [this] { close(); });
  on(srcenterbrowseMI, &TmainF::srcenterbrowseMIClick);
  on(srcopenbrowseMI, &TmainF::srcopenbrowseMIClick);
  on(destenterBrowseMI, &TmainF::destenterBrowseMIClick);
  on(destopenBrowseMI, &TmainF::destopenBrowseMIClick);
  on(Defaultsource1, &TmainF::Defaultsource1Click);
  on(Defaultdestination1, &TmainF::Defaultdestination1Click);
  on(StoresizesMI, &TmainF::StoresizesMIClick);
  on(FillMI, &TmainF::FillMIClick);
  on(SparseMI, &TmainF::SparseMIClick);
  on(ExcludeMI, &TmainF::ExcludeMIClick);
  on(OverwriteoldMI, &TmainF::OverwriteoldMIClick);
  on(UpdateoldMI, &TmainF::UpdateoldMIClick);
  on(CompareMI, &TmainF::CompareMIClick);
  connect(workersG, &QActionGroup::triggered, this,
          [this](QAction* a) { WorkersMIClick(a->data().toInt()); });
  on(View1, &TmainF::View1Click);
  on(Empte1, &TmainF::Empte1Click);
  on(Croptolast1, &TmainF::Croptolast1Click);
  on(Contents1, &TmainF::Contents1Click);
  on(textversion, &TmainF::textversionClick);
  on(Website1, &TmainF::Website1Click);
  on(AboutMI, &TmainF::AboutMIClick);
  on(ExitMI, &TmainF::ExitMIClick);
  on(Createfolder1, &TmainF::Createfolder1Click);
  on(Removefolder1, &TmainF::Removefolder1Click);

  connect(ST1, &shell::TShellTree::Change, this, [this] {
    if (!treekey_) ST1Change();
  });
  connect(ST1, &shell::TShellTree::Click, this, [this] { ST1Click(); });
  connect(DriveComboBox1, &QComboBox::activated, this, [this] { DriveComboBox1Change(); });
  connect(filterCB, &QComboBox::currentTextChanged, this, [this] { filterCBChange(); });
  connect(infoCB, &QCheckBox::clicked, this, [this] { infoCBClick(); });
  connect(FileListBox1, &QAbstractItemView::doubleClicked, this,
          [this] { FileListBox1DblClick(); });
  // A selection moved by the keys counts as a click, as one by the mouse.
  connect(FileListBox1->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    if (FileListBox1->hasFocus() && QApplication::mouseButtons() == Qt::NoButton) {
      FileListBox1Click();
    }
  });
  // A folder chosen in the tree with the keys counts as a click.
  ST1->installEventFilter(this);
  connect(ST1, &shell::TShellTree::Change, this, [this] {
    if (treekey_) ST1Click();
  });
  connect(AddsourceB, &QPushButton::clicked, this, [this] { AddsourceBClick(); });
  connect(adddestB, &QPushButton::clicked, this, [this] { adddestBClick(); });
  for (QObject* o : {static_cast<QObject*>(FileListBox1->viewport()),
                     static_cast<QObject*>(FileListBox1), static_cast<QObject*>(DriveComboBox1),
                     static_cast<QObject*>(AddsourceE), static_cast<QObject*>(adddestE)}) {
    o->installEventFilter(this);
  }
  // The fields' menus (the menu key or a right click) also hold what a
  // double click and the labels' menu do, so the keys reach them too.
  for (QLineEdit* field : {AddsourceE, adddestE}) {
    field->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(field, &QWidget::customContextMenuRequested, this, [this, field](const QPoint& p) {
      std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
      menu->addSeparator();
      connect(menu->addAction(QStringLiteral("Show in &tree")), &QAction::triggered, this,
              [this, field] { fielddblclick(field); });
      if (field == adddestE) {
        connect(menu->addAction(QStringLiteral("What's this?")), &QAction::triggered, this,
                [this] { Whatsthis1Click(); });
      }
      menu->exec(field->mapToGlobal(p));
    });
  }
  // One order for Tab: the browser, the two fields, the report panel.
  const QWidget* order[] = {DriveComboBox1, infoCB,   filterCB, ST1,      FileListBox1, AddsourceB,
                            AddsourceE,     adddestB, adddestE, repbasRB, repnorRB,     repextRB,
                            RunB,           cancelB,  LogCB,    ClearB,   ExitB,        runM};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
  }
  // The window opens with the focus in the tree, where browsing starts.
  ST1->setFocus();

  connect(RunB, &QPushButton::clicked, this, [this] { RunBClick(); });
  connect(cancelB, &QPushButton::clicked, this, [this] { cancelBClick(); });
  connect(ClearB, &QPushButton::clicked, this, [this] { ClearBClick(); });
  connect(ExitB, &QPushButton::clicked, this, [this] { close(); });
  connect(AddsourceE, &QLineEdit::textChanged, this, [this] { AddsourceEChange(); });
  connect(adddestE, &QLineEdit::textChanged, this, [this] { adddestEChange(); });
  connect(LogCB, &QCheckBox::clicked, this, [this] { LogCBClick(); });
  const auto level = [this](QRadioButton* rb, std::int32_t volume) {
    connect(rb, &QRadioButton::clicked, this,
            [this, volume] { run_->changelog([volume](TMYLOG& lg) { lg.Logvolume = volume; }); });
  };
  level(repbasRB, 0);
  level(repnorRB, 1);
  level(repextRB, 2);

  // The run says what happened; the window decides what each control shows.
  RunControl* run = run_.get();
  connect(run, &RunControl::runningchanged, this,
          [this](bool running) { running ? setrunbuttons() : resetrunbuttons(); });
  connect(run, &RunControl::reportline, this,
          [this](const std::string& text) { runM->appendline(text); });
  connect(run, &RunControl::reportlines, runM, &ReportMemo::appendlines);
  connect(run, &RunControl::status, this, [this](const std::string& text) { setstatus(text); });
  connect(run, &RunControl::pathset, this, &TmainF::setpath);
  connect(run, &RunControl::itemadded, this, &TmainF::additem);
  connect(run, &RunControl::progressed, this, &TmainF::drawprogress);
  connect(run, &RunControl::finished, this, [this] { runfinished(); });

  // A click on the bare window, a bare panel or the status bar clears it.
  for (QWidget* w : {centralWidget(), static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Panel2),
                     static_cast<QWidget*>(Panel3), static_cast<QWidget*>(Panel4),
                     static_cast<QWidget*>(statusBar()), static_cast<QWidget*>(stb1)}) {
    w->installEventFilter(this);
  }

  // The window sees keys first: Escape closes it from any child, and its
  // menu shortcuts win over a child's own use of the key.
  preview_ = new KeyPreview(
      this,
      [this](const QKeyEvent& e) {
        if (isescape(e)) return true;
        const QKeySequence k(e.keyCombination().key() | (e.modifiers() & ~Qt::KeypadModifier));
        for (QAction* a : shortcutitems_) {
          if (a->isEnabled() && a->shortcut() == k) return true;
        }
        return false;
      },
      [this](const QKeyEvent& e) {
        if (isescape(e)) {
          close();
          return;
        }
        const QKeySequence k(e.keyCombination().key() | (e.modifiers() & ~Qt::KeypadModifier));
        for (QAction* a : shortcutitems_) {
          if (a->isEnabled() && a->shortcut() == k) {
            a->trigger();
            return;
          }
        }
      });
}

void TmainF::FormCreate() {
  filterCBChange();
  inipath_ = settingspath(folder_);
  settings_ = loadsettings(inipath_);
  loaded_ = settings_;
  // The browsing folder starts at what the tree shows selected (none for a
  // virtual Desktop); it never becomes the working folder.
  ST1->HandleNeeded();
  if (!settings_.defsource.empty()) ST1->SetPath(settings_.defsource);
  ST1Change();
  AddsourceE->setText(qs(settings_.defsource));
  adddestE->setText(qs(settings_.defdest));
  setcheckmarks();
  setWindowState(windowState() | Qt::WindowMaximized);

  lg_.Nm = "calvorin.log";
  lg_.Loc = folder_;
  lg_.Stb = &run_->bar();
  lg_.Memo = &run_->reportpane();
  lg_.Wr2rep = true;
  lg_.Wr2log = true;
  lg_.Logvolume = 1;
  lg_.Dlg = &run_->boxes();
  lg_.Open = &logviewer_;

  const auto entered = [this](QLineEdit* field, History enter, History open) {
    return [this, field, enter, open](TMYcustomhistory&, const std::string& text) {
      field->setText(qs(text));
      additem(enter, text);
      additem(open, text);
    };
  };
  const auto opened = [this](History enter, History open) {
    return [this, enter, open](TMYcustomhistory&, const std::string& text) {
      if (!direxists(text)) {
        dlg_.errormsg("Folder does not exist: " + text);
        return;
      }
      setpath(text);
      additem(enter, text);
      additem(open, text);
    };
  };
  hist_.SrcEnterH.Onitemclicked = entered(AddsourceE, History::SrcEnterH, History::SrcOpenH);
  hist_.SrcOpenH.Onitemclicked = opened(History::SrcEnterH, History::SrcOpenH);
  hist_.DestEnterH.Onitemclicked = entered(adddestE, History::DestEnterH, History::DestOpenH);
  hist_.DestOpenH.Onitemclicked = opened(History::DestEnterH, History::DestOpenH);
  hist_.Loadall();

  resetrunbuttons();
  lg_.Openlog(progdir_);
}

void TmainF::FormClose() {
  if (savesettings(inipath_, settings_, &dlg_, &loaded_)) loaded_ = settings_;
}

void TmainF::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (shown_) return;
  shown_ = true;
  // The tree selected the default source before the window had its size;
  // once it has, the selection is scrolled into view.
  QTimer::singleShot(0, this, [this] {
    if (QTreeWidgetItem* item = ST1->currentItem()) {
      ST1->scrollToItem(item, QAbstractItemView::PositionAtCenter);
    }
  });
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
  if (watched == ST1) {
    const int key = t == QEvent::KeyPress ? static_cast<QKeyEvent*>(event)->key() : 0;
    if (key && key != Qt::Key_Menu && key != Qt::Key_F10) {
      // The selection a key moves is the user's choice, as by a click (the
      // menu keys are no choice: the menu's commands move the tree).
      // The tree handles the key right after this; the flag ends with it.
      treekey_ = true;
      QTimer::singleShot(0, this, [this] { treekey_ = false; });
    }
    return QMainWindow::eventFilter(watched, event);
  }
  if (watched == FileListBox1) {
    if (t == QEvent::FocusIn && !FileListBox1->currentIndex().isValid() &&
        filelist->rowCount() > 0) {
      // The focus shows on the first file; nothing is selected by it.
      const QSignalBlocker block(FileListBox1->selectionModel());
      FileListBox1->selectionModel()->setCurrentIndex(filelist->index(0),
                                                      QItemSelectionModel::NoUpdate);
    }
    if (t == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      const QModelIndex current = FileListBox1->currentIndex();
      if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()) {
        FileListBox1->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
        FileListBox1DblClick();
        return true;
      }
    }
    return QMainWindow::eventFilter(watched, event);
  }
  if (watched == FileListBox1->viewport()) {
    if (t == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // The list has moved its selection on the press.
      FileListBox1Click();
    }
    return QMainWindow::eventFilter(watched, event);
  }
  if (watched == DriveComboBox1) {
    if (t == QEvent::FocusIn) DriveComboBox1Enter();
    // The box's own list takes the focus while it is open: that is no leaving.
    if (t == QEvent::FocusOut) {
      QTimer::singleShot(0, this, [this] {
        if (!DriveComboBox1->hasFocus() && !DriveComboBox1->view()->isVisible()) {
          DriveComboBox1Exit();
        }
      });
    }
    return QMainWindow::eventFilter(watched, event);
  }
  if (watched == AddsourceE || watched == adddestE) {
    if (t == QEvent::MouseButtonDblClick) {
      if (watched == AddsourceE) {
        AddsourceEDblClick();
      } else {
        adddestEDblClick();
      }
    }
    return QMainWindow::eventFilter(watched, event);
  }
  if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick) {
    auto* w = static_cast<QWidget*>(watched);
    if (w == stb1 || w == statusBar()) {
      setstatus({});
    } else {
      const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
      if (!w->childAt(p)) setstatus({});
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TmainF::setrunbuttons() {
  showrunning(true);
}

void TmainF::resetrunbuttons() {
  showrunning(false);
}

void TmainF::showrunning(bool running) {
  for (QMenu* m : {SrcMI, destMI, OptionsMI, LogMI}) m->menuAction()->setEnabled(!running);
  // Their shortcuts reach these items also while their menus are off.
  for (QAction* a :
       {srcenterbrowseMI, srcopenbrowseMI, Exit2, destenterBrowseMI, destopenBrowseMI,
        Defaultsource1, Defaultdestination1, StoresizesMI, FillMI, SparseMI, OverwriteoldMI,
        UpdateoldMI, CompareMI, ExcludeMI, View1, Empte1, Croptolast1, ExitMI}) {
    a->setEnabled(!running);
  }
  // "&Run" needs both folders, at start too.
  RunB->setEnabled(!running && !AddsourceE->text().isEmpty() && !adddestE->text().isEmpty());
  cancelB->setEnabled(running);
  ClearB->setEnabled(!running);
  ExitB->setEnabled(!running);
  if (running) {
    progressL->setText(QString());
  } else {
    runM->flush();
  }
  progressL->setVisible(running);
  progressPB->setVisible(running);
}

void TmainF::drawprogress(const Progress& p) {
  progressL->setText(QStringLiteral("%1 folders, %2 files  %3")
                         .arg(p.folders)
                         .arg(p.files)
                         .arg(progressL->fontMetrics().elidedText(shown(p.folder), Qt::ElideMiddle,
                                                                  kFolderPixels)));
}

void TmainF::runfinished() {
  if (std::exchange(closeafterrun_, false)) close();
}

void TmainF::setstatus(const std::string& text) {
  status_ = text;
  stb1->setText(shown(text));
}

std::string TmainF::statustext() const {
  return status_;
}

void TmainF::setpath(const std::string& path) {
  ST1->SetPath(path);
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

void TmainF::RunBClick() {
  if (run_->running()) return;
  const RunRequest request{bytes(AddsourceE->text()), bytes(adddestE->text()), settings_.options};
  if (!fitsthesystem(request.source) || !fitsthesystem(request.dest)) return;
  run_->start(request);
}

void TmainF::cancelBClick() {
  run_->cancel();
}

void TmainF::ClearBClick() {
  runM->clearall();
  setstatus({});
}

void TmainF::AddsourceEChange() {
  const std::string source = bytes(AddsourceE->text());
  const std::string dest = bytes(adddestE->text());
  if (source.empty() || dest.empty()) {
    RunB->setEnabled(false);
    return;
  }
  // A run keeps "&Run" off until it ends, whatever the fields do.
  RunB->setEnabled(!run_->running());
  setstatus("Final destination: " +
            twindestname(stripslashed(expandhome(source)), stripslashed(expandhome(dest)),
                         settings_.options.overwriteold || settings_.options.updateold));
}

bool TmainF::choosedefault(const char* caption, std::string& value) {
  if (!LocxxxF) return false;
  LocxxxF->setWindowState(Qt::WindowNoState);
  LocxxxF->setWindowTitle(QString::fromLatin1(caption));
  LocxxxF->locxxxE->setText(qs(value));
  // Typed text goes to the edit at once.
  LocxxxF->locxxxE->setFocus();
  const int answer = LocxxxF->exec();
  regainfocus();
  if (answer != QDialog::Accepted) return false;
  // A settings line cannot hold a line break: such a folder is refused, never
  // saved cut short.
  if (LocxxxF->resultL.find_first_of("\r\n") != std::string::npos) {
    dlg_.errormsg("A default folder cannot hold a line break: " + bytes(shown(LocxxxF->resultL)));
    return false;
  }
  value = LocxxxF->resultL;
  return true;
}

std::string TmainF::browse(const char* caption) {
  if (!LocxxxF) return {};
  LocxxxF->setWindowState(Qt::WindowMaximized);
  LocxxxF->setWindowTitle(QString::fromLatin1(caption));
  LocxxxF->locxxxE->clear();
  // The emptied edit waits for a typed path.
  LocxxxF->locxxxE->setFocus();
  const int answer = LocxxxF->exec();
  regainfocus();
  if (answer != QDialog::Accepted) return {};
  return LocxxxF->resultL;
}

void TmainF::enterbrowse(const char* caption, QLineEdit* field, History enter, History open) {
  const std::string folder = browse(caption);
  if (folder.empty()) return;
  field->setText(qs(folder));
  additem(enter, folder);
  additem(open, folder);
}

void TmainF::openbrowse(History enter, History open) {
  const std::string folder = browse("Search and open a folder (big browser)");
  if (folder.empty()) return;
  if (!direxists(folder)) {
    dlg_.errormsg("Folder does not exist: " + folder);
    return;
  }
  setpath(folder);
  additem(enter, folder);
  additem(open, folder);
}

void TmainF::srcenterbrowseMIClick() {
  enterbrowse("Give source folder (big browser)", AddsourceE, History::SrcEnterH,
              History::SrcOpenH);
}

void TmainF::srcopenbrowseMIClick() {
  openbrowse(History::SrcEnterH, History::SrcOpenH);
}

void TmainF::destenterBrowseMIClick() {
  enterbrowse("Give destination folder (big browser)", adddestE, History::DestEnterH,
              History::DestOpenH);
}

void TmainF::destopenBrowseMIClick() {
  openbrowse(History::DestEnterH, History::DestOpenH);
}

void TmainF::Defaultsource1Click() {
  setstatus("Actual default source folder: " +
            (settings_.defsource.empty() ? std::string("<none chosen>") : settings_.defsource));
  if (choosedefault("Give default source folder", settings_.defsource)) {
    AddsourceE->setText(qs(settings_.defsource));
  }
}

void TmainF::Defaultdestination1Click() {
  setstatus("Actual default destination folder: " +
            (settings_.defdest.empty() ? std::string("<none chosen>") : settings_.defdest));
  if (choosedefault("Give default destination folder", settings_.defdest)) {
    adddestE->setText(qs(settings_.defdest));
  }
}

void TmainF::setcheckmarks() {
  StoresizesMI->setChecked(settings_.options.storesizes);
  FillMI->setChecked(settings_.options.filltwins);
  SparseMI->setChecked(settings_.options.sparsetwins);
  OverwriteoldMI->setChecked(settings_.options.overwriteold);
  UpdateoldMI->setChecked(settings_.options.updateold);
  for (QAction* a : workersG->actions()) {
    a->setChecked(a->data().toInt() == settings_.options.jobs);
  }
}

void TmainF::StoresizesMIClick() {
  calvorin::StoresizesMIClick(settings_, this, &dlg_, [this](const Settings&) { setcheckmarks(); });
}

void TmainF::FillMIClick() {
  calvorin::FillMIClick(settings_, this, &dlg_, [this](const Settings&) { setcheckmarks(); });
}

void TmainF::SparseMIClick() {
  calvorin::SparseMIClick(settings_, this, &dlg_, [this](const Settings&) { setcheckmarks(); });
}

void TmainF::ExcludeMIClick() {
  calvorin::ExcludeMIClick(
      settings_, this,
      [this](const std::string& caption, const std::string& prompt, std::string& text) {
        return cfg_.textquery ? cfg_.textquery(caption, prompt, text)
                              : textquery(this, caption, prompt, text);
      });
}

void TmainF::OverwriteoldMIClick() {
  calvorin::OverwriteoldMIClick(
      settings_, this, [this](const Settings&) { setcheckmarks(); }, &dlg_);
}

void TmainF::UpdateoldMIClick() {
  calvorin::UpdateoldMIClick(settings_, this, &dlg_, [this](const Settings&) { setcheckmarks(); });
}

// Compares the twin the preview names with overwriting on (the one an update
// would bring up to date) with the source field's folder.
void TmainF::CompareMIClick() {
  if (run_->running()) return;
  RunRequest request{bytes(AddsourceE->text()), bytes(adddestE->text()), settings_.options};
  if (!fitsthesystem(request.source) || !fitsthesystem(request.dest)) return;
  request.source = stripslashed(expandhome(request.source));
  request.dest = twindestname(request.source, stripslashed(expandhome(request.dest)), true);
  run_->start(request, true);
}

void TmainF::WorkersMIClick(int jobs) {
  calvorin::WorkersMIClick(settings_, jobs, this, [this](const Settings&) { setcheckmarks(); });
}

void TmainF::LogCBClick() {
  run_->changelog([on = LogCB->isChecked()](TMYLOG& lg) {
    if (on) {
      lg.Wr2log = true;
    } else {
      lg.Report("User checks off writing to log-file", 2);
      lg.Wr2log = false;
    }
  });
}

void TmainF::View1Click() {
  lg_.Viewlog();
}

void TmainF::Empte1Click() {
  lg_.Emptylog();
}

void TmainF::Croptolast1Click() {
  Croptolast(lg_);
}

bool TmainF::opendesktop(const std::string& item) {
  if (cfg_.desktopopen) return cfg_.desktopopen(item);
  opener_.openitem(item);
  return true;
}

void TmainF::LogViewer::openitem(const std::string& path) {
  if (!w_.opendesktop(path)) {
    w_.dlg_.infomsg("No program to show text files was found. The log is the file " + path);
  }
}

void TmainF::Contents1Click() {
  // Beside the program; an installed program keeps it with its documents.
  std::string help = joinpath(progdir_, kHelpFile);
  const std::string installed = joinpath(parentpart(progdir_), "share/doc/calvorin/Calvorin.html");
  if (itemkind(help) != Kind::other && itemkind(installed) == Kind::other) help = installed;
  if (!opendesktop(help)) showhelp(help);
}

void TmainF::showhelp(const std::string& page) {
  if (itemkind(page) != Kind::other) {
    dlg_.errormsg("Help page not found: " + page);
    return;
  }
  if (!help_) {
    help_ = new QDialog(this);
    help_->setWindowTitle(QStringLiteral("Calvorin Help"));
    help_->resize(kHelpSize);
    auto* browser = new QTextBrowser(help_);
    browser->setOpenExternalLinks(true);
    auto* lay = new QVBoxLayout(help_);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(browser);
  }
  help_->findChild<QTextBrowser*>()->setSource(fileurl(page));
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void TmainF::textversionClick() {
  dlg_.plainmsg(
      "All the basic info is also in the help page Calvorin.html (Help > Contents, F1), which "
      "any web browser shows; calvorin-twin --help tells the command line's.");
}

void TmainF::Website1Click() {
  if (!opendesktop(cfg_.website)) {
    dlg_.infomsg("No web browser was found. The program's web site is " + cfg_.website);
  }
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

// ---------------------------------------------------------------- browser panel

void TmainF::ST1Change() {
  const std::string path = ST1->Path();
  if (!path.empty()) {
    DriveComboBox1->follow(path);
    // A folder that cannot be listed keeps the browsing folder, its list and
    // the status bar. The click's second pass over the same folder says it
    // no second time.
    if (const std::error_code ec = filelist->setfolder(path)) {
      if (path != unlisted_) dlg_.errormsg("I/O error " + std::to_string(ec.value()));
      unlisted_ = path;
      return;
    }
    unlisted_.clear();
    browsing_ = path;
  }
  if (!infoCB->isChecked()) return;
  if (path.empty()) {
    info_->drop();
    setstatus({});
    return;
  }
  setstatus("Calculating, please wait...");
  if (ST1->Names().volumeat(path)) {
    info_->request([path](std::stop_token) { return std::optional(volumetext(path)); });
  } else {
    info_->request([path, size = sizer_](std::stop_token stop) {
      return foldertext(path, size, std::move(stop));
    });
  }
}

void TmainF::ST1Click() {
  ST1Change();
  // "Add selected" takes the folder the tree shows selected: none for an
  // item without one, or a folder that could not be listed.
  const std::string path = ST1->Path();
  const bool folder = !path.empty() && path == browsing_;
  AddsourceB->setEnabled(folder);
  adddestB->setEnabled(folder);
}

int TmainF::selectedfile() const {
  const QModelIndexList rows = FileListBox1->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void TmainF::FileListBox1Click() {
  if (infoCB->isChecked()) {
    const int row = selectedfile();
    info_->drop();
    setstatus(filetext(row < 0 ? std::string() : joinpath(browsing_, filelist->name(row))));
  }
  AddsourceB->setEnabled(false);
  adddestB->setEnabled(false);
}

void TmainF::FileListBox1DblClick() {
  const int row = selectedfile();
  if (row >= 0) opener_.openitem(joinpath(browsing_, filelist->name(row)));
}

void TmainF::infoCBClick() {
  if (!infoCB->isChecked()) {
    info_->drop();
    setstatus({});
  } else if (selectedfile() < 0) {
    ST1Change();
  } else {
    FileListBox1Click();
  }
}

void TmainF::DriveComboBox1Enter() {
  setstatus(kDriveHint);
}

void TmainF::DriveComboBox1Exit() {
  // Only the hint goes; a text shown since stays.
  if (statustext() == kDriveHint) setstatus({});
}

void TmainF::DriveComboBox1Change() {
  const std::string mp = DriveComboBox1->mountpoint();
  if (!mp.empty()) ST1->SetPath(mp);
}

void TmainF::filterCBChange() {
  filelist->setmasks(filtermasks(bytes(filterCB->currentText())));
}

// ---------------------------------------------------------------- the two fields

void TmainF::AddsourceBClick() {
  AddsourceE->setText(qs(stripslashed(browsing_)));
}

void TmainF::adddestBClick() {
  adddestE->setText(qs(stripslashed(browsing_)));
}

void TmainF::fielddblclick(const QLineEdit* field) {
  // An empty field names no folder: the tree stays.
  const std::string text = bytes(field->text());
  if (!text.empty()) ST1->SetPath(expandhome(text));
}

void TmainF::AddsourceEDblClick() {
  fielddblclick(AddsourceE);
}

void TmainF::adddestEDblClick() {
  fielddblclick(adddestE);
}

// ---------------------------------------------------------------- folder create and remove

void TmainF::Createfolder1Click() {
  std::string name;
  if (!dlg_.inputquery("Create folder", "Give name of new folder", name)) name.clear();
  const std::string parent = ST1->Path();
  // The new folder lies inside the selected one: no absolute name, no way up.
  bool leaves = !name.empty() && name.front() == '/';
  for (std::size_t i = 0; i <= name.size() && !leaves;) {
    const std::size_t end = std::min(name.find('/', i), name.size());
    leaves = name.compare(i, end - i, "..") == 0;
    i = end + 1;
  }
  if (parent.empty() || leaves || forcedir(joinpath(parent, name))) {
    dlg_.errormsg("Could not create folder");
  }
}

void TmainF::Removefolder1Click() {
  const std::string old = ST1->Path();
  if (old.empty()) {
    dlg_.errormsg("Not removed. Probably not empty");
    return;
  }
  ST1->SetUpdAutoThread(false);
  const std::string folder = stripslashed(old);
  const std::string up = upperdir(folder);
  ST1->SetPath(up);
  // A volume's mount point is its drive root: never removed.
  if (!ST1->Names().volumeat(folder) && !removeemptydir(folder)) {
    ST1->RefreshTree();
    ST1->SetPath(up);
  } else {
    dlg_.errormsg("Not removed. Probably not empty");
    ST1->SetPath(old);
  }
  ST1->SetUpdAutoThread(true);
}

void TmainF::Whatsthis1Click() {
  dlg_.infomsg(
      "In this parent folder there will automatically be made a destination folder of which "
      "the name is based on the source folder. Watch the statusbar to preview!");
}

}  // namespace calvorin
