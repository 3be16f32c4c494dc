#include "ui/qtdialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "widgettext/qtext.h"

namespace calvorin {

namespace {

constexpr QChar kZeroWidthSpace(0x200B);
constexpr int kLongestRun = 30;  // characters without a break chance

void box(QWidget* owner, QMessageBox::Icon icon, const char* caption, const std::string& text) {
  QMessageBox b(icon, QString::fromLatin1(caption), breakable(qs(text)), QMessageBox::Ok, owner);
  b.exec();
}

}  // namespace

QString breakable(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  int run = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    out.append(c);
    run = c.isSpace() ? 0 : run + 1;
    // Never between the two halves of a character.
    const bool half = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    if (!half && i + 1 < text.size() && (c == QLatin1Char('/') || run >= kLongestRun)) {
      out.append(kZeroWidthSpace);
      run = 0;
    }
  }
  return out;
}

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
  QMessageBox b(QMessageBox::Warning, QStringLiteral("Warning"), breakable(qs(text)),
                QMessageBox::NoButton, owner_);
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

bool textquery(QWidget* owner, const std::string& caption, const std::string& prompt,
               std::string& text) {
  bool ok = false;
  const QString answer =
      QInputDialog::getMultiLineText(owner, qs(caption), qs(prompt), qs(text), &ok);
  if (ok) text = bytes(answer);
  return ok;
}

std::string QtDialogs::savefilename(const std::string& caption, const std::string& suggested) {
  return bytes(QFileDialog::getSaveFileName(owner_, qs(caption), qs(suggested)));
}

std::string QtDialogs::openfilename(const std::string& caption) {
  return bytes(QFileDialog::getOpenFileName(owner_, qs(caption)));
}

void QtDialogs::beeps(int n) {
  for (int i = 0; i < n; ++i) QApplication::beep();
}

bool desktopopen(const std::string& item) {
  return QDesktopServices::openUrl(item.starts_with('/') ? fileurl(item) : QUrl(qs(item)));
}

void QtDialogs::openitem(const std::string& path) {
  desktopopen(path);
}

}  // namespace calvorin
