/*
 * Keeps the panels in a vector and paints them from left to right, with a repaint requested when a
 * text really changes.
 */
#include "platform/gui/statusbar.h"

#include <QPainter>

TStatusBar::TStatusBar(const std::vector<int>& widths, QWidget* parent) : QWidget(parent) {
  for (int w : widths) fPanels.push_back({QString(), w});
}

void TStatusBar::SetPanelText(int index, const QString& text) {
  // at() throws std::out_of_range for a bad index.
  Panel& p = fPanels.at(index);
  if (p.Text == text) return;
  p.Text = text;
  update();
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  const QColor rule = palette().color(QPalette::Mid);
  int x = 0;
  for (const Panel& p : fPanels) {
    const QRect r(x, 0, p.Width, height());
    painter.setPen(palette().color(QPalette::WindowText));
    // The texts are shortened to the panel's full width, so they are not clipped to less.
    painter.drawText(r.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextDontClip,
                     p.Text);
    painter.setPen(rule);
    // QRect::right() is x + width - 1, so the rule takes the panel's last pixel column.
    painter.drawLine(r.right(), 2, r.right(), height() - 3);
    x += p.Width;
  }
}
