/*
 * Turns a deleted record's attributes and a row's numbers into the texts the result list shows:
 * names, extensions, size and location texts, local times, and the state and folder columns.
 * TimeTextFormatter converts an NTFS time by adding a cached zone offset to the UTC milliseconds
 * and reusing its last date and time texts. When no offset can be cached it falls back to
 * FileTimeToLocalDateTime and TextOf, which give the same text. RowTextMaker keeps the last
 * extension and size text so that rows repeating them share one string. The state and folder texts
 * come from StateOf and stay empty until ApplyDetails has marked a row detailed.
 */
#include "scan/RowTexts.h"

#include <QTimeZone>
#include <algorithm>

#include "ntfs/uNTFS.h"
#include "scan/OriginalPaths.h"

namespace tovrin {

namespace {

// Milliseconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochOffsetMs = 11644473600000LL;
constexpr int kLastYearWithCalendarForm = 9999;
constexpr int64_t kDayMs = 86400000;
// Added to a day count since 1970-01-01 to get the Julian day QDate takes: local day 0 becomes
// 2440588, which is 1970-01-01.
constexpr int64_t kJulianDayOf1970 = 2440588;
// 10000-01-01: the first day a date-time value cannot hold.
constexpr int64_t kFirstJulianDayWithoutCalendarForm = 5373485;
// Zone offsets change at whole quarter hours in practice; a bucket whose two
// ends disagree is never cached.
constexpr int64_t kOffsetBucketMs = 15 * 60 * 1000;

// Rounds toward negative infinity, where C++ division truncates toward zero. FloorDiv(-1, 900000)
// is 0 - 1 = -1, while -1 / 900000 is 0. Without this, the quarter hour before 1970 would share
// bucket 0 with the one after it, and times before 1970 would land on the wrong day with a
// negative time of day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The C (POSIX) locale is no user's choice, only the absence of one: its
// English month names would stand in a Chinese window, so it gets ISO dates.
bool IsCLocale(const QLocale& locale) { return locale.language() == QLocale::C; }

}  // namespace

QDateTime FileTimeToLocalDateTime(uint64_t fileTime) {
  // Whole milliseconds first, as the UTC calendar conversion truncates.
  const int64_t msSince1601 = static_cast<int64_t>(fileTime / 10000);
  const QDateTime utc =
      QDateTime::fromMSecsSinceEpoch(msSince1601 - kFileTimeEpochOffsetMs, QTimeZone::utc());
  if (!utc.isValid()) return {};
  const QDateTime local = utc.toLocalTime();
  // A moment that is valid in UTC can still pass the year 9999 once shifted, for example late on
  // 9999-12-31 UTC in a zone east of UTC.
  if (!local.isValid() || local.date().year() > kLastYearWithCalendarForm) return {};
  return local;
}

// Each apostrophe flips the quoted state and is still copied, so quoted text, including a quoted
// 't', stays as it is. For example, "HH:mm:ss t" first becomes "HH:mm:ss " and then loses the
// trailing blank.
QString WithoutTimeZoneField(const QString& timeFormat) {
  QString out;
  bool quoted = false;
  for (const QChar c : timeFormat) {
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    out.append(c);
  }
  // "HH:mm:ss t" and "t HH:mm:ss" leave a blank at one end, "h:mm t AP" two inside.
  return out.simplified();
}

TimeTextFormatter::TimeTextFormatter(const QLocale& locale)
    : locale_(locale),
      dateFormat_(IsCLocale(locale) ? QStringLiteral("yyyy-MM-dd")
                                    : locale.dateFormat(QLocale::ShortFormat)),
      timeFormat_(IsCLocale(locale) ? QStringLiteral("HH:mm:ss")
                                    : WithoutTimeZoneField(locale.timeFormat(QLocale::LongFormat))),
      timeShowsMilliseconds_(timeFormat_.contains(u'z')) {}

// A 64-slot cache indexed by bucket modulo 64, where one bucket is a 15-minute span. For utcMs =
// 1,000,000,000 the bucket is 1111 and the slot is 1111 % 64 = 23. The offset is computed at both
// ends of the bucket, and it is stored only when the two agree.
std::optional<int32_t> TimeTextFormatter::LocalOffsetSeconds(int64_t utcMs) {
  const int64_t bucket = FloorDiv(utcMs, kOffsetBucketMs);
  // The cast to unsigned keeps negative buckets (times before 1970) inside the array as well.
  OffsetSlot& slot = offsets_[static_cast<uint64_t>(bucket) % offsets_.size()];
  if (slot.filled && slot.bucket == bucket) return slot.offset;
  auto offsetAt = [](int64_t ms) -> std::optional<int32_t> {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toLocalTime();
    if (!local.isValid()) return std::nullopt;
    return local.offsetFromUtc();
  };
  const std::optional<int32_t> first = offsetAt(bucket * kOffsetBucketMs);
  const std::optional<int32_t> last = offsetAt(bucket * kOffsetBucketMs + kOffsetBucketMs - 1);
  // A change of offset inside the bucket: this time on its own.
  if (!first || first != last) return offsetAt(utcMs);
  slot = {true, bucket, *first};
  return first;
}

QString TimeTextFormatter::Text(uint64_t fileTime) {
  // Whole milliseconds first, as the UTC calendar conversion truncates.
  const int64_t utcMs = static_cast<int64_t>(fileTime / 10000) - kFileTimeEpochOffsetMs;
  const std::optional<int32_t> offset = LocalOffsetSeconds(utcMs);
  // This time is not cached in lastText_, so the next call builds its text again.
  if (!offset) return TextOf(FileTimeToLocalDateTime(fileTime));
  const int64_t localMs = utcMs + int64_t{*offset} * 1000;
  const int64_t day = FloorDiv(localMs, kDayMs);
  const int msOfDay = static_cast<int>(localMs - day * kDayMs);
  // With a format that has no milliseconds, 12:00:00.400 and 12:00:00.900 share key 43200 and the
  // same text. Exactly local midnight gets key -1, and its text is the date alone. For example,
  // UTC 23:00 with an offset of +3600 s gives localMs 86,400,000, so day 1 and msOfDay 0, which
  // yields only the date text of 1970-01-02.
  const int timeKey = msOfDay == 0 ? -1 : timeShowsMilliseconds_ ? msOfDay : msOfDay / 1000;
  // Creation and modification times are often the same second: the same text, shared.
  if (day == lastDay_ && timeKey == lastTimeKey_) return lastText_;
  // A Julian day of 5373485 or more is the year 10000 or later. It returns empty before the cache
  // is touched, so the last text stays valid.
  if (day + kJulianDayOf1970 >= kFirstJulianDayWithoutCalendarForm) return {};
  // The date text is built only when the day changes. On a miss the time part is always built
  // again.
  if (day != lastDay_) {
    lastDateText_ = locale_.toString(QDate::fromJulianDay(day + kJulianDayOf1970), dateFormat_);
  }
  lastDay_ = day;
  lastTimeKey_ = timeKey;
  lastText_ = msOfDay == 0
                  ? lastDateText_
                  : lastDateText_ + u' ' +
                        locale_.toString(QTime::fromMSecsSinceStartOfDay(msOfDay), timeFormat_);
  return lastText_;
}

QString TimeTextFormatter::TextOf(const QDateTime& local) {
  if (!local.isValid()) return {};
  const QString date = locale_.toString(local.date(), dateFormat_);
  // QTime(0, 0) compares the milliseconds too, so this is the same exact-midnight rule as Text.
  if (local.time() == QTime(0, 0)) return date;
  return date + u' ' + locale_.toString(local.time(), timeFormat_);
}

// Only whole UTF-16 units after the name start count. For example, an attribute ending 11 bytes
// past the name start holds 5 units, and a NameLength of 8 then yields 5. A missing length byte
// reads as 0 and gives an empty name.
QString FileNameOf(std::span<const uint8_t> fileNameAttribute) {
  const size_t declared = ReadU8(fileNameAttribute, attribute_field::kNameLength).value_or(0);
  const size_t available = fileNameAttribute.size() > attribute_field::kName
                               ? (fileNameAttribute.size() - attribute_field::kName) / 2
                               : 0;
  // Straight into the string: a scan takes a name per row.
  const size_t units = std::min(declared, available);
  QString name(static_cast<qsizetype>(units), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(name.data());
  // Each unit is copied as recorded, with no check that surrogates are paired.
  for (size_t i = 0; i < units; ++i)
    out[i] = static_cast<char16_t>(
        LittleEndianUnsigned(fileNameAttribute, attribute_field::kName + 2 * i, 2));
  return name;
}

// Examples: "archive.tar.gz" gives ".gz", ".bashrc" gives ".bashrc", "name." gives ".", and
// "a.b\\c" gives empty.
QString ExtensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return {};
  for (qsizetype i = dot + 1; i < name.size(); ++i) {
    if (name[i] == u'\\' || name[i] == u':') return {};
  }
  return name.mid(dot);
}

int64_t DataSizeOf(std::span<const uint8_t> dataAttribute) {
  const std::optional<uint8_t> flag = ReadU8(dataAttribute, attribute_field::kNonResidentFlag);
  if (!flag) return 0;
  // A flag of 0 reads 4 bytes at offset 16, the resident value's length. A flag of 1 reads 8 bytes
  // at offset 48, the non-resident attribute's real size. Any other flag value follows the same
  // formula, for example 2 gives 12 bytes at offset 80.
  const size_t start = size_t{*flag} * 32 + 16;
  const size_t width = (size_t{*flag} + 1) * 4;
  if (start >= dataAttribute.size()) return 0;
  // Only the first eight bytes reach a 64-bit value.
  const size_t bytes = std::min({width, dataAttribute.size() - start, sizeof(uint64_t)});
  return static_cast<int64_t>(LittleEndianUnsigned(dataAttribute, start, bytes));
}

QString SizeText(int64_t size) {
  // Examples: 1023 gives 0 and then "1 KB", 2047 gives "1 KB", 2048 gives "2 KB", -2048 gives "-2
  // KB", and -100 gives 0 and then "1 KB".
  int64_t k = size / 1024;
  if (k == 0) k = 1;
  return QString::number(k) + QStringLiteral(" KB");
}

QString RowTextMaker::Location(uint64_t offset) {
  char16_t digits[16];
  size_t n = 0;
  // The digits are collected least significant first and copied out in reverse. For example,
  // 0x1A2B gives "B2A1" and then "0x1A2B". Sixteen slots cover any 64-bit value.
  do {
    digits[n++] = u"0123456789ABCDEF"[offset & 0xF];
    offset >>= 4;
  } while (offset != 0);
  // Because the array is reversed on output, this padding digit becomes the leading zero: 5 gives
  // "0x05".
  if (n < 2) digits[n++] = u'0';
  // One string per row, made in place.
  QString text(static_cast<qsizetype>(n + 2), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(text.data());
  *out++ = u'0';
  *out++ = u'x';
  for (size_t i = 0; i < n; ++i) *out++ = digits[n - 1 - i];
  return text;
}

// Applies the same rule as ExtensionOf, with indexOf searching from the dot. The returned
// reference is the member itself, so its text changes at the next call that sees a different
// extension. extension_ is reassigned only when the text differs, which lets equal neighbours
// share one string.
const QString& RowTextMaker::Extension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0 || name.indexOf(u'\\', dot) >= 0 || name.indexOf(u':', dot) >= 0) {
    extension_.clear();
  } else if (QStringView(name).mid(dot) != extension_) {
    extension_ = name.mid(dot);
  }
  return extension_;
}

const QString& RowTextMaker::Size(int64_t size) {
  const int64_t k = size / 1024;
  // The cache key is the kilobyte count, which alone decides SizeText's text: 0 to 1023 bytes all
  // give k = 0 and "1 KB". sized_ makes the first call build a text even when k equals the initial
  // 0.
  if (!sized_ || k != kilobytes_) {
    size_ = SizeText(size);
    kilobytes_ = k;
    sized_ = true;
  }
  return size_;
}

int LostPercent(uint64_t clusters, uint64_t lostClusters) {
  if (clusters == 0) return 0;
  // Rounded half up, then clamped to 1..99. For example, 1 lost of 1000 gives (100 + 500) / 1000 =
  // 0, shown as 1. 999 of 1000 gives 100, shown as 99.
  const Wide percent = (Wide{lostClusters} * 100 + clusters / 2) / clusters;
  return static_cast<int>(std::clamp<Wide>(percent, 1, 99));
}

const QString& StateText(const TResultRow& row) {
  // Built once: the list asks for them with every paint and sort.
  static const QString kNone;
  static const QString kIntact = QStringLiteral("完好");
  static const QString kOverwritten = QStringLiteral("已覆盖");
  static const QString kUnreadable = QStringLiteral("无法读取");
  // Index 0 stays empty. Partial means some clusters are lost but not all, so clusters is nonzero
  // and LostPercent gives 1..99.
  static const std::array<QString, 100> kPartial = [] {
    std::array<QString, 100> texts;
    for (int n = 1; n < 100; ++n) texts[n] = QStringLiteral("部分覆盖 %1%").arg(n);
    return texts;
  }();
  switch (StateOf(row)) {
    case RowState::Unknown:
      return kNone;
    case RowState::Intact:
      return kIntact;
    case RowState::Partial:
      return kPartial[LostPercent(row.clusters, row.lostClusters)];
    case RowState::Overwritten:
      return kOverwritten;
    case RowState::Unreadable:
      return kUnreadable;
  }
  // Reached only for a value outside the enum.
  return kNone;
}

QString UnreadableStateTip(const TResultRow& row) {
  if (StateOf(row) != RowState::Unreadable) return {};
  QString tip = row.unreadablePastEnd
                    ? QStringLiteral("镜像在此文件的数据之前结束")
                    // "Part of this file's data lies on sectors that cannot be read"
                    : QStringLiteral("此文件的部分数据位于无法读取的扇区");
  // Partial loss is reported in the tip because the Unreadable state hides it in the column.
  if (row.lostClusters > 0)
    tip += QStringLiteral("\n部分覆盖 %1%").arg(LostPercent(row.clusters, row.lostClusters));
  return tip;
}

const char* StateWord(RowState state) {
  switch (state) {
    case RowState::Unknown:
      return "";
    case RowState::Intact:
      return "intact";
    case RowState::Partial:
      return "partial";
    case RowState::Overwritten:
      return "overwritten";
    case RowState::Unreadable:
      return "unreadable";
  }
  return "";
}

const QString& FolderText(const TResultRow& row) {
  static const QString kNone;
  static const QString kRoot = QStringLiteral("/");
  if (!row.detailed) return kNone;
  return row.folder.isEmpty() ? kRoot : row.folder;
}

QString OriginalPathOf(const TResultRow& row) { return OriginalPaths::Join(row.folder, row.name); }

RowTexts SubItemTextsOf(const TResultRow& row) {
  return {row.name, row.ext, row.size, row.created, row.modified, StateText(row), FolderText(row)};
}

}  // namespace tovrin
