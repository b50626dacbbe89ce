#pragma once

// How the result list compares and searches its rows: the texts a row shows,
// never the numbers behind them. Shared by the window and tovrin-cli.

#include <QString>
#include <array>
#include <span>

namespace tovrin {

// A row's sub-item texts in column order: name, extension, size, creation
// time, modification time, then any columns after those (state, folder).
using RowSubItems = std::array<QString, 5>;

// Letters a-z become A-Z; nothing else changes.
QString AsciiUpper(const QString& text);

// The sub-items joined with ","; an item holding a space, a control character,
// a comma or a double quote is enclosed in double quotes, its quotes doubled.
QString RowSearchText(std::span<const QString> subItems);

// The search of the search box: the needle is upper-cased once, each row's
// search text per call (into a buffer kept between calls).
class RowSearch {
 public:
  explicit RowSearch(const QString& needle);
  bool IsEmpty() const { return needle_.isEmpty(); }
  bool Matches(std::span<const QString> subItems);

 private:
  QString needle_;
  QString buffer_;
};

// The sort comparison: code unit by code unit with only a-z folded to A-Z;
// the first pair that differs decides by the difference of their codes; a
// prefix comes before the longer text. Negative, zero or positive.
int CompareRowTexts(const QString& a, const QString& b);

}  // namespace tovrin
