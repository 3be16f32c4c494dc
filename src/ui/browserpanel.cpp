#include "ui/browserpanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include "fsutil/filelist.h"
#include "fsutil/paths.h"
#include "shelltree/shelltree.h"
#include "ui/filelist.h"
#include "ui/folderpopup.h"
#include "ui/panelparts.h"
#include "ui/statusline.h"
#include "ui/treesetup.h"
#include "ui/volumebox.h"
#include "widgettext/qtext.h"

namespace calvorin {

namespace {
constexpr int kBrowserRows = 3;  // rows the tree and the file list keep at the least
constexpr int kRowPadding = 5;   // a tree row's height beyond its text (the icon)
constexpr const char* kDriveHint =
    "If you get error: \"I/O error N\" then the volume or folder cannot be read: N is the "
    "system's error number (5: the disk failed, 13: no permission, 123: no medium)";
}  // namespace

BrowserPanel::BrowserPanel(const shell::NameSpaceConfig& names, FolderSizer sizer, StatusLine& stb,
                           Dialogs& dlg, Opener& opener, QWidget* parent)
    : QFrame(parent), stb_(stb), dlg_(dlg), opener_(opener), sizer_(std::move(sizer)) {
  designpanel(*this, "Panel1");
  info_ = new ItemInfo([this](const std::string& t) { stb_.setstatus(t); }, this);
  SelectL = named(biglabel("Select", this), "SelectL");
  ST1 = named(new shell::TShellTree(this, names), "ST1");
  setupfoldertree(*ST1);
  DriveComboBox1 = named(new VolumeBox(ST1->names(), this), "DriveComboBox1");
  DriveComboBox1->setMaximumWidth(229);
  DriveComboBox1->setMinimumWidth(100);
  DriveComboBox1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  infoCB = named(new QCheckBox(QStringLiteral("Show folder and file &info on statusbar"), this),
                 "infoCB");
  filefilterL = named(new QLabel(QStringLiteral("Filter:"), this), "filefilterL");
  filterCB = named(new QComboBox(this), "filterCB");
  filterCB->setEditable(true);
  filterCB->addItems({QStringLiteral("*.*"), QStringLiteral("*.txt"), QStringLiteral("*.rtf"),
                      QStringLiteral("*.doc"), QStringLiteral("*.xls")});
  filterCB->setCurrentText(QStringLiteral("*.*"));
  filterCB->setFixedWidth(101);
  FileListBox1 = named(new QListView(this), "FileListBox1");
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
  PM1 = new FolderPopup(*ST1, dlg_, this);
  arrange();
  wire();
  filterCBChange();
}

void BrowserPanel::arrange() {
  auto* lay = new QVBoxLayout(this);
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

void BrowserPanel::wire() {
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
  for (QObject* o : {static_cast<QObject*>(FileListBox1->viewport()),
                     static_cast<QObject*>(FileListBox1), static_cast<QObject*>(DriveComboBox1)}) {
    o->installEventFilter(this);
  }
}

void BrowserPanel::begin(const std::string& folder) {
  // The browsing folder starts at what the tree shows selected (none for a
  // virtual Desktop); it never becomes the working folder.
  ST1->handleneeded();
  if (!folder.empty()) ST1->setpath(folder);
  ST1Change();
}

void BrowserPanel::setpath(const std::string& path) {
  ST1->setpath(path);
}

void BrowserPanel::focustree() {
  ST1->setFocus();
}

void BrowserPanel::scrolltoselection() {
  if (QTreeWidgetItem* item = ST1->currentItem()) {
    ST1->scrollToItem(item, QAbstractItemView::PositionAtCenter);
  }
}

std::vector<QWidget*> BrowserPanel::taborder() const {
  return {DriveComboBox1, infoCB, filterCB, ST1, FileListBox1};
}

bool BrowserPanel::eventFilter(QObject* watched, QEvent* event) {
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
  } else if (watched == FileListBox1) {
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
  } else if (watched == FileListBox1->viewport()) {
    if (t == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // The list has moved its selection on the press.
      FileListBox1Click();
    }
  } else if (watched == DriveComboBox1) {
    if (t == QEvent::FocusIn) DriveComboBox1Enter();
    // The box's own list takes the focus while it is open: that is no leaving.
    if (t == QEvent::FocusOut) {
      QTimer::singleShot(0, this, [this] {
        if (!DriveComboBox1->hasFocus() && !DriveComboBox1->view()->isVisible()) {
          DriveComboBox1Exit();
        }
      });
    }
  }
  return QFrame::eventFilter(watched, event);
}

void BrowserPanel::ST1Change() {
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
    stb_.setstatus({});
    return;
  }
  stb_.setstatus("Calculating, please wait...");
  if (ST1->names().volumeat(path)) {
    info_->request([path](std::stop_token) { return std::optional(volumetext(path)); });
  } else {
    info_->request([path, size = sizer_](std::stop_token stop) {
      return foldertext(path, size, std::move(stop));
    });
  }
}

void BrowserPanel::ST1Click() {
  ST1Change();
  // "Add selected" takes the folder the tree shows selected: none for an
  // item without one, or a folder that could not be listed.
  const std::string path = ST1->Path();
  emit addable(!path.empty() && path == browsing_);
}

int BrowserPanel::selectedfile() const {
  const QModelIndexList rows = FileListBox1->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void BrowserPanel::FileListBox1Click() {
  if (infoCB->isChecked()) {
    const int row = selectedfile();
    info_->drop();
    stb_.setstatus(filetext(row < 0 ? std::string() : joinpath(browsing_, filelist->name(row))));
  }
  emit addable(false);
}

void BrowserPanel::FileListBox1DblClick() {
  const int row = selectedfile();
  if (row >= 0) opener_.openitem(joinpath(browsing_, filelist->name(row)));
}

void BrowserPanel::infoCBClick() {
  if (!infoCB->isChecked()) {
    info_->drop();
    stb_.setstatus({});
  } else if (selectedfile() < 0) {
    ST1Change();
  } else {
    FileListBox1Click();
  }
}

void BrowserPanel::DriveComboBox1Enter() {
  stb_.setstatus(kDriveHint);
}

void BrowserPanel::DriveComboBox1Exit() {
  // Only the hint goes; a text shown since stays.
  if (stb_.statustext() == kDriveHint) stb_.setstatus({});
}

void BrowserPanel::DriveComboBox1Change() {
  const std::string mp = DriveComboBox1->mountpoint();
  if (!mp.empty()) ST1->setpath(mp);
}

void BrowserPanel::filterCBChange() {
  filelist->setmasks(filtermasks(bytes(filterCB->currentText())));
}

}  // namespace calvorin
