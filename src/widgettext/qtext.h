// Paths and texts are bytes (usually UTF-8); widgets show QStrings. The one
// conversion pair the window, its dialogs, the tree and the menus use.
//
// The pair is lossless for bytes: valid UTF-8 becomes its characters, and
// each byte that is not part of valid UTF-8 becomes a code point of its own,
// U+DC80 + byte (a lone low surrogate, which no valid UTF-8 yields), so
// bytes(qs(b)) == b for every byte string b. A folder of any name can thus be
// shown in a field or a menu, chosen, and given back to the file system.
#pragma once

#include <QString>
#include <QUrl>
#include <string>
#include <string_view>

namespace calvorin {

QString qs(std::string_view s);
std::string bytes(const QString& s);

// For the places that show one line (the status bar, the file list, the
// tree, menus): as qs, with each control character (below U+0020, and DEL)
// drawn as its visible picture (U+2400 + code, U+2421 for DEL), so a line
// feed in a name can neither break the line nor hide. Only for showing: the
// text does not map back.
QString shown(std::string_view s);

// The file: address of an absolute path, its bytes percent-encoded, so the
// desktop opens the very file whatever its name holds.
QUrl fileurl(std::string_view path);

}  // namespace calvorin
