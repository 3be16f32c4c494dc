/*
 * Makes the icons of the tree's items from the icon theme, with the style's standard icons as
 * fallback. IconCache hands out one QIcon per kind and link flag, each backed by an ItemIconEngine
 * that draws pixmaps on demand: the open form while the item is selected and the normal form
 * otherwise, with a link arrow painted over when asked. Each drawn pixmap is kept by size, mode,
 * state and scale.
 */
#include "shelltree/icons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <memory>
#include <tuple>

namespace calvorin::shell {

namespace {

QIcon themed(const char* name, QStyle::StandardPixmap fallback) {
  QIcon i = QIcon::fromTheme(QString::fromLatin1(name));
  if (i.isNull()) i = QApplication::style()->standardIcon(fallback);
  return i;
}

// Only folder has an open form; every other kind returns the same icon for both.
QIcon baseicon(IconKind k, bool open) {
  switch (k) {
    case IconKind::desktop:
      return themed("user-desktop", QStyle::SP_DesktopIcon);
    case IconKind::home:
      return themed("user-home", QStyle::SP_DirHomeIcon);
    case IconKind::computer:
      return themed("computer", QStyle::SP_ComputerIcon);
    case IconKind::drive:
      return themed("drive-harddisk", QStyle::SP_DriveHDIcon);
    case IconKind::removabledrive:
      return themed("drive-removable-media", QStyle::SP_DriveFDIcon);
    case IconKind::folder:
      return open ? themed("folder-open", QStyle::SP_DirOpenIcon)
                  : themed("folder", QStyle::SP_DirIcon);
    case IconKind::file:
      return themed("text-x-generic", QStyle::SP_FileIcon);
  }
  // A value outside the enum gives a null icon.
  return {};
}

// A small curved arrow in the lower left corner, as file managers mark links.
QPixmap withlinkarrow(QPixmap pm) {
  if (pm.isNull()) return pm;
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Works in logical pixels: a 64-pixel pixmap at ratio 2 gives s 32 and a 16, a box over the
  // lower-left quarter starting at (0,16).
  const qreal s = pm.width() / pm.devicePixelRatio();
  const qreal a = s * 0.5;
  const QRectF box(0, s - a, a, a);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Qt::white);
  // Inset by half a pixel so the one-pixel border falls on pixel centres.
  p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
  QPainterPath arrow;
  arrow.moveTo(box.left() + a * 0.25, box.bottom() - a * 0.2);
  arrow.quadTo(box.left() + a * 0.25, box.top() + a * 0.35, box.right() - a * 0.25,
               box.top() + a * 0.35);
  p.setBrush(Qt::NoBrush);
  // The arrow's line widens with the box, a/7 but never under 1: about 2.3 for a 16-unit box.
  p.setPen(QPen(Qt::black, qMax<qreal>(1.0, a / 7)));
  p.drawPath(arrow);
  QPolygonF head;
  head << QPointF(box.right() - a * 0.15, box.top() + a * 0.35)
       << QPointF(box.right() - a * 0.4, box.top() + a * 0.15)
       << QPointF(box.right() - a * 0.4, box.top() + a * 0.55);
  p.setBrush(Qt::black);
  p.drawPolygon(head);
  return pm;
}

// Draws each pixmap when asked, at the size and scale asked, so a HiDPI
// screen gets pixels of their own; the open form shows while selected.
class ItemIconEngine : public QIconEngine {
 public:
  ItemIconEngine(QIcon normal, QIcon open, bool link)
      : normal_(std::move(normal)), open_(std::move(open)), link_(link) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    // A painter with no device draws at scale 1.
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size() * scale, mode, state, scale));
  }
  // Every size is drawn to order, so the size asked is the size given.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    const auto key = std::make_tuple(size.width(), size.height(), static_cast<int>(mode),
                                     static_cast<int>(state), scale);
    // The cache is never pruned: each distinct size, mode, state and scale adds one pixmap.
    if (const auto it = made_.find(key); it != made_.end()) return it->second;
    // QIcon hands over the size in device pixels.
    const QSize logical = (QSizeF(size) / scale).toSize();
    const bool selected = mode == QIcon::Selected;
    // A selected item takes the open icon in its Normal mode, not its Selected one.
    QPixmap pm =
        (selected ? open_ : normal_).pixmap(logical, scale, selected ? QIcon::Normal : mode, state);
    if (link_) pm = withlinkarrow(pm);
    return made_.emplace(key, pm).first->second;
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32)};
  }
  bool isNull() override { return normal_.isNull(); }
  QString key() const override { return QStringLiteral("calvorin-item"); }
  QIconEngine* clone() const override {
    // The icon that asked takes the copy.
    return std::make_unique<ItemIconEngine>(normal_, open_, link_).release();
  }

 private:
  QIcon normal_;
  QIcon open_;
  bool link_;
  std::map<std::tuple<int, int, int, int, qreal>, QPixmap> made_;
};

}  // namespace

const QIcon& IconCache::icon(IconKind kind, bool link) {
  auto key = std::make_pair(kind, link);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  const QIcon out(
      std::make_unique<ItemIconEngine>(baseicon(kind, false), baseicon(kind, true), link)
          .release());
  return cache_.emplace(key, out).first->second;
}

}  // namespace calvorin::shell
