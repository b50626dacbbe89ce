#pragma once

// What the filter row above the result list asks of a row: its type group,
// size, modification date, whether it can be restored whole, and the folder
// it was in. Plain values; ResultFilterModel applies them to the list.

#include <QDate>
#include <QString>
#include <cstdint>
#include <optional>

#include "scan/ResultRow.h"

namespace tovrin {

enum class TypeGroup : uint8_t { All, Pictures, Documents, Audio, Video, Archives, Other };
inline constexpr int kTypeGroupCount = 7;

// 全部 / 图片 / 文档 / 音频 / 视频 / 压缩包 / 其他
QString TypeGroupText(TypeGroup group);
// The group of an extension (".JPG", "jpg", case ignored); Other when it
// belongs to none, never All.
TypeGroup TypeGroupOfExtension(const QString& extension);

// A size as typed into a size field: a number (decimals allowed) with an
// optional unit B, K/KB, M/MB, G/GB, T/TB (case ignored, blanks allowed); a
// bare number counts in KB, as the list shows sizes. nullopt for anything
// else, a negative size, or one past 2^63 bytes.
std::optional<int64_t> ParseSizeText(const QString& text);

struct RowFilter {
  TypeGroup type = TypeGroup::All;
  std::optional<int64_t> minBytes;  // inclusive
  std::optional<int64_t> maxBytes;  // inclusive
  // Local calendar days, inclusive; a row without a modification time
  // passes no date bound.
  std::optional<QDate> modifiedFrom;
  std::optional<QDate> modifiedTo;
  bool wholeOnly = false;  // only rows known to be intact (完好)
  // The folder ("" the root: every row) and everything below it.
  std::optional<QString> folder;

  bool IsEmpty() const {
    return type == TypeGroup::All && !minBytes && !maxBytes && !modifiedFrom && !modifiedTo &&
           !wholeOnly && !folder;
  }
  // Whether rows may change their verdict when their details arrive.
  bool NeedsDetails() const { return wholeOnly || folder.has_value(); }
  friend bool operator==(const RowFilter&, const RowFilter&) = default;
};

// The folder filter's test: `folder` is the chosen folder or lies below it.
bool FolderWithin(const QString& folder, const QString& chosen);

// The local day bounds of a filter as NTFS times: [first, end).
struct TimeBounds {
  uint64_t first = 0;
  uint64_t end = UINT64_MAX;
};
TimeBounds ModifiedBounds(const RowFilter& filter);

}  // namespace tovrin
