/*
 * Checks the text that search and sorting work on for each result row: how a row's five items are
 * joined and quoted, how a needle is matched against that joined text, and how two item texts
 * compare when a column is sorted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "recover/RowText.h"

namespace tovrin {
namespace {

// In these cases items are joined with commas and only items holding a space, comma, quote, tab or
// control character are quoted, with an inner quote doubled; empty items and Chinese text stay
// bare.
TEST(RowText, SearchTextQuotesItemsAsTheListJoinsThem) {
  struct Case {
    const char* what;
    RowSubItems items;
    QString expected;
  } cases[] = {
      {"plain",
       {"a.txt", ".txt", "1 KB", "2024/3/1", "2024/3/2 10:00:00"},
       R"(a.txt,.txt,"1 KB",2024/3/1,"2024/3/2 10:00:00")"},
      {"comma and quote",
       {"a,b", "x\"y", "", "\t", "说明.txt"},
       R"("a,b","x""y",,"	",说明.txt)"},
      {"control character",
       {QString("a") + QChar(1), "", "", "", ""},
       QString("\"a") + QChar(1) + "\",,,,"},
  };
  // The case name is streamed after the check so a failure shows which row broke.
  for (const Case& c : cases) EXPECT_EQ(RowSearchText(c.items), c.expected) << c.what;
}

// Only ASCII letters fold: "照片.JPG" finds ".jpg", but "été" and "ÉTÉ" miss "Été". A needle can
// span a comma between items because it is matched against the joined text. An empty needle
// matches nothing.
TEST(RowText, SearchFoldsAsciiOnlyAndMayCrossItemBorders) {
  const RowSubItems row{"A.TXT", ".TXT", "1 KB", "2024/3/1", "2024/3/1"};
  const RowSubItems chinese{"假期照片.jpg", ".jpg", "12 KB", "", ""};
  const RowSubItems accented{"Été.doc", ".doc", "1 KB", "", ""};
  struct Case {
    QString needle;
    const RowSubItems& row;
    bool matches;
  } cases[] = {
      {"txt", row, true},        {"a.txt,.t", row, true},  {"txt,\"1 kb\"", row, true},
      {"0x", row, false},        {"照片", chinese, true},  {"照片.JPG", chinese, true},
      {"照 片", chinese, false}, {"été", accented, false}, {"ÉTÉ", accented, false},
      {"Été", accented, true},   {"", row, false},
  };
  for (const Case& c : cases) {
    RowSearch search(c.needle);
    EXPECT_EQ(search.Matches(c.row), c.matches) << c.needle.toStdString();
  }
}

// Sizes are compared as text, so "100 KB" sorts before "12 KB" because '0' is below '2'.
TEST(RowText, ComparisonIsTextualAsciiFoldedShorterPrefixFirst) {
  EXPECT_LT(CompareRowTexts("100 KB", "12 KB"), 0);
  EXPECT_EQ(CompareRowTexts("abc", "ABC"), 0);
  EXPECT_LT(CompareRowTexts("ab", "abc"), 0);
  EXPECT_GT(CompareRowTexts("abc", "ab"), 0);
  EXPECT_EQ(CompareRowTexts("", ""), 0);
  // The difference of the code units decides; 'a' folds to 'A' (0x41), before '_' (0x5F).
  EXPECT_EQ(CompareRowTexts("_", "Z"), '_' - 'Z');
  // 'a' folds to 0x41, which is below '_' at 0x5F, so the result is negative.
  EXPECT_LT(CompareRowTexts("a", "_"), 0);
  EXPECT_GT(CompareRowTexts("é", "z"), 0);

  std::vector<QString> sizes{"12 KB", "2 KB", "100 KB", "1 KB"};
  // With the same comparator a size column sorts by text, giving 1 KB, 100 KB, 12 KB, 2 KB.
  std::stable_sort(sizes.begin(), sizes.end(),
                   [](const QString& a, const QString& b) { return CompareRowTexts(a, b) < 0; });
  EXPECT_EQ(sizes, (std::vector<QString>{"1 KB", "100 KB", "12 KB", "2 KB"}));
}

}  // namespace
}  // namespace tovrin
