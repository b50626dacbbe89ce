// The texts of a result row, in the zone Asia/Shanghai (UTC+8, no daylight
// saving) and the de_DE locale (short date dd.MM.yy, long time HH:mm:ss t).

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cstdint>
#include <ctime>
#include <vector>

#include "ntfs/BootSector.h"
#include "scan/RowTexts.h"

namespace tovrin {
namespace {

// Before anything asks Qt for the system locale or zone.
const bool kZoneAndLocaleSet = [] {
  // Both variables are set in a static initializer, so they are in place before any test asks Qt
  // or the C library for the local zone or locale.
  qputenv("TZ", "Asia/Shanghai");
  qputenv("LC_ALL", "de_DE.UTF-8");
  // tzset makes the C library read TZ again; without it, local-time conversions could keep
  // whatever zone was read before the variable changed.
  tzset();
  return true;
}();

// Builds a Windows FILETIME (100-ns ticks since 1601-01-01 UTC) from a UTC calendar time.
// extraTicks adds sub-millisecond ticks, so tests can check that they are dropped.
uint64_t FileTimeOfUtc(int y, int mo, int d, int h, int mi, int s, int ms, int extraTicks = 0) {
  const QDateTime utc(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
  // 11644473600000 is the number of milliseconds from 1601-01-01 to 1970-01-01, and the product
  // with 10000 turns milliseconds into ticks. For example, 1970-01-01 00:00 UTC gives
  // 116444736000000000.
  return static_cast<uint64_t>(utc.toMSecsSinceEpoch() + 11644473600000LL) * 10000 +
         static_cast<uint64_t>(extraTicks);
}

// Sizes are divided by 1024 and truncated, and any result of 0 shows as 1. For example, 5000000 /
// 1024 = 4882.8 gives "4882 KB", and INT64_MAX / 1024 truncates to 9007199254740991. Negative
// sizes keep their sign: -1 shows as "1 KB" and -2048 as "-2 KB".
TEST(SizeText, KilobytesTruncatedAndNeverZero) {
  const struct {
    int64_t size;
    const char* text;
  } cases[] = {
      {0, "1 KB"},
      {1, "1 KB"},
      {1023, "1 KB"},
      {1024, "1 KB"},
      {2047, "1 KB"},
      {2048, "2 KB"},
      {10485760, "10240 KB"},
      {5000000, "4882 KB"},
      {-1, "1 KB"},
      {-2048, "-2 KB"},
      {INT64_MAX, "9007199254740991 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.size), QString::fromUtf8(c.text)) << c.size;
}

// The extension starts at the last dot and runs to the end. A backslash or colon after that dot
// means there is no extension, as in "a.b\\c" and "stream.txt:x". A leading dot counts, so
// ".profile" is its own extension, and a trailing dot gives ".".
TEST(ExtensionOf, FromTheLastDot) {
  const struct {
    const char* name;
    const char* ext;
  } cases[] = {
      {"report.final.docx", ".docx"},
      {"README", ""},
      {".profile", ".profile"},
      {"trailing.", "."},
      {"a.b\\c", ""},
      {"stream.txt:x", ""},
      {"说明.txt", ".txt"},
      {"照片.日落", ".日落"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtensionOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.ext)) << c.name;
}

// The walk's shared texts are the plain functions' texts, row after row,
// whether a row repeats the one before or not.
TEST(RowTextMaker, SameTextsAsEachRowAlone) {
  // Rows repeat offset 0x10 and mix cases, including the largest offset and size. A maker that
  // reuses the previous row's texts must still match the plain functions on every row.
  const struct {
    uint64_t offset;
    const char* name;
    int64_t size;
  } rows[] = {
      {0, "a.txt", 0},           {0xF, "b.txt", 1023},
      {0x10, "c.TXT", 1024},     {0x10, "d", 2048},
      {0xD528000, "e.dat", 416}, {0xD529400, "f.dat", 54},
      {0xABCDEF01234, ".x", -1}, {UINT64_MAX, "说明.日落", INT64_MAX},
      {0x400, "g.b\\c", 4096},
  };
  // One maker is used for all rows, so any state it carries from one row to the next is tested.
  RowTextMaker maker;
  for (const auto& r : rows) {
    const QString name = QString::fromUtf8(r.name);
    EXPECT_EQ(maker.Location(r.offset),
              QString::fromStdString(LocationText(static_cast<int64_t>(r.offset))))
        << r.offset;
    EXPECT_EQ(maker.Extension(name), ExtensionOf(name)) << r.name;
    EXPECT_EQ(maker.Size(r.size), SizeText(r.size)) << r.size;
  }
}

// Builds a zeroed attribute of the given length with chosen bytes set.
std::vector<uint8_t> Attribute(size_t length,
                               std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  std::vector<uint8_t> a(length, 0);
  // at() throws on a position past the length, so a mistake in a case fails the test instead of
  // writing past the buffer.
  for (auto [at, value] : bytes) a.at(at) = value;
  return a;
}

// A nonzero byte 8 selects the 8-byte field at 48; otherwise the 4-byte field at 16 is read. Bytes
// past the attribute's end count as zero. For example, 0x00, 0x10 at 48 and 49 give 0x1000 = 4096.
// With flag 2 the field at 80 counts only its first eight bytes, so 0xAA at 88 and 0xBB at 91
// leave 1.
TEST(DataSizeOf, TheSizeFieldCutWhereTheAttributeEnds) {
  const struct {
    const char* what;
    std::vector<uint8_t> attribute;
    int64_t size;
  } cases[] = {
      {"resident ValueLength", Attribute(24, {{16, 0x2C}, {17, 0x01}}), 300},
      {"resident, top byte set, four bytes only",
       Attribute(24, {{16, 0xFF}, {17, 0xFF}, {18, 0xFF}, {19, 0xFF}}), 4294967295LL},
      {"non-resident RealSize", Attribute(72, {{8, 1}, {48, 0x40}, {49, 0x4B}, {50, 0x4C}}),
       5000000},
      {"non-resident, eight bytes top bit set",
       Attribute(64, {{8, 1},
                      {48, 0xFE},
                      {49, 0xFF},
                      {50, 0xFF},
                      {51, 0xFF},
                      {52, 0xFF},
                      {53, 0xFF},
                      {54, 0xFF},
                      {55, 0xFF}}),
       -2},
      {"non-resident cut after two bytes of RealSize",
       Attribute(50, {{8, 1}, {48, 0x00}, {49, 0x10}}), 4096},
      {"resident cut after one byte", Attribute(17, {{16, 0x05}}), 5},
      {"no flag byte", Attribute(8, {}), 0},
      {"size field starts past the end", Attribute(40, {{8, 1}}), 0},
      {"flag 2: twelve bytes from 80, only the first eight count",
       Attribute(96, {{8, 2}, {80, 0x01}, {88, 0xAA}, {91, 0xBB}}), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(DataSizeOf(c.attribute), c.size) << c.what;
}

// Lays the name out as UTF-16LE from byte 90, puts the declared length in characters at byte 88,
// and then cuts the buffer to cutTo bytes.
std::vector<uint8_t> FileNameAttribute(std::u16string name, uint8_t declaredLength, size_t cutTo) {
  std::vector<uint8_t> a(90 + name.size() * 2, 0);
  a[88] = declaredLength;
  a[89] = 1;
  for (size_t i = 0; i < name.size(); ++i) {
    a[90 + 2 * i] = static_cast<uint8_t>(name[i] & 0xFF);
    a[91 + 2 * i] = static_cast<uint8_t>(name[i] >> 8);
  }
  // Cutting to 90 + 7 keeps three whole code units of "abcdef" plus one stray byte. The expected
  // name is "abc".
  a.resize(std::min(a.size(), cutTo));
  return a;
}

TEST(FileNameOf, AsRecordedAndCutAtTheAttributesEnd) {
  EXPECT_EQ(FileNameOf(FileNameAttribute(u"假期照片.jpg", 8, 1000)),
            QString::fromUtf8("假期照片.jpg"));
  // The declared length is 6, but only 7 name bytes remain, so the name is cut to the three whole
  // characters.
  EXPECT_EQ(FileNameOf(FileNameAttribute(u"abcdef", 6, 90 + 7)), QStringLiteral("abc"));
  // A declared length of 200 with only 3 characters recorded yields those 3, not 200.
  EXPECT_EQ(FileNameOf(FileNameAttribute(u"abc", 200, 1000)), QStringLiteral("abc"));
  EXPECT_EQ(FileNameOf(FileNameAttribute(u"abc", 0, 1000)), QString());
  // A 60-byte buffer ends before the length byte at 88, so there is no name.
  EXPECT_EQ(FileNameOf(FileNameAttribute(u"", 5, 60)), QString());
  const QString lone = FileNameOf(FileNameAttribute(u"a\xD800z", 3, 1000));
  ASSERT_EQ(lone.size(), 3);
  EXPECT_EQ(lone[1].unicode(), 0xD800);  // an unpaired surrogate is kept
}

// The 't' field is removed together with its separating space, wherever it stands. Text inside
// quotes such as 'at' is left alone.
TEST(WithoutTimeZoneField, DropsOnlyTheUnquotedZone) {
  EXPECT_EQ(WithoutTimeZoneField("HH:mm:ss t"), "HH:mm:ss");
  EXPECT_EQ(WithoutTimeZoneField("t HH:mm:ss"), "HH:mm:ss");
  EXPECT_EQ(WithoutTimeZoneField("h:mm:ss AP t"), "h:mm:ss AP");
  EXPECT_EQ(WithoutTimeZoneField("HH 'at' mm"), "HH 'at' mm");
}

// In UTC+8, 16:00 UTC on 29 Feb is local midnight on 1 Mar, which shows the date alone. 9999 extra
// ticks stay under one millisecond (10000 ticks), so that value still counts as midnight.
// 9999-12-31 20:00 UTC is 04:00 on 10000-01-01 local time, which has no text.
TEST(TimeText, LocalDateAndTimeToTheMillisecond) {
  TimeTextFormatter times;  // de_DE, Asia/Shanghai (UTC+8, no daylight saving)
  const struct {
    const char* what;
    uint64_t fileTime;
    const char* text;
  } cases[] = {
      {"afternoon", FileTimeOfUtc(2024, 3, 1, 6, 30, 15, 0), "01.03.24 14:30:15"},
      {"local midnight shows the date alone", FileTimeOfUtc(2024, 2, 29, 16, 0, 0, 0), "01.03.24"},
      {"a millisecond past midnight", FileTimeOfUtc(2024, 2, 29, 16, 0, 0, 1), "01.03.24 00:00:00"},
      {"ticks below a millisecond are dropped", FileTimeOfUtc(2024, 2, 29, 16, 0, 0, 0, 9999),
       "01.03.24"},
      {"the UTC day before", FileTimeOfUtc(2023, 12, 31, 20, 0, 0, 0), "01.01.24 04:00:00"},
      {"year 9999 still has a calendar form", FileTimeOfUtc(9999, 12, 31, 10, 0, 0, 0),
       "31.12.99 18:00:00"},
      {"beyond 9999 local has none", FileTimeOfUtc(9999, 12, 31, 20, 0, 0, 0), ""},
      {"the largest value has none", UINT64_MAX, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(times.Text(c.fileTime), QString::fromUtf8(c.text)) << c.what;
}

// Both afternoon and midnight are checked for each locale, so the date-only rule is tested with
// each locale's date form.
TEST(TimeText, TheCLocaleShowsIsoDates) {
  // English month names ("1 Mar 2024") would stand in a Chinese window.
  const uint64_t afternoon = FileTimeOfUtc(2024, 3, 1, 6, 30, 15, 0);
  const uint64_t midnight = FileTimeOfUtc(2024, 2, 29, 16, 0, 0, 0);
  const struct {
    const char* what;
    QLocale locale;
    const char* afternoon;
    const char* midnight;
  } cases[] = {
      {"C", QLocale::c(), "2024-03-01 14:30:15", "2024-03-01"},
      {"POSIX", QLocale(QStringLiteral("POSIX")), "2024-03-01 14:30:15", "2024-03-01"},
      {"a real locale keeps its own", QLocale(QLocale::Chinese, QLocale::China),
       "2024/3/1 14:30:15", "2024/3/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TimeTextFormatter times(c.locale);
    EXPECT_EQ(times.Text(afternoon).toStdString(), c.afternoon);
    EXPECT_EQ(times.Text(midnight).toStdString(), c.midnight);
  }
}

// Checks the fast formatter against a full per-value conversion while Europe/Berlin's offsets
// change. Each case walks three hours from a start point.
TEST(TimeText, SameAsTheFullConversionAcrossZoneChanges) {
  qputenv("TZ", "Europe/Berlin");
  tzset();
  // The locale comes from LC_ALL, which was set to de_DE before any test ran.
  const QLocale locale = QLocale::system();
  const QString timeFormat = WithoutTimeZoneField(locale.timeFormat(QLocale::LongFormat));
  auto reference = [&](uint64_t t) {
    const QDateTime local = FileTimeToLocalDateTime(t);
    const QString date = locale.toString(local.date(), QLocale::ShortFormat);
    return local.time() == QTime(0, 0) ? date
                                       : date + u' ' + locale.toString(local.time(), timeFormat);
  };
  TimeTextFormatter times(locale);
  // Summer time starts and ends; Berlin's local mean time ended at 23:06:32 UTC.
  const uint64_t starts[] = {FileTimeOfUtc(2024, 3, 31, 0, 0, 0, 0),
                             FileTimeOfUtc(2024, 10, 27, 0, 0, 0, 0),
                             FileTimeOfUtc(1893, 3, 31, 22, 0, 0, 0)};
  // A step of 421 seconds plus 12345 ticks moves the time of day, second and sub-millisecond part
  // on every step, so no fixed pattern of values is sampled.
  const uint64_t sevenMinutesAndABit = (7 * 60 + 1) * 10000000ULL + 12345;
  for (uint64_t start : starts) {
    for (uint64_t t = start; t < start + 3 * 3600 * 10000000ULL; t += sevenMinutesAndABit)
      ASSERT_EQ(times.Text(t), reference(t)) << t;
  }
  // Local midnight in summer time.
  EXPECT_EQ(times.Text(FileTimeOfUtc(2024, 7, 1, 22, 0, 0, 0)), QStringLiteral("02.07.24"));
  // Puts the zone back to Asia/Shanghai for the tests that follow in the same process.
  qputenv("TZ", "Asia/Shanghai");
  tzset();
}

// 123 ms survives the conversion and the 5 extra ticks are dropped; UINT64_MAX converts to an
// invalid QDateTime.
TEST(FileTimeToLocalDateTime, HoldsTheMillisecondInLocalTime) {
  const QDateTime local = FileTimeToLocalDateTime(FileTimeOfUtc(2024, 3, 1, 6, 30, 15, 123, 5));
  ASSERT_TRUE(local.isValid());
  EXPECT_EQ(local.date(), QDate(2024, 3, 1));
  EXPECT_EQ(local.time(), QTime(14, 30, 15, 123));
  EXPECT_FALSE(FileTimeToLocalDateTime(UINT64_MAX).isValid());
}

}  // namespace
}  // namespace tovrin
