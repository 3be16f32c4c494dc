// The About dialog: the program's name, its version and a few lines about it.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace calvorin {

// The project's one version, set in CMake.
const char* programversion();
// The copyright and the licence as GNU programs state them, one line each,
// each ended by a line feed.
const char* licencetext();

class TAboutF : public QDialog {
 public:
  // folder: where settings, histories and the log live, named in the memo.
  explicit TAboutF(const std::string& folder, QWidget* parent = nullptr);

 private:
  void FormCreate(const std::string& folder);

  QLabel* ProgramL;
  QLabel* VersionL;
  QPlainTextEdit* aboutM;
  QPushButton* CloseB;
};

}  // namespace calvorin
