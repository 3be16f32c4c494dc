#include "ui/qtdialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "widgettext/qtext.h"

namespace calvorin {

namespace {

void box(QWidget* owner, QMessageBox::Icon icon, const char* caption, const std::string& text) {
  QMessageBox b(icon, QString::fromLatin1(caption), qs(text), QMessageBox::Ok, owner);
  b.exec();
}

}  // namespace

void QtDialogs::errormsg(const std::string& text) {
  box(owner_, QMessageBox::Critical, "Error", text);
}

void QtDialogs::warnmsg(const std::string& text) {
  box(owner_, QMessageBox::Warning, "Warning", text);
}

void QtDialogs::infomsg(const std::string& text) {
  box(owner_, QMessageBox::Information, "Information", text);
}

void QtDialogs::plainmsg(const std::string& text) {
  box(owner_, QMessageBox::NoIcon, "Calvorin", text);
}

bool QtDialogs::askyesno(const std::string& text) {
  QMessageBox b(QMessageBox::Warning, QStringLiteral("Warning"), qs(text), QMessageBox::NoButton,
                owner_);
  QPushButton* yes = b.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
  QPushButton* no = b.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
  b.setDefaultButton(yes);
  b.setEscapeButton(no);
  b.exec();
  return b.clickedButton() == yes;
}

bool QtDialogs::inputquery(const std::string& caption, const std::string& prompt,
                           std::string& value) {
  bool ok = false;
  const QString answer =
      QInputDialog::getText(owner_, qs(caption), qs(prompt), QLineEdit::Normal, qs(value), &ok);
  if (ok) value = bytes(answer);
  return ok;
}

void QtDialogs::beeps(int n) {
  for (int i = 0; i < n; ++i) QApplication::beep();
}

void QtDialogs::openitem(const std::string& path) {
  QDesktopServices::openUrl(path.starts_with('/') ? fileurl(path) : QUrl(qs(path)));
}

}  // namespace calvorin
