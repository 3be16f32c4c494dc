/*
 * Builds the report panel: the constructor makes every control with its object name and starting
 * state, then arrange() lays them out and wire() turns their clicks into the panel's signals. The
 * left column holds the "Report" label over the three level radios, the row to its right holds the
 * run buttons, Log switch, summary and Clear/Exit, and the report memo runM fills the row below.
 * The remaining methods forward report lines to runM and switch buttons on or off as the window's
 * run state changes.
 */
#include "ui/reportpanel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/panelparts.h"
#include "ui/reportmemo.h"
#include "widgettext/qtext.h"

namespace calvorin {

ReportPanel::ReportPanel(StatusBar& stb, QWidget* parent) : QFrame(parent), stb_(stb) {
  designpanel(*this, "Panel4");
  repL = named(biglabel("Report", this, QColor(0, 0, 170)), "repL");
  repbasRB = named(new QRadioButton(QStringLiteral("&Basic"), this), "repbasRB");
  repnorRB = named(new QRadioButton(QStringLiteral("Nor&mal"), this), "repnorRB");
  repextRB = named(new QRadioButton(QStringLiteral("Exte&nded"), this), "repextRB");
  // setChecked emits no clicked, so this starting level is never signalled through levelchosen.
  repnorRB->setChecked(true);
  RunB = named(button("&Run", 84, 25, this), "RunB");
  // Every letter of "Compare" is another control's (Cancel, Options,
  // Normal, Sparse twins, Add selected, Run, Clear): W is free.
  CompareB = named(button("Compare t&win", 84, 25, this), "CompareB");
  cancelB = named(button("&Cancel", 75, 25, this), "cancelB");
  // Off until setrunning(true) turns it on for a run.
  cancelB->setEnabled(false);
  optionsL = named(new QLabel(this), "optionsL");
  // A long line gives way to the buttons; its whole text is the tip.
  optionsL->setMinimumWidth(0);
  optionsL->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  divider = named(new QFrame(this), "divider");
  divider->setFixedSize(2, 27);
  divider->setAutoFillBackground(true);
  QPalette pal = divider->palette();
  pal.setColor(QPalette::Window, QColor(153, 153, 153));
  divider->setPalette(pal);
  LogCB = named(new QCheckBox(QStringLiteral("Lo&g File"), this), "LogCB");
  // Ticked without a logswitched signal, for the same reason as the Normal radio above.
  LogCB->setChecked(true);
  ClearB = named(button("Cl&ear", 84, 25, this), "ClearB");
  ExitB = named(button("E&xit", 84, 25, this), "ExitB");
  // Alt+X is the menu bar's "E&xit", which does the same: one meaning.
  ExitB->setShortcut(QKeySequence());
  runM = named(new ReportMemo(this), "runM");
  // Must come after every control is made: arrange() and wire() use each pointer.
  arrange();
  wire();
}

void ReportPanel::arrange() {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 2, 15, 6);
  grid->setVerticalSpacing(1);
  auto* labels = new LabelColumn;
  labels->setSpacing(12);
  labels->addWidget(repL, 0, Qt::AlignVCenter);
  auto* radios = new QGridLayout;
  radios->setVerticalSpacing(0);
  radios->setHorizontalSpacing(8);
  radios->addWidget(repbasRB, 0, 0);
  radios->addWidget(repnorRB, 1, 0);
  // Extended spans both radio rows, centred beside Basic over Normal.
  radios->addWidget(repextRB, 0, 1, 2, 1, Qt::AlignVCenter);
  labels->addLayout(radios);
  labels->addStretch(1);
  grid->addLayout(labels, 0, 0);
  auto* rest = new QHBoxLayout;
  rest->setSpacing(7);
  // Compare under Run, Exit under Clear: the row keeps its room for the
  // window's smallest width.
  const auto stacked = [](QWidget* top, QWidget* bottom) {
    auto* pair = new QVBoxLayout;
    pair->setSpacing(0);
    pair->addWidget(top);
    pair->addWidget(bottom);
    return pair;
  };
  rest->addLayout(stacked(RunB, CompareB));
  rest->addWidget(cancelB, 0, Qt::AlignTop);
  rest->addSpacing(-3);
  rest->addWidget(divider, 0, Qt::AlignTop);
  rest->addSpacing(0);
  rest->addWidget(LogCB, 0, Qt::AlignVCenter);
  rest->addSpacing(12);
  // The only stretching item in the row, so the summary label takes or gives up the spare width.
  rest->addWidget(optionsL, 1, Qt::AlignVCenter);
  rest->addLayout(stacked(ClearB, ExitB));
  grid->addLayout(rest, 0, 1);
  // Row 1 spans both columns; stretch on column 1 gives the extra width to the button row, not the
  // label column.
  grid->addWidget(runM, 1, 0, 1, 2);
  grid->setColumnStretch(1, 1);
}

void ReportPanel::wire() {
  connect(RunB, &QPushButton::clicked, this, &ReportPanel::runclicked);
  connect(CompareB, &QPushButton::clicked, this, &ReportPanel::compareclicked);
  connect(cancelB, &QPushButton::clicked, this, &ReportPanel::cancelclicked);
  connect(ClearB, &QPushButton::clicked, this, [this] { ClearBClick(); });
  connect(ExitB, &QPushButton::clicked, this, &ReportPanel::exitclicked);
  // clicked comes only from the user or click(), after the box has toggled, so isChecked() is the
  // new state.
  connect(LogCB, &QCheckBox::clicked, this, [this] { emit logswitched(LogCB->isChecked()); });
  // volume is captured by value: each connection keeps its own number after this helper returns.
  const auto level = [this](QRadioButton* rb, int volume) {
    connect(rb, &QRadioButton::clicked, this, [this, volume] { emit levelchosen(volume); });
  };
  level(repbasRB, 0);
  level(repnorRB, 1);
  level(repextRB, 2);
}

void ReportPanel::appendline(const std::string& text) {
  runM->appendline(text);
}

void ReportPanel::appendlines(const SharedLines& lines) {
  runM->appendlines(lines);
}

void ReportPanel::setrunnable(bool on) {
  RunB->setEnabled(on);
  CompareB->setEnabled(on);
}

void ReportPanel::setrunning(bool running) {
  cancelB->setEnabled(running);
  ClearB->setEnabled(!running);
  ExitB->setEnabled(!running);
  // Lines still waiting for the memo's next batch are added now, not on its timer.
  if (!running) runM->flush();
}

void ReportPanel::setlogmenu(QMenu* logPM) {
  LogCB->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(LogCB, &QWidget::customContextMenuRequested, this,
          [this, logPM](const QPoint& p) { logPM->popup(LogCB->mapToGlobal(p)); });
}

void ReportPanel::setsummary(const std::string& text) {
  optionsL->setText(qs(text));
  // The tip carries the whole text when the label, whose size policy ignores its hint, is cut
  // short.
  optionsL->setToolTip(qs(text));
}

std::vector<QWidget*> ReportPanel::taborder() const {
  // runM comes last, after Exit.
  return {repbasRB, repnorRB, repextRB, RunB, CompareB, cancelB, LogCB, ClearB, ExitB, runM};
}

void ReportPanel::ClearBClick() {
  runM->clearall();
  // An empty text clears the status bar along with the memo.
  stb_.setstatus({});
}

}  // namespace calvorin
