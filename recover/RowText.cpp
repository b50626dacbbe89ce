/*
 * Joins a row's sub-item texts into one comma-separated line, quoting items that could blur the
 * separators, and folds only ASCII letters so that search and sort ignore that case alone.
 * RowSearch reuses one buffer for every row it checks.
 */
#include "recover/RowText.h"

#include <algorithm>

namespace tovrin {

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c; }

bool NeedsQuotes(const QString& item) {
  return std::any_of(item.begin(), item.end(), [](QChar ch) {
    const char16_t c = ch.unicode();
    // Any code unit up to the space covers every control character below 0x20, as well as the
    // space itself.
    return c <= u' ' || c == 0x7F || c == u',' || c == u'"';
  });
}

void AppendSearchText(std::span<const QString> subItems, QString& out) {
  out.clear();
  for (size_t k = 0; k < subItems.size(); ++k) {
    if (k > 0) out += u',';
    const QString& item = subItems[k];
    if (!NeedsQuotes(item)) {
      out += item;
      continue;
    }
    out += u'"';
    for (QChar ch : item) {
      // The quote is doubled, so a"b is written as "a""b".
      if (ch == u'"') out += u'"';
      out += ch;
    }
    out += u'"';
  }
}

void UpperInPlace(QString& text) {
  for (QChar& ch : text) ch = QChar(FoldAscii(ch.unicode()));
}

}  // namespace

QString AsciiUpper(const QString& text) {
  QString result = text;
  UpperInPlace(result);
  return result;
}

QString RowSearchText(std::span<const QString> subItems) {
  QString text;
  AppendSearchText(subItems, text);
  return text;
}

RowSearch::RowSearch(const QString& needle) : needle_(AsciiUpper(needle)) {}

bool RowSearch::Matches(std::span<const QString> subItems) {
  // An empty needle matches no row, rather than every row.
  if (needle_.isEmpty()) return false;
  AppendSearchText(subItems, buffer_);
  UpperInPlace(buffer_);
  return buffer_.contains(needle_, Qt::CaseSensitive);
}

int CompareRowTexts(const QString& a, const QString& b) {
  const qsizetype common = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < common; ++i) {
    const int ca = FoldAscii(a[i].unicode());
    const int cb = FoldAscii(b[i].unicode());
    // Example: "a" against "B" gives 'A' (65) minus 'B' (66), which is -1.
    if (ca != cb) return ca - cb;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace tovrin
