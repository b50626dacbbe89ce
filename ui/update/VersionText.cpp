/*
 * Turns the downloaded version file into text and lines. DecodeVersionText picks a decoder from a
 * leading byte-order mark. WrappedLines splits the text on line ends and breaks each paragraph
 * with QTextLayout at the width that MemoTextWidth derives from a plain-text edit.
 */
#include "ui/update/VersionText.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextLayout>
#include <QTextOption>

namespace tovrin {

QString DecodeVersionText(const QByteArray& bytes) {
  QStringDecoder::Encoding encoding = QStringDecoder::System;
  qsizetype skip = 0;
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    encoding = QStringDecoder::Utf8;
    skip = 3;
  } else if (bytes.startsWith("\xFF\xFE")) {
    encoding = QStringDecoder::Utf16LE;
    skip = 2;
  } else if (bytes.startsWith("\xFE\xFF")) {
    encoding = QStringDecoder::Utf16BE;
    skip = 2;
  }
  // Stateless, so each call decodes independently; without a mark, the System encoding is used.
  QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
  return decoder.decode(QByteArrayView(bytes).sliced(skip));
}

QStringList WrappedLines(const QString& text, const QFont& font, int textWidth) {
  QString normalized = text;
  normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // CR LF is replaced first so that it yields one line end rather than two: "a\r\nb" becomes
  // "a\nb".
  normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // A final line end does not start a line of its own.
  if (normalized.endsWith(QLatin1Char('\n'))) normalized.chop(1);

  QStringList lines;
  if (text.isEmpty()) return lines;
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Widths below 2 are raised to 1, so the layout is never given a zero or negative width.
  const qreal width = textWidth > 1 ? textWidth : 1;
  for (const QString& paragraph : normalized.split(QLatin1Char('\n'))) {
    // A blank line still counts as one line.
    if (paragraph.isEmpty()) {
      lines.append(QString());
      continue;
    }
    QTextLayout layout(paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      lines.append(paragraph.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
  }
  return lines;
}

int MemoTextWidth(const QPlainTextEdit& memo) {
  int width = memo.contentsRect().width();
  // A scroll bar that appears only when needed is not subtracted.
  if (memo.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) {
    width -= memo.verticalScrollBar()->sizeHint().width();
  }
  const qreal margin = memo.document()->documentMargin();
  return width - static_cast<int>(2 * margin);
}

bool RemoteVersionIsNewer(const QString& local, const QString& remote) {
  // Example: local "1.9" against remote "1.10" compares '9' with '1', so the remote version is not
  // considered newer.
  return QString::compare(local, remote, Qt::CaseSensitive) < 0;
}

}  // namespace tovrin
