// The byte text <-> widget text pair: every byte string comes back whole, and
// the one-line form shows control characters instead of acting on them.
#include <gtest/gtest.h>

#include <string>

#include "widgettext/qtext.h"

namespace calvorin {
namespace {

TEST(WidgetText, BytesComeBackWhole) {
  struct Case {
    const char* what;
    std::string in;
    QString shownas;  // what qs gives
  };
  const Case cases[] = {
      {"ASCII", "/home/ann/Photos", QStringLiteral("/home/ann/Photos")},
      {"valid UTF-8, two to four bytes", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x81",
       QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x81")},
      {"a lone 0xFF",
       std::string("a\xFF"
                   "b"),
       QString::fromUtf16(u"a\xDCFF"
                          u"b")},
      {"two bytes that are no UTF-8", "bad\xFF\xFEname",
       QString::fromUtf16(u"bad\xDCFF\xDCFE"
                          u"name")},
      {"a cut sequence", "x\xE2\x82", QString::fromUtf16(u"x\xDCE2\xDC82")},
      {"an overlong form", "\xC0\xAF", QString::fromUtf16(u"\xDCC0\xDCAF")},
      {"an encoded surrogate", "\xED\xB3\xBF", QString::fromUtf16(u"\xDCED\xDCB3\xDCBF")},
      {"a line feed", "one\ntwo", QStringLiteral("one\ntwo")},
      {"a NUL byte", std::string("a\0b", 3), QString::fromUtf16(u"a\0b", 3)},
      {"empty", "", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString q = qs(c.in);
    EXPECT_EQ(q, c.shownas);
    EXPECT_EQ(bytes(q), c.in);
  }
  // Every single byte, and every pair of bytes, round trips.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string s{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(bytes(qs(s)), s) << a << " " << b;
    }
  }
}

TEST(WidgetText, TypedTextBecomesUtf8) {
  EXPECT_EQ(bytes(QString::fromUtf8("/tmp/\xC3\xA9t\xC3\xA9")), "/tmp/\xC3\xA9t\xC3\xA9");
  // A lone surrogate that no byte stands for has no bytes of its own.
  EXPECT_EQ(bytes(QString::fromUtf16(u"a\xD800"
                                     u"b")),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(WidgetText, OneLineFormShowsControls) {
  EXPECT_EQ(shown("a\nb\tc\x7F"), QString::fromUtf16(u"a\x240A"
                                                     u"b\x2409"
                                                     u"c\x2421"));
  EXPECT_EQ(shown("caf\xE9"), QString::fromUtf16(u"caf\xDCE9"));
  EXPECT_EQ(shown("plain"), QStringLiteral("plain"));
}

TEST(WidgetText, FileAddressKeepsTheBytes) {
  EXPECT_EQ(fileurl("/tmp/bad\xFF name").toEncoded(), "file:///tmp/bad%FF%20name");
  EXPECT_EQ(fileurl("/tmp/Caf\xC3\xA9").toLocalFile(), QString::fromUtf8("/tmp/Caf\xC3\xA9"));
}

}  // namespace
}  // namespace calvorin
