#include "scan/RowTexts.h"

#include <QTimeZone>
#include <algorithm>

#include "ntfs/uNTFS.h"

namespace tovrin {

namespace {

// Milliseconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochOffsetMs = 11644473600000LL;
constexpr int kLastYearWithCalendarForm = 9999;

}  // namespace

QDateTime FileTimeToLocalDateTime(uint64_t fileTime) {
  // Whole milliseconds first, as the UTC calendar conversion truncates.
  const int64_t msSince1601 = static_cast<int64_t>(fileTime / 10000);
  const QDateTime utc =
      QDateTime::fromMSecsSinceEpoch(msSince1601 - kFileTimeEpochOffsetMs, QTimeZone::utc());
  if (!utc.isValid() || utc.date().year() > kLastYearWithCalendarForm) return {};
  const QDateTime local = utc.toLocalTime();
  if (!local.isValid() || local.date().year() > kLastYearWithCalendarForm) return {};
  return local;
}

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
      dateFormat_(locale.dateFormat(QLocale::ShortFormat)),
      timeFormat_(WithoutTimeZoneField(locale.timeFormat(QLocale::LongFormat))) {}

QString TimeTextFormatter::Text(uint64_t fileTime) {
  const QDateTime local = FileTimeToLocalDateTime(fileTime);
  if (!local.isValid()) return {};
  const QDate date = local.date();
  if (date != lastDate_) {
    lastDate_ = date;
    lastDateText_ = locale_.toString(date, dateFormat_);
  }
  const QTime time = local.time();
  if (time == QTime(0, 0)) return lastDateText_;
  return lastDateText_ + u' ' + locale_.toString(time, timeFormat_);
}

QString FileNameOf(std::span<const uint8_t> fileNameAttribute) {
  const size_t declared = ReadU8(fileNameAttribute, attribute_field::kNameLength).value_or(0);
  const size_t available = fileNameAttribute.size() > attribute_field::kName
                               ? (fileNameAttribute.size() - attribute_field::kName) / 2
                               : 0;
  const std::u16string name =
      ReadUtf16(fileNameAttribute, attribute_field::kName, std::min(declared, available));
  return QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()));
}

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
  const size_t start = size_t{*flag} * 32 + 16;
  const size_t width = (size_t{*flag} + 1) * 4;
  if (start >= dataAttribute.size()) return 0;
  const size_t end = std::min(dataAttribute.size(), start + width);
  // Shifting the bytes in from the last to the first keeps only the first
  // eight: exactly the little-endian value of at most eight bytes.
  uint64_t value = 0;
  for (size_t i = end; i > start; --i) value = (value << 8) | dataAttribute[i - 1];
  return static_cast<int64_t>(value);
}

QString SizeText(int64_t size) {
  int64_t k = size / 1024;
  if (k == 0) k = 1;
  return QString::number(k) + QStringLiteral(" KB");
}

}  // namespace tovrin
