// The path helpers in both styles, and the character cuts of byte texts they
// rest on. Input: up to three texts cut at NUL bytes, and a count from the
// third text's first byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fsutil/paths.h"
#include "fsutil/text.h"
#include "fuzzcheck.h"

namespace {

using calvorin::fuzz::visible;

// Puts one or two inputs into a failure message, each on its own indented line and passed through
// visible; b defaults to empty, so a check on a single input still prints an empty b line.
std::string tell(std::string_view a, std::string_view b = {}) {
  return "  a: " + visible(a) + "\n  b: " + visible(b);
}

// substr clamps at the end of s, so a head longer than s compares against a shorter text and
// fails, while an empty head always matches.
bool startsWith(std::string_view s, std::string_view head) {
  return s.substr(0, head.size()) == head;
}

// firstchars and lastchars cut s into two parts of n and the rest; neither
// cut may fall inside a character, so the counts of the parts add up.
void checkCuts(std::string_view s, std::size_t n) {
  using calvorin::charcount;
  const std::size_t total = charcount(s);
  // The count each cut should give: n is clamped to the whole count, so n = 5 on a 3-character
  // text wants all 3 characters in first and in last, and 0 in what remains.
  const std::size_t want = std::min(n, total);
  const std::string_view first = calvorin::firstchars(s, n);
  const std::string_view last = calvorin::lastchars(s, n);
  const std::string t = tell(s) + "\n  n: " + std::to_string(n);
  FUZZ_CHECK(startsWith(s, first) && charcount(first) == want, "firstchars: " + t);
  // Counting the bytes after first checks the cut from the other side: the two counts must add up
  // to total.
  FUZZ_CHECK(charcount(s.substr(first.size())) == total - want, "firstchars cut a character; " + t);
  FUZZ_CHECK(s.size() >= last.size() && s.substr(s.size() - last.size()) == last &&
                 charcount(last) == want,
             "lastchars: " + t);
  FUZZ_CHECK(charcount(s.substr(0, s.size() - last.size())) == total - want,
             "lastchars cut a character; " + t);
  // Cutting total - want characters from the front must stop exactly where last begins: with total
  // 5 and n 2, firstchars(s, 3) and last must together cover every byte of s.
  FUZZ_CHECK(calvorin::firstchars(s, total - want).size() + last.size() == s.size(),
             "firstchars and lastchars cut at different places; " + t);
}

// Slash-style helpers checked on a, with b as a needle or a second path and c as a third path for
// transitivity; each FUZZ_CHECK reports the inputs involved.
void checkPosix(const std::string& a, const std::string& b, const std::string& c) {
  using namespace calvorin;
  FUZZ_CHECK(reversestr(reversestr(a)) == a, tell(a));
  // lastpos is read as 1-based: a positive k means b starts at byte k - 1 of a and nowhere after
  // it; for a = "abab" and b = "ab", k must be 3.
  if (const int k = lastpos(b, a); k > 0) {
    const auto at = static_cast<std::size_t>(k - 1);
    FUZZ_CHECK(a.compare(at, b.size(), b) == 0 && a.find(b, at + 1) == std::string::npos,
               "lastpos " + std::to_string(k) + "; " + tell(a, b));
  } else {
    // With no match, a result of 0 is accepted for an empty b, and for a b that does not occur in
    // a.
    FUZZ_CHECK(b.empty() || a.find(b) == std::string::npos, "lastpos 0; " + tell(a, b));
  }

  const std::string s = stripslashed(a);
  // At most one trailing slash is dropped, and the result is never empty: "a/" gives "a", and "/"
  // keeps its slash.
  FUZZ_CHECK(s == a || (s + "/" == a && !s.empty()), "stripslashed; " + tell(a));
  FUZZ_CHECK(a != "/" || s == "/", "stripslashed took the root; " + tell(a));
  const std::string last = lastpart(a);
  // The last part holds no slash and ends the stripped path, so "a/b/" must give a part found at
  // the end of "a/b".
  FUZZ_CHECK(last.find('/') == std::string::npos && s.ends_with(last), "lastpart; " + tell(a));
  FUZZ_CHECK(upperdir(a) == parentpart(a), "upperdir; " + tell(a));

  // Going up ends, and every step stays a folder that holds where it started.
  std::string p = a;
  for (std::size_t steps = 0;; ++steps) {
    const std::string up = parentpart(p);
    // Each step must give a prefix of p, and equality ends the loop, so the walk only ever
    // shortens; steps is capped at a.size() to guard against a walk that never ends.
    FUZZ_CHECK(startsWith(p, up), "parentpart is no prefix; " + tell(p));
    // An empty p is skipped here, as the reflexive check below is also made only for a non-empty
    // a.
    FUZZ_CHECK(p.empty() || issubpath(up, p), "parentpart does not hold it; " + tell(up, p));
    if (up == p) break;
    FUZZ_CHECK(steps <= a.size(), "parentpart never ends; " + tell(a));
    p = up;
  }

  if (!a.empty()) FUZZ_CHECK(issubpath(a, a), "issubpath not reflexive; " + tell(a));
  if (issubpath(a, b)) {
    FUZZ_CHECK(startsWith(b, a), "issubpath without prefix; " + tell(a, b));
    // "/data" does not hold "/database": the match ends at a separator.
    FUZZ_CHECK(a.size() == b.size() || a.back() == '/' || b[a.size()] == '/',
               "issubpath inside a name; " + tell(a, b));
    // Containment both ways is allowed only for equal paths, and c serves as the third path for
    // transitivity.
    FUZZ_CHECK(!issubpath(b, a) || a == b, "issubpath both ways; " + tell(a, b));
    if (issubpath(b, c)) FUZZ_CHECK(issubpath(a, c), "issubpath not transitive; " + tell(a, c));
  }

  const std::string joined = joinpath(a, b);
  // Exactly one slash goes between the parts unless a already ends in one: "a" with "b" gives
  // "a/b" (1 + 1 + 1 bytes), and "a/" with "b" gives "a/b" (2 + 1 + 0).
  FUZZ_CHECK(startsWith(joined, a) && joined.ends_with(b) &&
                 joined.size() == a.size() + b.size() + (a.ends_with('/') ? 0 : 1),
             "joinpath; " + tell(a, b));
  if (!a.empty()) FUZZ_CHECK(issubpath(a, joined), "joinpath went outside; " + tell(a, b));
  // Only a single-name b must come back as the last part; for "x/y" it would be "y".
  if (!b.empty() && b.find('/') == std::string::npos) {
    FUZZ_CHECK(lastpart(joined) == b, "lastpart of joinpath; " + tell(a, b));
  }
  // Only a leading "~" is expanded; every other path must come back unchanged.
  if (!startsWith(a, "~")) FUZZ_CHECK(expandhome(a) == a, "expandhome; " + tell(a));
}

// ASCII-only lower-casing, byte by byte; other bytes stay as they are.
std::string folded(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// Backslash-style helpers; these checks are weaker than the slash-style ones, but issubpath must
// also ignore case.
void checkWindows(const std::string& a, const std::string& b, const std::string& c) {
  namespace win = calvorin::win;
  const std::string s = win::stripslashed(a);
  FUZZ_CHECK(s == a || s + "\\" == a, "win::stripslashed; " + tell(a));
  FUZZ_CHECK(win::lastpart(a).find('\\') == std::string::npos, "win::lastpart; " + tell(a));
  FUZZ_CHECK(startsWith(a, win::parentpart(a)), "win::parentpart; " + tell(a));
  FUZZ_CHECK(startsWith(a, win::upperdir(a)), "win::upperdir; " + tell(a));

  FUZZ_CHECK(win::issubpath(a, a), "win::issubpath not reflexive; " + tell(a));
  const bool sub = win::issubpath(a, b);
  // Folding both inputs to lower case must change no answer.
  FUZZ_CHECK(sub == win::issubpath(folded(a), folded(b)), "win::issubpath case; " + tell(a, b));
  if (sub) {
    FUZZ_CHECK(!win::issubpath(b, a) || folded(a) == folded(b),
               "win::issubpath both ways; " + tell(a, b));
    if (win::issubpath(b, c)) {
      FUZZ_CHECK(win::issubpath(a, c), "win::issubpath not transitive; " + tell(a, c));
    }
  }
  if (!a.empty()) {
    const unsigned char d = calvorin::drivenumber(a[0]);
    const char lower = folded(a.substr(0, 1))[0];
    const bool letter = lower >= 'a' && lower <= 'z';
    // The first byte gives a nonzero drive number exactly when it is an ASCII letter of either
    // case, and never more than 26.
    FUZZ_CHECK(d <= 26 && (d != 0) == letter, "drivenumber; " + tell(a));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Splits the input into up to three texts at NUL bytes; resize pads any missing ones with empty
  // texts.
  auto p = calvorin::fuzz::pieces(calvorin::fuzz::asText(data, size), 3);
  p.resize(3);
  const std::string a(p[0]);
  const std::string b(p[1]);
  const std::string c(p[2]);
  // n is c's first byte read as unsigned (0 to 255), or 1 when c is empty.
  const std::size_t n = c.empty() ? 1 : static_cast<unsigned char>(c[0]);
  // The cut counts tried are 0, n, exactly the whole count, and a.size() + 1, which exceeds any
  // count because every character takes at least one byte, so it tests the clamp.
  for (const std::size_t k : {std::size_t{0}, n, calvorin::charcount(a), a.size() + 1}) {
    checkCuts(a, k);
  }
  checkPosix(a, b, c);
  checkWindows(a, b, c);
  return 0;
}
