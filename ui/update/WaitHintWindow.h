#pragma once

// The pop-up shown while an update downloads: a top-most frameless window
// that takes no focus and paints its caption, plus a text drawn onto it at
// once (the UI thread is blocked by the download right after, so no later
// paint can be counted on).

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QString>
#include <QWidget>

namespace tovrin {

class TWaitHintWindow : public QWidget {
 public:
  explicit TWaitHintWindow(QWidget* owner);

  // Shows the window over rect with caption as its own text.
  void ActivateHint(const QRect& rect, const QString& caption);
  // Draws text with its top-left corner at position, in font and color, and
  // puts it on screen before returning.
  void DrawTextNow(const QPoint& position, const QString& text, const QFont& font,
                   const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString drawnText_;
  QPoint drawnAt_;
  QFont drawnFont_;
  QColor drawnColor_;
};

}  // namespace tovrin
