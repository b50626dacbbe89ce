#pragma once

// Bytes as hex lines (offset, 16 bytes, their ASCII), with the bytes that
// other files hold now drawn on red. Paints only the lines in view, so 64 KiB
// cost no more than a screenful.

#include <QAbstractScrollArea>
#include <QByteArray>
#include <vector>

#include "recover/ContentPreview.h"

namespace tovrin {

class HexView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kBytesPerLine = 16;
  static const QColor kHeldColour;

  explicit HexView(QWidget* parent = nullptr);

  // held: ranges of `bytes` in order, apart.
  void SetBytes(QByteArray bytes, std::vector<ContentRange> held);
  int LineCount() const;
  // Whether the byte at offset is drawn as held by another file.
  bool IsHeld(uint64_t offset) const;
  // The text of line `line` as drawn, without colours.
  QString LineText(int line) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateScrollBar();
  int LineHeight() const;

  QByteArray bytes_;
  std::vector<ContentRange> held_;
};

}  // namespace tovrin
