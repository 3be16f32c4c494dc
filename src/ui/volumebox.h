// The volume box: the drive box of a Linux desktop. It lists the mounted
// volumes by mount point and follows a folder to the volume that holds it.
#pragma once

#include <QComboBox>
#include <string>

#include "shelltree/icons.h"
#include "shelltree/namespace.h"

namespace calvorin {

class VolumeBox : public QComboBox {
 public:
  VolumeBox(const shell::NameSpace& ns, QWidget* parent = nullptr);
  // Lists the volumes again.
  void reload();
  // The chosen volume's mount point.
  std::string mountpoint() const;
  // Shows the volume that holds path (the longest mount point above it),
  // without a change signal.
  void follow(const std::string& path);

 protected:
  // Volumes come and go: the list is read anew each time it opens.
  void showPopup() override;

 private:
  const shell::NameSpace& ns_;
  shell::IconCache icons_;
};

}  // namespace calvorin
