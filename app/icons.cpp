/*
 * Paints every picture as vector shapes on a 16 by 16 unit grid and returns it as a QIcon. Each
 * icon function hands a paint callback to Draw, directly or through Icon16, and Draw runs it once
 * per pixel size on a fresh transparent pixmap. The callbacks therefore work in grid units and
 * must set their own pen and brush, since no painter state carries over between sizes. Nothing is
 * cached, so each call paints its icon again. Pixmaps need a running QGuiApplication, so call
 * these functions only after it is constructed.
 */
#include "app/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace {

QPixmap Draw(int size, const std::function<void(QPainter&)>& paint) {
  QPixmap pm(size, size);
  // A new QPixmap starts with undefined pixels, so it is cleared before anything is painted.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Maps grid units to pixels, pen widths included: at size 32 the factor is 2, so point (13, 4)
  // lands on pixel (26, 8) and a pen of 2 covers 4 pixels.
  p.scale(size / 16.0, size / 16.0);
  paint(p);
  return pm;
}

QIcon Icon16(const std::function<void(QPainter&)>& paint) {
  QIcon icon;
  for (int s : {16, 32}) icon.addPixmap(Draw(s, paint));
  return icon;
}

// A bent arrow from the right going round to the left; the arrow head at its end.
void CurvedArrow(QPainter& p, const QColor& c, bool closed) {
  p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  if (closed) {
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. The arc runs
    // from 60 to 350 degrees, leaving a 70 degree gap; the head covers the 60 degree end, near
    // (10.5, 3.7).
    p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 290 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({QPointF(9.5, 0.5), QPointF(13.5, 3.5), QPointF(9, 6.5)}));
  } else {
    QPainterPath path(QPointF(13, 13));
    path.cubicTo(QPointF(14, 6), QPointF(9, 5), QPointF(4, 6));
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({QPointF(1, 6), QPointF(6, 2), QPointF(6, 10)}));
  }
}

void Floppy(QPainter& p, const QColor& c) {
  p.setPen(QPen(c.darker(140), 1));
  p.setBrush(c);
  p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(4, 2, 8, 5));
  p.setBrush(QColor(60, 60, 60));
  // Ends at 10 + 4.5 = 14.5, flush with the lower edge of the body.
  p.drawRect(QRectF(4.5, 10, 7, 4.5));
}

}  // namespace

QIcon ImageListIcon(TImageListIndex index) {
  switch (index) {
    case iiApply:
      return Icon16([](QPainter& p) {
        p.setPen(QPen(QColor(30, 150, 50), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
      });
    case iiUndo: return Icon16([](QPainter& p) { CurvedArrow(p, QColor(40, 90, 180), false); });
    case iiOpen:
      return Icon16([](QPainter& p) {
        p.setPen(QPen(QColor(170, 120, 20), 1));
        p.setBrush(QColor(240, 190, 60));
        p.drawPolygon(QPolygonF({QPointF(1.5, 3.5), QPointF(6, 3.5), QPointF(7.5, 5), QPointF(14.5, 5),
                                 QPointF(14.5, 13.5), QPointF(1.5, 13.5)}));
        p.setBrush(QColor(250, 215, 110));
        p.drawPolygon(QPolygonF({QPointF(3.5, 7.5), QPointF(15.5, 7.5), QPointF(14.5, 13.5), QPointF(1.5, 13.5)}));
      });
    case iiSave: return Icon16([](QPainter& p) { Floppy(p, QColor(50, 100, 190)); });
    case iiSaveAs:
      return Icon16([](QPainter& p) {
        p.save();
        // Multiplies the scale set by Draw, so the disk ends at 14.5 * 0.8 = 11.6 and leaves the
        // lower right corner for the pencil. The restore brings back full grid units for the
        // strokes.
        p.scale(0.8, 0.8);
        Floppy(p, QColor(50, 100, 190));
        p.restore();
        p.setPen(QPen(QColor(200, 120, 20), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9, 14), QPointF(15, 8));
        p.setPen(QPen(QColor(60, 60, 60), 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 15), QPointF(9, 14));
      });
    case iiReset: return Icon16([](QPainter& p) { CurvedArrow(p, QColor(30, 150, 50), true); });
    case iiInformation:
      return Icon16([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 100, 200));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(7, 3.5, 2, 2));
        p.drawRoundedRect(QRectF(7, 6.5, 2, 6), 0.8, 0.8);
      });
    case iiExit:
      return Icon16([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 50, 40));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
      });
    case iiCount: break;
  }
  // Reached for iiCount or a value outside the enum; the caller gets a null icon.
  return {};
}

QIcon ProcessGlyph() {
  return Icon16([](QPainter& p) {
    // Three slider tracks with their knobs.
    const double knobs[3] = {5, 11, 8};
    for (int i = 0; i < 3; ++i) {
      // Gives tracks at 3.5, 8 and 12.5.
      const double y = 3.5 + 4.5 * i;
      p.setPen(QPen(QColor(90, 90, 90), 1.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(2, y), QPointF(14, y));
      p.setPen(QPen(QColor(150, 110, 0), 1));
      p.setBrush(QColor(255, 215, 0));
      p.drawEllipse(QPointF(knobs[i], y), 2.2, 2.2);
    }
  });
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (int s : {16, 32, 48, 64, 128, 256}) {
    icon.addPixmap(Draw(s, [](QPainter& p) {
      // A photograph: sky, sun and hills in a gold frame.
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 215, 0));
      p.drawRoundedRect(QRectF(0.5, 1.5, 15, 13), 2, 2);
      // Gradient points are in grid units too, so the blend spans the picture's height, 3 to 13,
      // at every size.
      QLinearGradient sky(0, 3, 0, 13);
      sky.setColorAt(0, QColor(70, 140, 230));
      sky.setColorAt(1, QColor(190, 225, 255));
      p.setBrush(sky);
      p.drawRect(QRectF(2, 3, 12, 10));
      p.setBrush(QColor(255, 245, 170));
      p.drawEllipse(QPointF(10.5, 6), 1.6, 1.6);
      p.setBrush(QColor(40, 140, 70));
      p.drawPolygon(QPolygonF({QPointF(2, 13), QPointF(2, 10), QPointF(5.5, 7), QPointF(9, 10.5),
                               QPointF(11, 9), QPointF(14, 11.5), QPointF(14, 13)}));
    }));
  }
  return icon;
}
