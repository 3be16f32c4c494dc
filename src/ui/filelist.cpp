/*
 * Holds a folder's file names in all_, sorted once by their name keys, and keeps the rows that
 * pass the masks in shown_ as indexes into all_. Both setfolder and setmasks rebuild shown_
 * through refilter inside one model reset, so views see a single change. name, names and data read
 * only through shown_.
 */
#include "ui/filelist.h"

#include <algorithm>
#include <numeric>

#include "fsutil/filelist.h"
#include "shelltree/namespace.h"
#include "widgettext/qtext.h"

namespace calvorin {

std::error_code FileListModel::setfolder(const std::string& folder) {
  std::vector<std::string> names;
  // A failed listing returns before the reset begins, so all_, shown_ and the views stay as they
  // were.
  if (const std::error_code ec = folderfiles(folder, names)) return ec;
  // Each name's sort key is made once, not at every comparison.
  std::vector<std::u32string> keys(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) keys[i] = shell::namekey(names[i]);
  std::vector<int> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const int r = shell::keycompare(keys[a], keys[b]);
    // Names with equal keys fall back to byte order, so the order does not depend on how the sort
    // met them.
    return r != 0 ? r < 0 : names[a] < names[b];
  });
  beginResetModel();
  all_.clear();
  all_.reserve(names.size());
  for (int i : order) all_.push_back(std::move(names[i]));
  refilter();
  endResetModel();
  return {};
}

void FileListModel::setmasks(std::vector<std::string> masks) {
  beginResetModel();
  masks_ = std::move(masks);
  refilter();
  endResetModel();
}

void FileListModel::refilter() {
  shown_.clear();
  for (int i = 0; i < static_cast<int>(all_.size()); ++i) {
    if (matchesany(all_[i], masks_)) shown_.push_back(i);
  }
}

const std::string& FileListModel::name(int row) const {
  return all_[shown_[row]];
}

std::vector<std::string> FileListModel::names() const {
  std::vector<std::string> out;
  out.reserve(shown_.size());
  for (int i : shown_) out.push_back(all_[i]);
  return out;
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  return shown(name(index.row()));
}

}  // namespace calvorin
