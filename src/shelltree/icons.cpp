#include "shelltree/icons.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

namespace calvorin::shell {

namespace {

QIcon themed(const char* name, QStyle::StandardPixmap fallback) {
  QIcon i = QIcon::fromTheme(QString::fromLatin1(name));
  if (i.isNull()) i = QApplication::style()->standardIcon(fallback);
  return i;
}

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
  return {};
}

// A small curved arrow in the lower left corner, as file managers mark links.
QPixmap withlinkarrow(QPixmap pm) {
  if (pm.isNull()) return pm;
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = pm.width() / pm.devicePixelRatio();
  const qreal a = s * 0.5;
  const QRectF box(0, s - a, a, a);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Qt::white);
  p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
  QPainterPath arrow;
  arrow.moveTo(box.left() + a * 0.25, box.bottom() - a * 0.2);
  arrow.quadTo(box.left() + a * 0.25, box.top() + a * 0.35, box.right() - a * 0.25,
               box.top() + a * 0.35);
  p.setBrush(Qt::NoBrush);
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

}  // namespace

const QIcon& IconCache::icon(IconKind kind, bool link) {
  auto key = std::make_pair(kind, link);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  QIcon out;
  const QIcon normal = baseicon(kind, false);
  const QIcon open = baseicon(kind, true);
  for (int size : {16, 22, 24, 32}) {
    QPixmap n = normal.pixmap(size, size);
    QPixmap o = open.pixmap(size, size);
    if (link) {
      n = withlinkarrow(n);
      o = withlinkarrow(o);
    }
    out.addPixmap(n, QIcon::Normal);
    out.addPixmap(o, QIcon::Selected);
  }
  return cache_.emplace(key, out).first->second;
}

}  // namespace calvorin::shell
