// What the fuzz targets share: an invariant that must hold for every input.
// A broken one prints what broke and aborts, which libFuzzer (or the corpus
// replay) takes as a failure and keeps the input as the reproducer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace calvorin::fuzz {

// Shows a text with every byte that is not printable ASCII as \xNN.
inline std::string visible(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

[[noreturn]] inline void broken(const char* what, const std::string& detail, const char* file,
                                int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n%s\n", file, line, what, detail.c_str());
  std::abort();
}

}  // namespace calvorin::fuzz

// detail: a std::string that tells the values, built only when cond fails.
#define FUZZ_CHECK(cond, detail) \
  ((cond) ? (void)0 : ::calvorin::fuzz::broken(#cond, (detail), __FILE__, __LINE__))

namespace calvorin::fuzz {

// The input cut at NUL bytes into at most count pieces, the last holding the
// rest. NUL plays no part in the texts these targets read, and seeds stay easy
// to write with printf.
inline std::vector<std::string_view> pieces(std::string_view data, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const std::size_t cut = data.find('\0');
    if (cut == std::string_view::npos) break;
    out.push_back(data.substr(0, cut));
    data.remove_prefix(cut + 1);
  }
  out.push_back(data);
  return out;
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace calvorin::fuzz
