/*
 * Tests the version text helpers: decoding downloaded bytes by their byte order mark, splitting
 * text into the lines a memo of a given pixel width would show, and deciding whether a remote
 * version is newer. The split is checked both against hand-made cases and against the lines a real
 * QPlainTextEdit lays out, which needs the QApplication that main creates.
 */
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include "ui/update/VersionText.h"

namespace tovrin {
namespace {

TEST(VersionTextTest, DecodesByByteOrderMark) {
  const QString version = QStringLiteral("最新 1.3.0.0");
  const QByteArray utf8 = version.toUtf8();
  // The string's UTF-16 code units copied raw, in host byte order; swapping each pair below gives
  // the opposite order.
  QByteArray le(reinterpret_cast<const char*>(version.utf16()), version.size() * 2);
  QByteArray be = le;
  for (qsizetype i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);

  EXPECT_EQ(DecodeVersionText("\xEF\xBB\xBF" + utf8), version);
  EXPECT_EQ(DecodeVersionText("\xFF\xFE" + le), version);
  EXPECT_EQ(DecodeVersionText("\xFE\xFF" + be), version);
  // No mark: the locale's 8-bit encoding; plain ASCII reads the same in all of them.
  EXPECT_EQ(DecodeVersionText("x\r\n1.3.0.0"), QStringLiteral("x\r\n1.3.0.0"));
  EXPECT_EQ(DecodeVersionText(QByteArray()), QString());
  // A mark with nothing after it decodes to an empty string, as does empty input.
  EXPECT_EQ(DecodeVersionText("\xFF\xFE"), QString());
}

TEST(VersionTextTest, LineEndsAndOrder) {
  const QFont font;
  struct Case {
    const char* text;
    QStringList lines;
  } cases[] = {
      {"a\r\nb", {"a", "b"}}, {"a\nb\rc", {"a", "b", "c"}}, {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\n", {"a"}},       {"1.2.0.0", {"1.2.0.0"}},     {"", {}},
  };
  for (const Case& c : cases) {
    // Any of CR LF, LF or CR ends a line, an empty line between two breaks is kept, a final break
    // adds no empty line, and empty text gives no lines; at 400 px none of these texts wrap.
    EXPECT_EQ(WrappedLines(QString::fromLatin1(c.text), font, 400), c.lines) << c.text;
  }
}

TEST(VersionTextTest, WideLineWrapsIntoFurtherLines) {
  const QFont font;
  const int width = 176;
  QString first;
  // Twelve copies of a 7-character version and a blank make 96 characters, followed by one word
  // wider than 176 px, so a break must fall inside that word.
  for (int i = 0; i < 12; ++i) first += QStringLiteral("1.0.0.0 ");
  first += QStringLiteral("Unbrokenwordlongerthanthememoisbroadsoitbreakswithinthewordtoo");
  const QStringList lines = WrappedLines(first + QStringLiteral("\r\n1.3.0.0"), font, width);
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines.last(), QStringLiteral("1.3.0.0"));
  // Joining the wrapped pieces gives back the first source line exactly, so wrapping neither drops
  // nor adds characters, blanks included.
  EXPECT_EQ(lines.mid(0, lines.size() - 1).join(QString()), first);
  const QFontMetrics metrics(font);
  for (const QString& line : lines) {
    // Trimmed, because a piece may end in the blank it broke after.
    EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), width) << line.toStdString();
  }
  // Wrapping breaks after a blank, so line 1 starts where a word starts.
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1.0.0.0"))) << lines[1].toStdString();
}

// The split agrees with the lines a shown word-wrapping memo of that size lays out.
TEST(VersionTextTest, SplitMatchesTheMemosOwnLayout) {
  QPlainTextEdit memo;
  memo.resize(184, 42);
  memo.setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo.show();
  const QString text = QStringLiteral(
      "Tovrin update service, newest release notes follow on the next line\n1.3.0.0\n"
      "Averyveryverylongwordthatcannotfitonasinglelineofthememo and more");
  memo.setPlainText(text);
  QStringList shown;
  for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next()) {
    memo.document()->documentLayout()->blockBoundingRect(block);  // lays the block out
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
      // Each shown line is cut from the block's text by that line's start and length.
      shown.append(block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength()));
    }
  }
  // More than three shown lines proves the memo really wrapped, so the comparison is not between
  // unwrapped copies of the text.
  ASSERT_GT(shown.size(), 3);
  EXPECT_EQ(WrappedLines(text, memo.font(), MemoTextWidth(memo)), shown);
}

TEST(VersionTextTest, OrdinalTextualOrder) {
  struct Case {
    const char* local;
    const char* remote;
    bool newer;
  } cases[] = {
      {"1.2.0.0", "1.2.0.0", false},  {"1.2.0.0", "1.3.0.0", true},  {"1.2.0.0", "1.10.0.0", false},
      {"1.9.0.0", "1.10.0.0", false}, {"1.2.0.0", "1.2.0.0 ", true}, {"1.2.0.0", "", false},
      {"0.0.0.0", "0.0.0.1", true},   {"1.2.0.0", "a", true},        {"1.2.0.0", "1.2.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemoteVersionIsNewer(QString::fromLatin1(c.local), QString::fromLatin1(c.remote)),
              c.newer)
        << c.local << " vs '" << c.remote << "'";
  }
  // Code unit order, not the locale's collation: 'Z' (0x5A) sorts before 'a' (0x61).
  EXPECT_TRUE(RemoteVersionIsNewer(QStringLiteral("Z"), QStringLiteral("a")));
}

}  // namespace
}  // namespace tovrin
