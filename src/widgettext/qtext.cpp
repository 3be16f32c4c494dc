/*
 * Converts between bytes and QStrings: decode walks the bytes with charlen and turns each byte
 * outside valid UTF-8 into U+DC00 plus that byte. bytes reverses this, writing those code units
 * back as raw bytes and everything else as UTF-8.
 */
#include "widgettext/qtext.h"

#include "fsutil/text.h"

namespace calvorin {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // + a byte 0x80..0xFF that is not UTF-8
constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;

void appendcode(QString& out, char32_t cp) {
  // Above U+FFFF a QString needs a surrogate pair, e.g. U+1F600 becomes D83D DE00.
  if (cp >= 0x10000) {
    const QChar pair[2] = {QChar::highSurrogate(cp), QChar::lowSurrogate(cp)};
    out.append(pair, 2);
  } else {
    out.append(QChar(static_cast<char16_t>(cp)));
  }
}

QString decode(std::string_view s, bool visiblecontrols) {
  QString out;
  out.reserve(static_cast<qsizetype>(s.size()));
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = charlen(s, i, &cp);
    const auto byte = static_cast<unsigned char>(s[i]);
    i += n;
    // A length of one with a byte of 0x80 or more marks a byte outside valid UTF-8: 0xFF becomes
    // U+DCFF.
    if (n == 1 && byte >= 0x80) {
      out.append(QChar(static_cast<char16_t>(kEscapeBase + byte)));
    } else if (visiblecontrols && cp < 0x20) {
      out.append(QChar(static_cast<char16_t>(kControlPictures + cp)));
    } else if (visiblecontrols && cp == 0x7F) {
      out.append(QChar(kDeletePicture));
    } else {
      appendcode(out, cp);
    }
  }
  return out;
}

}  // namespace

QString qs(std::string_view s) {
  return decode(s, false);
}

QString shown(std::string_view s) {
  return decode(s, true);
}

std::string bytes(const QString& s) {
  std::string out;
  out.reserve(static_cast<std::size_t>(s.size()));
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t u = s[i].unicode();
    // Pairs are joined before the escape test, since an escape U+DC80..U+DCFF is itself a low
    // surrogate; a lone U+DCFF gives byte 0xFF.
    if (QChar::isHighSurrogate(u) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
      appendutf8(out, QChar::surrogateToUcs4(u, s[i + 1].unicode()));
      ++i;
    } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
      out += static_cast<char>(u - kEscapeBase);
    } else if (QChar::isSurrogate(u)) {
      appendutf8(out, QChar::ReplacementCharacter);  // a lone half no byte gave
    } else {
      appendutf8(out, u);
    }
  }
  return out;
}

QUrl fileurl(std::string_view path) {
  const QByteArray raw(path.data(), static_cast<qsizetype>(path.size()));
  // Only / and unreserved characters stay as they are, so a space becomes %20 and byte 0xFF
  // becomes %FF.
  return QUrl::fromEncoded("file://" + raw.toPercentEncoding("/"), QUrl::StrictMode);
}

}  // namespace calvorin
