// Paths and texts are bytes (usually UTF-8); widgets show QStrings. The one
// conversion pair the window and its dialogs use.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace calvorin {

inline QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string bytes(const QString& s) {
  return s.toUtf8().toStdString();
}

}  // namespace calvorin
