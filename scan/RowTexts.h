#pragma once

// The texts of one result row, taken from the attributes of a deleted file
// record. Every attribute is a byte span as the record holds it; a field that
// does not lie inside its attribute is read as far as it goes, never beyond.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "scan/ResultRow.h"

namespace tovrin {

// An NTFS time (100 ns units since 1601-01-01 UTC) as local time, truncated
// to the millisecond, in the system's current time zone. Invalid when the
// moment has no calendar form: beyond the year 9999.
QDateTime FileTimeToLocalDateTime(uint64_t fileTime);

// Formats times the way a row shows them: the short date of the locale and,
// unless the time is exactly 00:00:00.000, a blank and the long time. The
// long time format loses its time-zone field: the text is already local time.
// The C (POSIX) locale shows ISO dates and times: 2026-12-11 15:41:00.
// Gives the same texts as FileTimeToLocalDateTime, faster: a scan converts
// two times per row, so it keeps the zone's offsets by quarter hour and the
// last date and time texts (the files of a volume share few dates).
class TimeTextFormatter {
 public:
  explicit TimeTextFormatter(const QLocale& locale = QLocale::system());
  // Empty for a time with no calendar form.
  QString Text(uint64_t fileTime);

 private:
  struct OffsetSlot {
    bool filled = false;
    int64_t bucket = 0;
    int32_t offset = 0;
  };
  // Local time minus UTC at that moment; nullopt when it has no local form.
  std::optional<int32_t> LocalOffsetSeconds(int64_t utcMs);
  QString TextOf(const QDateTime& local);

  QLocale locale_;
  QString dateFormat_;
  QString timeFormat_;
  bool timeShowsMilliseconds_;
  std::array<OffsetSlot, 64> offsets_{};
  // The last text and the local day and time it was made for (time key: the
  // second, or the millisecond when the format shows it; -1 for midnight).
  int64_t lastDay_ = std::numeric_limits<int64_t>::min();
  int lastTimeKey_ = -2;
  QString lastDateText_;
  QString lastText_;
};

// The locale's time format with its time-zone field ('t' outside quotes) and
// the blanks around it removed.
QString WithoutTimeZoneField(const QString& timeFormat);

// The name of a file name attribute: NameLength code units from byte 90, cut
// where the attribute ends; kept as recorded.
QString FileNameOf(std::span<const uint8_t> fileNameAttribute);

// From the last "." to the end, dot included; empty when there is no dot or
// a "\" or ":" follows the last one.
QString ExtensionOf(const QString& name);

// The size value of a data attribute: (F + 1) x 4 bytes from byte F x 32 + 16
// (F the non-resident flag byte), cut where the attribute ends, read as one
// little-endian number into 64 bits (eight bytes with the top bit set are
// negative). 0 when the flag byte itself is missing.
int64_t DataSizeOf(std::span<const uint8_t> dataAttribute);

// size / 1024 truncating toward zero, 0 shown as 1, then " KB".
QString SizeText(int64_t size);

// Makes the location, extension and size texts of the rows of one walk: the
// same texts as LocationText, ExtensionOf and SizeText, the
// last extension and size shared with the rows that repeat them (the files
// of a volume have few of each), so a row costs fewer strings.
class RowTextMaker {
 public:
  // "0x" and upper-case hexadecimal, at least two digits: LocationText.
  QString Location(uint64_t offset);
  const QString& Extension(const QString& name);
  const QString& Size(int64_t size);

 private:
  QString extension_;
  QString size_;
  int64_t kilobytes_ = 0;
  bool sized_ = false;
};

// The share of a partly overwritten file's clusters that are lost, in whole
// percent, rounded but never 0 nor 100 (those say intact and overwritten).
int LostPercent(uint64_t clusters, uint64_t lostClusters);
// The state column: "完好" (intact), "部分覆盖 N%" (partly overwritten, N the
// lost percent), "已覆盖" (overwritten), "无法读取" (unreadable); empty before
// the walk has ended.
const QString& StateText(const TResultRow& row);
// "intact", "partial", "overwritten", "unreadable" (tovrin-cli); empty
// before the end.
const char* StateWord(RowState state);
// What the state column's tooltip says of an unreadable file: why it cannot
// be read, and how much of it is overwritten besides; empty for other states.
QString UnreadableStateTip(const TResultRow& row);
// The folder column: the folder, "/" for the root; empty before the end.
const QString& FolderText(const TResultRow& row);
// The original path: folder and name, "/" between them, no leading "/".
QString OriginalPathOf(const TResultRow& row);

// The texts a row shows after its location, in column order: name,
// extension, size, creation and modification time, state, folder. What the
// search box searches and the columns sort by.
using RowTexts = std::array<QString, 7>;
RowTexts SubItemTextsOf(const TResultRow& row);

}  // namespace tovrin
