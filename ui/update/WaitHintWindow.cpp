/*
 * Implements the download hint window. The constructor makes it a frameless, top-most tool window
 * that never takes focus, and ActivateHint positions and shows it. DrawTextNow stores the text,
 * font, colour and position that paintEvent uses, then repaints synchronously. paintEvent draws
 * the border and caption first, then the stored text when there is any.
 */
#include "ui/update/WaitHintWindow.h"

#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

namespace tovrin {

TWaitHintWindow::TWaitHintWindow(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(true);
}

void TWaitHintWindow::ActivateHint(const QRect& rect, const QString& caption) {
  setWindowTitle(caption);
  setGeometry(rect);
  show();
  raise();
}

void TWaitHintWindow::DrawTextNow(const QPoint& position, const QString& text, const QFont& font,
                                  const QColor& color) {
  drawnText_ = text;
  drawnAt_ = position;
  drawnFont_ = font;
  drawnColor_ = color;
  // repaint paints at once instead of queuing a paint event, which the blocked event loop would
  // not deliver.
  repaint();
}

void TWaitHintWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A hint window's thin border and its caption.
  painter.setPen(palette().color(QPalette::WindowText));
  // Shrunk by one pixel so the right and bottom edges fall inside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setFont(QToolTip::font());
  painter.drawText(rect().adjusted(3, 2, -3, -2), Qt::AlignLeft | Qt::AlignTop, windowTitle());
  if (!drawnText_.isEmpty()) {
    painter.setFont(drawnFont_);
    painter.setPen(drawnColor_);
    // The text box starts at drawnAt_ and has the window's size, so text running past the window's
    // edge is clipped.
    painter.drawText(QRect(drawnAt_, size()), Qt::AlignLeft | Qt::AlignTop, drawnText_);
  }
}

}  // namespace tovrin
