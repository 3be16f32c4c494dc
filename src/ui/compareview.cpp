/*
 * Shows a compare's differences in a non-modal dialog. DifferenceModel holds the Difference list
 * and gives each cell a display text and, under kSortRole, a separate sort key. DifferenceFilter
 * sits between the model and the table: it sorts by that role and hides rows whose kind is
 * unticked. showdifferences counts the kinds, replaces the model's rows, relabels and reticks the
 * three boxes, sets the title and summary, sorts by path, sizes the columns and brings the window
 * forward. Toggling a box calls kindswitched, which passes all three states to the filter.
 */
#include "ui/compareview.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

#include "twin/names.h"
#include "ui/panelparts.h"
#include "widgettext/qtext.h"

namespace calvorin {

namespace {

// Indexed by column number, so the order must match DifferenceModel's column enumerators;
// headerData only reads sections below columns.
constexpr const char* kHeaders[] = {"Path",        "Difference", "What differs", "Source size",
                                    "Source time", "Twin size",  "Twin time"};
constexpr std::int64_t kNanos = 1000000000;
constexpr int kWidestPath = 420;  // pixels

// The kind's numeric value indexes the per-kind arrays shown_ and counts_.
std::size_t slot(DifferenceKind k) {
  return static_cast<std::size_t>(k);
}

QString sizetext(const DifferenceSide& s) {
  return s.hassize ? qs(groupdigits(std::to_string(s.size))) : QString();
}

QString timetext(const DifferenceSide& s) {
  if (!s.hastime) return {};
  // Only whole seconds are shown, in local time; the sort key below keeps the nanoseconds, so two
  // times that print alike can still sort apart.
  return QDateTime::fromSecsSinceEpoch(s.time.tv_sec)
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Unknown first, then by value.
QVariant sizekey(const DifferenceSide& s) {
  // -1 puts an unknown size before every real size, including 0.
  return QVariant::fromValue<qint64>(s.hassize ? s.size : -1);
}

QVariant timekey(const DifferenceSide& s) {
  // The key counts nanoseconds: 2 s and 500000000 ns give 2500000000. An unknown time takes the
  // lowest qint64, so it sorts first. Seconds up to about 9.2e9 fit without overflow.
  return QVariant::fromValue<qint64>(s.hastime ? static_cast<qint64>(s.time.tv_sec) * kNanos +
                                                     s.time.tv_nsec
                                               : std::numeric_limits<qint64>::min());
}

}  // namespace

void DifferenceModel::setdifferences(std::vector<Difference> d) {
  // Resetting makes the proxy and the table drop every old row at once.
  beginResetModel();
  d_ = std::move(d);
  endResetModel();
}

int DifferenceModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(d_.size());
}

int DifferenceModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columns;
}

QVariant DifferenceModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Difference& d = d_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    switch (index.column()) {
      case path:
        // An empty path is the compared folder itself, shown as ".".
        return shown(d.path.empty() ? std::string(".") : d.path);
      case kind:
        return qs(kindtext(d.kind));
      case what:
        return qs(changetext(d));
      case sourcesize:
        return sizetext(d.source);
      case sourcetime:
        return timetext(d.source);
      case twinsize:
        return sizetext(d.twin);
      case twintime:
        return timetext(d.twin);
      default:
        return {};
    }
  }
  // This custom role is read only by the sort proxy, so the columns sort by value and not by their
  // display text.
  if (role == kSortRole) {
    switch (index.column()) {
      case path:
        // Bytes order, as the file system's names sort.
        return QByteArray::fromStdString(d.path);
      case kind:
        return static_cast<int>(d.kind);
      case what:
        // The change description has no key of its own and sorts by its text.
        return qs(changetext(d));
      case sourcesize:
        return sizekey(d.source);
      case sourcetime:
        return timekey(d.source);
      case twinsize:
        return sizekey(d.twin);
      case twintime:
        return timekey(d.twin);
      default:
        return {};
    }
  }
  if (role == Qt::TextAlignmentRole &&
      (index.column() == sourcesize || index.column() == twinsize)) {
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

QVariant DifferenceModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columns) {
    return {};
  }
  return QString::fromLatin1(kHeaders[section]);
}

DifferenceFilter::DifferenceFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  // Without this role, clicking a header would sort sizes as text, so "9" would come after "10".
  setSortRole(DifferenceModel::kSortRole);
}

void DifferenceFilter::showkind(DifferenceKind k, bool on) {
  // kindswitched sets all three kinds on every toggle, and this return keeps the unchanged kinds
  // from refiltering.
  if (shown_[slot(k)] == on) return;
  shown_[slot(k)] = on;
  invalidateFilter();
}

bool DifferenceFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
  const auto* model = static_cast<const DifferenceModel*>(sourceModel());
  // The source model is always the DifferenceModel that CompareView sets.
  if (parent.isValid() || row < 0 || row >= model->rowCount()) return false;
  return shown_[slot(model->differences()[static_cast<std::size_t>(row)].kind)];
}

CompareView::CompareView(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CompareF"));
  setWindowTitle(QStringLiteral("Compare"));
  // Non-modal, so the results stay open beside the main window.
  setModal(false);
  resize(1000, 480);
  model_ = new DifferenceModel(this);
  filter_ = new DifferenceFilter(this);
  filter_->setSourceModel(model_);
  comparedL = named(new QLabel(this), "comparedL");
  comparedL->setWordWrap(true);
  comparedL->setTextInteractionFlags(Qt::TextSelectableByMouse);
  missingCB = named(new QCheckBox(this), "missingCB");
  extraCB = named(new QCheckBox(this), "extraCB");
  changedCB = named(new QCheckBox(this), "changedCB");
  compareT = named(new QTableView(this), "compareT");
  compareT->setModel(filter_);
  compareT->setAccessibleName(QStringLiteral("Differences"));
  compareT->setSortingEnabled(true);
  compareT->setSelectionBehavior(QAbstractItemView::SelectRows);
  compareT->setEditTriggers(QAbstractItemView::NoEditTriggers);
  compareT->setWordWrap(false);
  compareT->verticalHeader()->hide();
  compareT->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  compareT->horizontalHeader()->setStretchLastSection(true);
  CloseB = named(new QPushButton(QStringLiteral("Close"), this), "CloseB");

  auto* kinds = new QHBoxLayout;
  kinds->addWidget(new QLabel(QStringLiteral("Show:"), this));
  kinds->addWidget(missingCB);
  kinds->addWidget(extraCB);
  kinds->addWidget(changedCB);
  kinds->addStretch(1);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(comparedL);
  lay->addLayout(kinds);
  lay->addWidget(compareT, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(CloseB);
  lay->addLayout(buttons);

  for (QCheckBox* cb : {missingCB, extraCB, changedCB}) {
    cb->setChecked(true);
    connect(cb, &QCheckBox::toggled, this, [this] { kindswitched(); });
  }
  connect(CloseB, &QPushButton::clicked, this, &QDialog::close);
}

void CompareView::showdifferences(const std::string& source, const std::string& twin,
                                  std::vector<Difference> d, bool stopped) {
  // The counts are cleared first, because the dialog is reused for each compare.
  counts_ = {};
  for (const Difference& x : d) ++counts_[slot(x.kind)];
  // The total and the counts are taken before d is moved into the model.
  const int total = static_cast<int>(d.size());
  model_->setdifferences(std::move(d));
  // Each kind with its count; the letters are the dialog's own.
  missingCB->setText(QStringLiteral("Only in &source (%1)").arg(count(DifferenceKind::missing)));
  extraCB->setText(QStringLiteral("Only in &twin (%1)").arg(count(DifferenceKind::extra)));
  changedCB->setText(QStringLiteral("&Changed (%1)").arg(count(DifferenceKind::changed)));
  // The blocker keeps each setChecked from calling kindswitched; the single call below updates the
  // filter once.
  for (QCheckBox* cb : {missingCB, extraCB, changedCB}) {
    const QSignalBlocker quiet(cb);
    cb->setChecked(true);
  }
  // A new result starts with every kind shown, whatever was unticked for the last one.
  kindswitched();
  const QString differences =
      total == 1 ? QStringLiteral("1 difference") : QStringLiteral("%1 differences").arg(total);
  // The title says the outcome too: it shows in the task bar and to tools
  // that read the windows' titles.
  setWindowTitle(QStringLiteral("Compare: %1 - %2").arg(shown(twin), differences));
  const QString outcome = total == 0 ? QStringLiteral("Twin and source match.") : differences + ".";
  comparedL->setText(QStringLiteral("%1 compared with %2: %3%4")
                         .arg(shown(twin), shown(source), outcome,
                              stopped ? QStringLiteral(" The compare was stopped: these are "
                                                       "the differences found until then.")
                                      : QString()));
  // Each new list opens sorted by path, whichever column was sorted before.
  compareT->sortByColumn(DifferenceModel::path, Qt::AscendingOrder);
  // Each column as wide as its texts (the first rows' of a long list); a
  // long path gives way to the columns after it.
  compareT->resizeColumnsToContents();
  // A long path is cut to kWidestPath, so it does not push the size and time columns out of view.
  compareT->setColumnWidth(DifferenceModel::path,
                           std::min(compareT->columnWidth(DifferenceModel::path), kWidestPath));
  // Raising and activating brings an already open window to the front for a second compare.
  show();
  raise();
  activateWindow();
}

int CompareView::count(DifferenceKind k) const {
  return counts_[slot(k)];
}

void CompareView::kindswitched() {
  filter_->showkind(DifferenceKind::missing, missingCB->isChecked());
  filter_->showkind(DifferenceKind::extra, extraCB->isChecked());
  filter_->showkind(DifferenceKind::changed, changedCB->isChecked());
}

}  // namespace calvorin
