#pragma once

// The version file: its text by byte-order mark, its lines as the hidden
// memo shows them (wrapped lines count), and the textual version order.

#include <QByteArray>
#include <QFont>
#include <QString>
#include <QStringList>

class QPlainTextEdit;

namespace tovrin {

// UTF-8, UTF-16 LE or UTF-16 BE when the bytes start with that byte-order
// mark (the mark is dropped); otherwise the locale's 8-bit encoding.
QString DecodeVersionText(const QByteArray& bytes);

// The lines of text as a word-wrapping memo whose text area is textWidth
// pixels wide shows them: CR, LF and CR LF end a line, and a line wider than
// the area breaks at word boundaries (anywhere within a word that alone is
// too wide) into further lines.
QStringList WrappedLines(const QString& text, const QFont& font, int textWidth);

// The width the memo's text is laid out in: its contents less the document
// margins and a vertical scroll bar that is always shown.
int MemoTextWidth(const QPlainTextEdit& memo);

// The check goes on only when local sorts before remote, UTF-16 code unit by
// code unit: 1.10.0.0 sorts before 1.2.0.0.
bool RemoteVersionIsNewer(const QString& local, const QString& remote);

}  // namespace tovrin
