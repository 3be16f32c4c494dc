/*
 * UTF-8 text helpers working on bytes. charlen decodes one character at a time, and the counting,
 * cutting and escaping routines walk strings through it. A malformed byte therefore counts as one
 * character of its own, and nothing throws. linespans and splitfields give offsets into the text
 * or views of it, so the text must outlive their results.
 */
#include "fsutil/text.h"

#include <cstdint>

namespace calvorin {

// i must be below s.size(). When decoding fails, out keeps the lead byte's own value and 1 is
// returned.
std::size_t charlen(std::string_view s, std::size_t i, char32_t* out) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (out) *out = c;
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  std::uint32_t min;
  // The lead byte's pattern sets the sequence length, its payload bits, and the smallest code
  // point that length may carry.
  if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 1;
  }
  // A sequence cut off by the end of s counts as one byte.
  if (i + n > s.size()) return 1;
  for (std::size_t j = 1; j < n; ++j) {
    const auto b = static_cast<unsigned char>(s[i + j]);
    if ((b & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past 0x10FFFF and surrogates.
  // Only a valid sequence overwrites out.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
  if (out) *out = cp;
  return n;
}

std::string terminaltext(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t n = charlen(s, i, &cp);
    // A one-byte result of 0x80 or more can only come from a failed decode.
    const bool invalid = n == 1 && cp >= 0x80;
    // Keeps everything but C0 controls, DEL and C1 controls (U+0080 to U+009F).
    if (!invalid && cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F)) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (cp) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Every byte of the character is escaped. For example, the valid U+0085 is two bytes and
        // gives "\xc2\x85".
        for (std::size_t j = i; j < i + n; ++j) {
          const auto b = static_cast<unsigned char>(s[j]);
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        }
    }
    i += n;
  }
  return out;
}

void appendutf8(std::string& out, char32_t cp) {
  // Encodes by size alone, with no check of range. For example, U+00E9 gives 0xC0 | 3 = C3, then
  // 0x80 | 0x29 = A9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t charcount(std::string_view s) {
  std::size_t count = 0;
  // Each invalid byte counts as one character, as charlen steps over it alone.
  for (std::size_t i = 0; i < s.size(); i += charlen(s, i)) ++count;
  return count;
}

std::string_view firstchars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Stops at the end of s when n asks for more characters than there are.
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += charlen(s, i);
  return s.substr(0, i);
}

std::string_view lastchars(std::string_view s, std::size_t n) {
  // For example, "aéb" with n 2 has total 3; the first character is skipped, leaving "éb".
  const std::size_t total = charcount(s);
  if (n >= total) return s;
  // What is left after the first total - n characters.
  return s.substr(firstchars(s, total - n).size());
}

std::vector<LineSpan> linespans(std::string_view text, std::size_t from) {
  std::vector<LineSpan> lines;
  std::size_t start = from;
  std::size_t i = from;
  while (i < text.size()) {
    const char c = text[i];
    // CR LF counts as one break, and a lone CR or LF as one too. Each span holds the line's start,
    // the end of its text, and the offset past its break, in that order.
    if (c == '\r' || c == '\n') {
      const std::size_t end = i;
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      lines.push_back({start, end, i});
      start = i;
    } else {
      ++i;
    }
  }
  // A last line without a break ends where the text ends. Text ending in a break adds no empty
  // last line.
  if (start < text.size()) lines.push_back({start, text.size(), text.size()});
  return lines;
}

std::vector<std::string_view> splitfields(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == sep) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != sep) ++j;
    // Runs of sep count as one, and leading or trailing separators make no empty fields: "a  b "
    // gives two fields.
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace calvorin
