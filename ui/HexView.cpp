/*
 * Draws a byte buffer as hex dump lines in a scroll area and shades the bytes inside the held
 * ranges. SetBytes stores the bytes and ranges and resets scrolling, and UpdateScrollBar sizes
 * both scroll bars. paintEvent uses LineText to build only the lines from the vertical scroll
 * value to the viewport's bottom, and it fills held bytes before it draws the text. Columns are
 * counted in characters and turned into pixels by the width of '0'.
 */
#include "ui/HexView.h"

#include <QFontDatabase>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace tovrin {

const QColor HexView::kHeldColour(255, 190, 190);

namespace {

constexpr int kMargin = 4;

// Columns of a line: "00000000  00 01 ... 07  08 ... 0F  ................"
constexpr int kHexColumn = 10;
// Three columns per byte, plus one more from byte 8 on, to split the line into two groups of
// eight: byte 8 starts at 10 + 24 + 1 = 35.
int HexColumnOf(int byte) { return kHexColumn + byte * 3 + (byte >= 8 ? 1 : 0); }
// 10 + 16 × 3 + 2 = 60, which leaves two spaces after the last hex pair.
constexpr int kAsciiColumn = kHexColumn + HexView::kBytesPerLine * 3 + 2;

QChar Printable(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x7F ? QChar(u) : QChar(u'.');
}

}  // namespace

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
  // Fixed pitch is needed because every column sits at a multiple of the width of '0'.
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  setFont(mono);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
}

void HexView::SetBytes(QByteArray bytes, std::vector<ContentRange> held) {
  bytes_ = std::move(bytes);
  held_ = std::move(held);
  verticalScrollBar()->setValue(0);
  UpdateScrollBar();
  viewport()->update();
}

int HexView::LineCount() const {
  // Rounds up: 33 bytes make 3 lines.
  return static_cast<int>((bytes_.size() + kBytesPerLine - 1) / kBytesPerLine);
}

bool HexView::IsHeld(uint64_t offset) const {
  // Only the range just before the first one that starts past offset can hold it. With {16–20,
  // 40–48}, offset 18 is held and 30 is not. held_ must be sorted and apart.
  const auto after =
      std::upper_bound(held_.begin(), held_.end(), offset,
                       [](uint64_t o, const ContentRange& r) { return o < r.first; });
  return after != held_.begin() && offset < std::prev(after)->end;
}

QString HexView::LineText(int line) const {
  const qsizetype first = static_cast<qsizetype>(line) * kBytesPerLine;
  // The empty text past the end is what stops paintEvent's loop.
  if (line < 0 || first >= bytes_.size()) return {};
  QString text(kAsciiColumn + kBytesPerLine, u' ');
  const QString offset = QStringLiteral("%1").arg(first, 8, 16, QChar(u'0')).toUpper();
  text.replace(0, 8, offset);
  static const char kDigits[] = "0123456789ABCDEF";
  const qsizetype n = std::min<qsizetype>(kBytesPerLine, bytes_.size() - first);
  for (qsizetype i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes_[first + i]);
    const int at = HexColumnOf(static_cast<int>(i));
    text[at] = QChar(kDigits[b >> 4]);
    text[at + 1] = QChar(kDigits[b & 15]);
    text[kAsciiColumn + i] = Printable(bytes_[first + i]);
  }
  // A short last line ends after its last character, so 5 bytes leave 65 columns.
  text.truncate(kAsciiColumn + n);
  return text;
}

int HexView::LineHeight() const { return fontMetrics().height(); }

void HexView::UpdateScrollBar() {
  // At least 1, so the range ends with the last line at the bottom.
  const int visible = std::max(1, (viewport()->height() - 2 * kMargin) / LineHeight());
  verticalScrollBar()->setRange(0, std::max(0, LineCount() - visible));
  verticalScrollBar()->setPageStep(visible);
  const int width =
      fontMetrics().horizontalAdvance(QLatin1Char('0')) * (kAsciiColumn + kBytesPerLine) +
      2 * kMargin;
  horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
}

void HexView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBar();
}

void HexView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  const int lineHeight = LineHeight();
  const int charWidth = fontMetrics().horizontalAdvance(QLatin1Char('0'));
  const int left = kMargin - horizontalScrollBar()->value();
  const int firstLine = verticalScrollBar()->value();
  // Two extra lines cover a partly shown line at the bottom.
  const int lines = viewport()->height() / lineHeight + 2;
  for (int k = 0; k < lines; ++k) {
    const int line = firstLine + k;
    const QString text = LineText(line);
    if (text.isEmpty()) break;
    const int top = kMargin + k * lineHeight;
    const qsizetype first = static_cast<qsizetype>(line) * kBytesPerLine;
    const qsizetype n = std::min<qsizetype>(kBytesPerLine, bytes_.size() - first);
    for (qsizetype i = 0; i < n; ++i) {
      if (!IsHeld(static_cast<uint64_t>(first + i))) continue;
      const int hex = HexColumnOf(static_cast<int>(i));
      // Between two held bytes the gap is filled too, so a range reads as one.
      const bool nextHeld = i + 1 < n && IsHeld(static_cast<uint64_t>(first + i + 1));
      painter.fillRect(left + hex * charWidth, top, (nextHeld ? 3 : 2) * charWidth, lineHeight,
                       kHeldColour);
      painter.fillRect(left + static_cast<int>(kAsciiColumn + i) * charWidth, top, charWidth,
                       lineHeight, kHeldColour);
    }
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRect(left, top, charWidth * static_cast<int>(text.size()) + 1, lineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
  }
}

}  // namespace tovrin
