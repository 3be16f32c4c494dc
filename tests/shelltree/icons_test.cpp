#include "shelltree/icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

namespace calvorin::shell {
namespace {

// At a scale of 2 an icon is drawn from pixels of its own, not from its
// scale-1 pixels blown up; the link arrow is painted at that scale too.
// Folders and files: the style's own icons, which every platform draws at
// any size, stand in for the desktop's theme here.
TEST(Icons, SharpAtTwiceTheScale) {
  IconCache cache;
  for (const bool link : {false, true}) {
    for (const IconKind kind : {IconKind::folder, IconKind::file}) {
      SCOPED_TRACE(static_cast<int>(kind) * 2 + link);
      const QIcon& icon = cache.icon(kind, link);
      for (const int size : {16, 22, 24, 32}) {
        const QPixmap one = icon.pixmap(QSize(size, size), 1.0);
        const QPixmap two = icon.pixmap(QSize(size, size), 2.0);
        ASSERT_FALSE(one.isNull());
        EXPECT_EQ(one.size(), QSize(size, size));
        EXPECT_EQ(two.size(), QSize(2 * size, 2 * size));
        EXPECT_EQ(two.devicePixelRatio(), 2.0);
        // A scale-1 image blown up has every pixel doubled; a sharp one has
        // detail between them.
        const QImage big = two.toImage();
        const QImage small =
            one.toImage().scaled(big.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        EXPECT_NE(big.convertToFormat(QImage::Format_ARGB32),
                  small.convertToFormat(QImage::Format_ARGB32));
      }
    }
  }
}

}  // namespace
}  // namespace calvorin::shell
