/*
 * Builds a fixed-size About dialog: a bold title, a version line, a read-only fixed-pitch memo and
 * a Close button stacked in one grid column. The constructor creates and styles the widgets, lays
 * them out, wires Close to accept and Escape to reject, and only then calls FormCreate, which
 * fills the labels and the memo. The memo holds the licence lines, a description, the settings
 * folder passed in and the Qt version. programversion hands out a build-time macro, and the #error
 * stops the build if that macro is missing.
 */
#include "ui/aboutf.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/keypreview.h"
#include "ui/panelparts.h"
#include "widgettext/qtext.h"

#ifndef CALVORIN_VERSION
#error "CALVORIN_VERSION comes from the project's version in CMake"
#endif

namespace calvorin {

const char* programversion() {
  return CALVORIN_VERSION;
}

const char* licencetext() {
  return "Copyright (C) 2026 The Calvorin developers.\n"
         "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

TAboutF::TAboutF(const std::string& folder, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About..."));
  // CustomizeWindowHint with only the title and close hints leaves the title bar without minimise
  // and maximise buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // Because the size is fixed, long content scrolls inside the memo instead of growing the dialog.
  setFixedSize(481, 298);

  ProgramL = named(new QLabel(this), "ProgramL");
  QFont big = ProgramL->font();
  big.setBold(true);
  big.setPixelSize(20);
  ProgramL->setFont(big);
  VersionL = named(new QLabel(this), "VersionL");
  aboutM = named(new QPlainTextEdit(this), "aboutM");
  aboutM->setReadOnly(true);
  aboutM->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  aboutM->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Silver, mixed into the theme's own background, so the memo stands out
  // as designed and reads in light and dark themes alike.
  QPalette pal = aboutM->palette();
  const QColor base = pal.color(QPalette::Base);
  const QColor silver(192, 192, 192);
  // Each channel is three parts theme base to one part silver, with integer division: a white base
  // gives (3*255+192)/4 = 239 and a black base gives 192/4 = 48, so the memo is a little darker or
  // lighter than the theme.
  const QColor mixed((base.red() * 3 + silver.red()) / 4, (base.green() * 3 + silver.green()) / 4,
                     (base.blue() * 3 + silver.blue()) / 4);
  pal.setColor(QPalette::Base, mixed);
  // The text colour is passed through readable against the new background, because the background
  // no longer is the theme's own.
  pal.setColor(QPalette::Text, readable(pal.color(QPalette::Text), mixed));
  aboutM->setPalette(pal);
  CloseB = named(new QPushButton(QStringLiteral("Close"), this), "CloseB");

  auto* lay = new QGridLayout(this);
  lay->setContentsMargins(24, 20, 22, 15);
  lay->addWidget(ProgramL, 0, 0);
  lay->addWidget(VersionL, 1, 0);
  lay->addWidget(aboutM, 2, 0);
  lay->addWidget(CloseB, 3, 0, Qt::AlignRight);
  lay->setRowStretch(2, 1);

  connect(CloseB, &QPushButton::clicked, this, &QDialog::accept);
  // The first lambda picks Escape key events, and the second rejects the dialog for them.
  new KeyPreview(
      this, [](const QKeyEvent& e) { return isescape(e); }, [this](const QKeyEvent&) { reject(); });
  // This must come last, because FormCreate writes into the widgets created above.
  FormCreate(folder);
}

void TAboutF::FormCreate(const std::string& folder) {
  ProgramL->setText(QStringLiteral("Calvorin"));
  VersionL->setText(QStringLiteral("Version ") + QString::fromLatin1(programversion()));
  // Under the name and version, the copyright and the licence.
  QStringList lines = QString::fromLatin1(licencetext()).split(QLatin1Char('\n'));
  lines += {
      QStringLiteral("Calvorin makes twins of folder trees:"),
      QStringLiteral("the same folders, file names and time"),
      QStringLiteral("stamps as the source, each file replaced"),
      QStringLiteral("by an empty file, a .txt stating its size,"),
      QStringLiteral("a file of its size filled with blanks,"),
      QStringLiteral("or a sparse file of its size. Old twins are"),
      QStringLiteral("updated in place or compared with their"),
      QStringLiteral("source; patterns leave entries out, and"),
      QStringLiteral("workers walk slow disks in parallel."),
      QString(),
      QStringLiteral("Settings, folder histories and the log:"),
      QStringLiteral("  ") + qs(folder),
      QString(),
      QStringLiteral("The same runs from scripts and servers:"),
      QStringLiteral("  calvorin-twin --help"),
      QString(),
      QStringLiteral("Help: F1 in the main window (Calvorin.html)."),
      QStringLiteral("Built with Qt ") + QString::fromLatin1(QT_VERSION_STR) + QStringLiteral("."),
  };
  // Each string becomes its own paragraph, so an empty QString shows as a blank line.
  for (const QString& l : lines) aboutM->appendPlainText(l);
  // Appending leaves the view at the end, so the cursor is moved back and the memo opens at its
  // top.
  aboutM->moveCursor(QTextCursor::Start);
}

}  // namespace calvorin
