// The browser's file list: the files of the browsing folder that pass the
// filter, sorted by name. Reading the folder and filtering are apart, so a
// new filter does not read the folder again.
#pragma once

#include <QAbstractListModel>
#include <string>
#include <system_error>
#include <vector>

namespace calvorin {

class FileListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  // Reads folder; a folder that cannot be listed keeps the list.
  std::error_code setfolder(const std::string& folder);
  void setmasks(std::vector<std::string> masks);
  // The name shown on a row.
  const std::string& name(int row) const;
  std::vector<std::string> names() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  void refilter();

  std::vector<std::string> all_;  // sorted by name
  std::vector<std::string> masks_;
  std::vector<int> shown_;  // rows of all_ that pass the masks
};

}  // namespace calvorin
