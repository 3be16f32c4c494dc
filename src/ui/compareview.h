// The compare view: the differences of the last compare in a table (the
// path below the compared folders, the kind, what differs, each side's size
// and time), sorted by any column, filtered by kind, with the count of each
// kind. A dialog that does not hold the window: the user can keep it open
// beside the tree and the report while looking at the folders it names, and
// the window's panels keep their room. Made once with the window, shown
// after each compare from the window.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QSortFilterProxyModel>
#include <array>
#include <string>
#include <vector>

#include "twin/difference.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

namespace calvorin {

// The differences as a table. Display text in Qt::DisplayRole; what a
// column sorts by (numbers as numbers, an unknown size or time first) in
// kSortRole.
class DifferenceModel : public QAbstractTableModel {
 public:
  enum Column { path, kind, what, sourcesize, sourcetime, twinsize, twintime, columns };
  static constexpr int kSortRole = Qt::UserRole;

  explicit DifferenceModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void setdifferences(std::vector<Difference> d);
  const std::vector<Difference>& differences() const { return d_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

 private:
  std::vector<Difference> d_;
};

// The rows of the kinds shown, sorted by the sort role.
class DifferenceFilter : public QSortFilterProxyModel {
 public:
  explicit DifferenceFilter(QObject* parent = nullptr);
  void showkind(DifferenceKind k, bool on);

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

 private:
  std::array<bool, 3> shown_{true, true, true};
};

class CompareView : public QDialog {
 public:
  explicit CompareView(QWidget* parent = nullptr);

  // The differences of a compare of twin with source, in the report's
  // order; stopped: the compare ended early, and these are the ones found
  // until then. Every kind is shown again.
  void showdifferences(const std::string& source, const std::string& twin,
                       std::vector<Difference> d, bool stopped);
  // How many differences of kind k the last compare found.
  int count(DifferenceKind k) const;

 private:
  void kindswitched();

  DifferenceModel* model_;
  DifferenceFilter* filter_;
  QLabel* comparedL;  // what was compared, and the totals
  QCheckBox* missingCB;
  QCheckBox* extraCB;
  QCheckBox* changedCB;
  QTableView* compareT;
  QPushButton* CloseB;
  std::array<int, 3> counts_{};
};

}  // namespace calvorin
