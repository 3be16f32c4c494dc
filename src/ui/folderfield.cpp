/*
 * Builds either folder panel from one table of side-specific texts, colours, margins and object
 * names. It turns its widgets' events into the signals addclicked, changed and showfolder for the
 * window to act on. A double click on the field is caught by the event filter, since the line edit
 * gives no such signal. The field's own context menu repeats that action and, on the destination
 * side, the "What's this?" of the labels' popup, so keyboard users reach both. The panel's height
 * stays fixed in layouts.
 */
#include "ui/folderfield.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <memory>

#include "fsutil/paths.h"
#include "ui/panelparts.h"
#include "widgettext/qtext.h"

namespace calvorin {

namespace {

// What tells the two sides apart: texts, colours, margins and design names.
struct Design {
  const char* panel;
  const char* title;
  QRgb colour;
  const char* note;
  const char* addtext;
  int rightmargin;
  const char* big;
  const char* small;
  const char* add;
  const char* field;
  bool whatsthis;
};

constexpr Design kSource{.panel = "Panel2",
                         .title = "Source",
                         .colour = qRgb(0, 170, 100),
                         .note = "(folder)",
                         .addtext = "&Add selected",
                         .rightmargin = 15,
                         .big = "sourceL",
                         .small = "Label6",
                         .add = "AddsourceB",
                         .field = "AddsourceE",
                         .whatsthis = false};
constexpr Design kDestination{.panel = "Panel3",
                              .title = "Destination",
                              .colour = qRgb(170, 0, 0),
                              .note = "(parent folder)",
                              .addtext = "Add selec&ted",
                              .rightmargin = 16,
                              .big = "destL",
                              .small = "Label1",
                              .add = "adddestB",
                              .field = "adddestE",
                              .whatsthis = true};

}  // namespace

FolderField::FolderField(FolderSide side, Dialogs& dlg, QWidget* parent)
    : QFrame(parent), dlg_(dlg) {
  // Every later step reads only d, so the two sides differ only in what their Design holds.
  const Design& d = side == FolderSide::source ? kSource : kDestination;
  designpanel(*this, d.panel);
  bigL = named(biglabel(d.title, this, QColor(d.colour)), d.big);
  noteL = named(new QLabel(QString::fromUtf8(d.note), this), d.small);
  addB = named(button(d.addtext, 84, 20, this), d.add);
  addB->setEnabled(false);
  fieldE = named(new QLineEdit(this), d.field);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 2, d.rightmargin, 6);
  grid->setVerticalSpacing(2);
  QHBoxLayout* rest = labelrow(grid, bigL, noteL);
  rest->addWidget(addB);
  rest->addStretch(1);
  // The line edit takes row 1 under the label row and spans both columns; column 1 stretches, so
  // the field widens with the panel.
  grid->addWidget(fieldE, 1, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  // The panel keeps its height; the browser and the report give up height.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  // Only the destination gets parentPM; fieldmenu tests parentPM too, so the source field's menu
  // has no "What's this?".
  if (d.whatsthis) {
    parentPM = named(new QMenu(this), "parentPM");
    connect(named(parentPM->addAction(QStringLiteral("What's this?")), "Whatsthis1"),
            &QAction::triggered, this, [this] { Whatsthis1Click(); });
    for (QLabel* l : {bigL, noteL}) {
      l->setContextMenuPolicy(Qt::CustomContextMenu);
      // l is captured by value, so each label pops the menu at its own click point, mapped to
      // screen coordinates.
      connect(l, &QWidget::customContextMenuRequested, this,
              [this, l](const QPoint& p) { parentPM->popup(l->mapToGlobal(p)); });
    }
  }
  connect(addB, &QPushButton::clicked, this, &FolderField::addclicked);
  connect(fieldE, &QLineEdit::textChanged, this, &FolderField::changed);
  fieldE->installEventFilter(this);
  fieldE->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(fieldE, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { fieldmenu(p); });
}

std::string FolderField::text() const {
  return bytes(fieldE->text());
}

void FolderField::settext(const std::string& text) {
  fieldE->setText(qs(text));
}

void FolderField::setaddable(bool on) {
  addB->setEnabled(on);
}

std::vector<QWidget*> FolderField::taborder() const {
  return {addB, fieldE};
}

bool FolderField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == fieldE && event->type() == QEvent::MouseButtonDblClick) fielddblclick();
  // Returning the base result lets the double click still reach the line edit as usual.
  return QFrame::eventFilter(watched, event);
}

void FolderField::fielddblclick() {
  // An empty field names no folder: the tree stays.
  const std::string folder = text();
  // The signal carries the expanded path, not the typed text.
  if (!folder.empty()) emit showfolder(expandhome(folder));
}

// The field's menu (the menu key or a right click) also holds what a double
// click and the labels' menu do, so the keys reach them too.
void FolderField::fieldmenu(const QPoint& at) {
  // The standard edit menu is extended here and deleted by unique_ptr when the blocking exec
  // returns, which also drops the connections made to its actions.
  std::unique_ptr<QMenu> menu(fieldE->createStandardContextMenu());
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("Show in &tree")), &QAction::triggered, this,
          [this] { fielddblclick(); });
  if (parentPM) {
    connect(menu->addAction(QStringLiteral("What's this?")), &QAction::triggered, this,
            [this] { Whatsthis1Click(); });
  }
  menu->exec(fieldE->mapToGlobal(at));
}

void FolderField::Whatsthis1Click() {
  dlg_.infomsg(
      "In this parent folder there will automatically be made a destination folder of which "
      "the name is based on the source folder. Watch the statusbar to preview!");
}

}  // namespace calvorin
