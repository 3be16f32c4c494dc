/*
 * Implements the Dialogs and Opener seams with Qt's own boxes. Each message goes through box,
 * which gives the text break chances with breakable and shows it modally over owner_. The queries
 * wrap QInputDialog and QFileDialog, converting between byte strings and QString with qs and
 * bytes. textquerybox builds the multi-line query so a caller can show it itself; textquery shows
 * it modally. owner_ is a QPointer, so once the owner window is deleted the boxes simply have no
 * parent.
 */
#include "ui/qtdialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "widgettext/qtext.h"

namespace calvorin {

namespace {

constexpr QChar kZeroWidthSpace(0x200B);
constexpr int kLongestRun = 30;  // characters without a break chance

void box(QWidget* owner, QMessageBox::Icon icon, const char* caption, const std::string& text,
         const std::string& reason = {}) {
  // Only the main text gets break chances; the reason is shown as given.
  QMessageBox b(icon, QString::fromLatin1(caption), breakable(qs(text)), QMessageBox::Ok, owner);
  if (!reason.empty()) b.setInformativeText(QStringLiteral("Reason: ") + qs(reason));
  b.exec();
}

}  // namespace

// Copies text one character at a time, counting the run since the last whitespace. After a '/' or
// once the run reaches kLongestRun, it appends a zero-width space and starts counting again.
// Example: a 65-letter word gets break chances after its 30th and 60th letters. Nothing is
// appended after the last character.
QString breakable(const QString& text) {
  QString out;
  // Room for about one added break per eight characters, so most texts fit without regrowing.
  out.reserve(text.size() + text.size() / 8);
  int run = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    out.append(c);
    // Whitespace is already a break chance, so the count starts over.
    run = c.isSpace() ? 0 : run + 1;
    // Never between the two halves of a character.
    const bool half = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    // A run that reaches the limit on a high surrogate keeps counting and gets its break after the
    // low half instead.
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

void QtDialogs::errorreason(const std::string& text, const std::string& reason) {
  box(owner_, QMessageBox::Critical, "Error", text, reason);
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
  // Own buttons with roles rather than standard ones, so the captions carry their mnemonics.
  QPushButton* yes = b.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
  QPushButton* no = b.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
  // Return answers yes; Esc counts as the No button.
  b.setDefaultButton(yes);
  b.setEscapeButton(no);
  b.exec();
  // Anything but a click on Yes gives false.
  return b.clickedButton() == yes;
}

bool QtDialogs::inputquery(const std::string& caption, const std::string& prompt,
                           std::string& value) {
  bool ok = false;
  const QString answer =
      QInputDialog::getText(owner_, qs(caption), qs(prompt), QLineEdit::Normal, qs(value), &ok);
  // value is overwritten only on OK; on cancel it keeps its preset.
  if (ok) value = bytes(answer);
  return ok;
}

// current is the item selected at first. The box is not editable, so the answer is one of the
// items; indexOf gives the first of any equal items. The result is -1 on cancel.
int QtDialogs::chooseitem(const std::string& caption, const std::string& prompt,
                          const std::vector<std::string>& items, int current) {
  QStringList shown;
  for (const std::string& i : items) shown << qs(i);
  bool ok = false;
  const QString answer =
      QInputDialog::getItem(owner_, qs(caption), qs(prompt), shown, current, false, &ok);
  return ok ? static_cast<int>(shown.indexOf(answer)) : -1;
}

std::unique_ptr<QInputDialog> textquerybox(QWidget* owner, const std::string& caption,
                                           const std::string& prompt, const std::string& text) {
  auto box = std::make_unique<QInputDialog>(owner);
  box->setWindowTitle(qs(caption));
  box->setLabelText(qs(prompt));
  box->setOption(QInputDialog::UsePlainTextEditForTextInput);
  box->setTextValue(qs(text));
  // Return belongs to the text; Ctrl+Return confirms, as in other editors.
  // Seen before the text edit, which would take it as a line break.
  struct Confirm : QObject {
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() != QEvent::KeyPress) return false;
      const auto* k = static_cast<QKeyEvent*>(e);
      const bool ret = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
      // Keypad Enter carries KeypadModifier, which is masked off so Ctrl with keypad Enter also
      // confirms; any modifier besides Ctrl lets the key through.
      if (!ret || (k->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) return false;
      // The filter's parent is the box it was made with.
      if (auto* box = qobject_cast<QDialog*>(parent())) box->accept();
      // Eaten, so the text edit never turns it into a line break.
      return true;
    }
  };
  // Parented to the box, so it is deleted with it.
  auto* confirm = new Confirm(box.get());
  // Installed on every child that exists at this point, so the key is caught whichever of them has
  // the focus.
  for (QWidget* w : box->findChildren<QWidget*>()) w->installEventFilter(confirm);
  return box;
}

bool textquery(QWidget* owner, const std::string& caption, const std::string& prompt,
               std::string& text) {
  const std::unique_ptr<QInputDialog> box = textquerybox(owner, caption, prompt, text);
  // Cancel or close leaves text unchanged.
  if (box->exec() != QDialog::Accepted) return false;
  text = bytes(box->textValue());
  return true;
}

std::string QtDialogs::savefilename(const std::string& caption, const std::string& suggested) {
  // QFileDialog gives an empty name when cancelled.
  return bytes(QFileDialog::getSaveFileName(owner_, qs(caption), qs(suggested)));
}

std::string QtDialogs::openfilename(const std::string& caption) {
  return bytes(QFileDialog::getOpenFileName(owner_, qs(caption)));
}

void QtDialogs::beeps(int n) {
  // A count of zero or less makes no sound.
  for (int i = 0; i < n; ++i) QApplication::beep();
}

bool desktopopen(const std::string& item) {
  // A leading '/' marks an absolute local path, which is made into a file URL; anything else is
  // parsed as an address.
  return QDesktopServices::openUrl(item.starts_with('/') ? fileurl(item) : QUrl(qs(item)));
}

void QtDialogs::openitem(const std::string& path) {
  // The seam returns nothing, so whether the desktop could open it is dropped.
  desktopopen(path);
}

}  // namespace calvorin
