/*
 * Turns the filter row's inputs into values a row can be tested against cheaply: extensions map to
 * a type group through a table built once, typed sizes become byte counts, and chosen days become
 * a half-open range of NTFS file times. FolderWithin and ModifiedBounds are the tests and bounds
 * ResultFilterModel applies per row.
 */
#include "ui/RowFilter.h"

#include <QDateTime>
#include <QHash>
#include <cmath>
#include <cstring>
#include <limits>

namespace tovrin {

namespace {

// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochFileTime = 116444736000000000;

// Milliseconds times 10000 gives 100 ns units; a day before 1601 would go negative and clamps to
// 0.
uint64_t FileTimeOfLocalMidnight(const QDate& day) {
  const int64_t ms = QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch();
  const int64_t t = ms * 10000 + kEpochFileTime;
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}

const QHash<QString, TypeGroup>& Groups() {
  // Built on the first call only; a function-local static is initialised once, even with threads.
  static const QHash<QString, TypeGroup> groups = [] {
    QHash<QString, TypeGroup> g;
    const auto add = [&g](TypeGroup group, std::initializer_list<const char*> extensions) {
      for (const char* e : extensions) g.insert(QString::fromLatin1(e), group);
    };
    add(TypeGroup::Pictures,
        {"jpg",  "jpeg", "jpe",  "jfif", "png", "gif", "bmp", "dib", "tif", "tiff", "webp",
         "heic", "heif", "avif", "ico",  "svg", "psd", "raw", "cr2", "cr3", "nef",  "arw",
         "orf",  "rw2",  "dng",  "raf",  "srw", "pcx", "tga", "emf", "wmf", "jxl",  "xcf"});
    add(TypeGroup::Documents,
        {"txt",  "text", "log",  "md",   "rtf", "doc",  "docx",  "docm",    "dot",  "dotx", "xls",
         "xlsx", "xlsm", "xlsb", "csv",  "ppt", "pptx", "pps",   "ppsx",    "pdf",  "odt",  "ods",
         "odp",  "odg",  "wps",  "et",   "dps", "wpd",  "pages", "numbers", "key",  "epub", "mobi",
         "azw3", "djvu", "xps",  "oxps", "htm", "html", "xml",   "json",    "yaml", "yml",  "ini",
         "tex",  "one",  "msg",  "eml",  "vsd", "vsdx", "pub",   "chm",     "ofd",  "caj"});
    add(TypeGroup::Audio,
        {"mp3", "wav", "wave", "flac", "aac",  "m4a", "ogg", "oga", "opus", "wma", "ape",
         "amr", "aif", "aiff", "mid",  "midi", "ac3", "dsf", "dff", "mka",  "au",  "ra"});
    add(TypeGroup::Video, {"mp4",  "m4v", "mkv",  "avi", "mov",  "qt",   "wmv", "flv", "f4v",
                           "webm", "mpg", "mpeg", "mpe", "m2ts", "mts",  "ts",  "vob", "3gp",
                           "3g2",  "rm",  "rmvb", "asf", "ogv",  "divx", "dv"});
    add(TypeGroup::Archives,
        {"zip", "rar", "7z",  "tar",  "gz",   "tgz", "bz2", "tbz", "tbz2", "xz",
         "txz", "zst", "lz",  "lzma", "lz4",  "z",   "cab", "arj", "lzh",  "iso",
         "img", "dmg", "wim", "zipx", "cpio", "rpm", "deb", "apk", "jar"});
    return g;
  }();
  return groups;
}

}  // namespace

QString TypeGroupText(TypeGroup group) {
  switch (group) {
    case TypeGroup::All:
      return QStringLiteral("全部");
    case TypeGroup::Pictures:
      return QStringLiteral("图片");
    case TypeGroup::Documents:
      return QStringLiteral("文档");
    case TypeGroup::Audio:
      return QStringLiteral("音频");
    case TypeGroup::Video:
      return QStringLiteral("视频");
    case TypeGroup::Archives:
      return QStringLiteral("压缩包");
    case TypeGroup::Other:
      return QStringLiteral("其他");
  }
  return {};
}

TypeGroup TypeGroupOfExtension(const QString& extension) {
  QStringView e(extension);
  // Only one leading dot is stripped; names longer than 8 characters skip the lookup and count as
  // Other.
  if (e.startsWith(u'.')) e = e.mid(1);
  if (e.isEmpty() || e.size() > 8) return TypeGroup::Other;
  return Groups().value(e.toString().toLower(), TypeGroup::Other);
}

std::optional<int64_t> ParseSizeText(const QString& text) {
  QString t = text.trimmed().toUpper();
  t.remove(u' ');
  if (t.isEmpty()) return std::nullopt;
  double unit = 1024;  // a bare number: KB, as the list shows sizes
  static const struct {
    const char* suffix;
    double unit;
  } kUnits[] = {{"TB", 1099511627776.0}, {"GB", 1073741824.0},   {"MB", 1048576.0},
                {"KB", 1024.0},          {"T", 1099511627776.0}, {"G", 1073741824.0},
                {"M", 1048576.0},        {"K", 1024.0},          {"B", 1.0}};
  for (const auto& u : kUnits) {
    if (t.endsWith(QLatin1String(u.suffix))) {
      t.chop(static_cast<qsizetype>(std::strlen(u.suffix)));
      unit = u.unit;
      break;
    }
  }
  bool ok = false;
  const double value = t.toDouble(&ok);
  if (!ok || !std::isfinite(value) || value < 0) return std::nullopt;
  // "1.5M" gives 1.5 × 1048576 = 1572864 bytes; a bare "10" gives 10240.
  const double bytes = std::round(value * unit);
  // Just under 2^63, so the cast to int64_t cannot overflow.
  if (bytes >= 9.2e18) return std::nullopt;
  return static_cast<int64_t>(bytes);
}

bool FolderWithin(const QString& folder, const QString& chosen) {
  if (chosen.isEmpty()) return true;
  if (!folder.startsWith(chosen)) return false;
  // Whole path segments only: "C/Data" accepts "C/Data/x" but not "C/Database", whose next
  // character is not a slash.
  return folder.size() == chosen.size() || folder.at(chosen.size()) == u'/';
}

TimeBounds ModifiedBounds(const RowFilter& filter) {
  TimeBounds bounds;
  if (filter.modifiedFrom && filter.modifiedFrom->isValid())
    bounds.first = FileTimeOfLocalMidnight(*filter.modifiedFrom);
  // The end is the midnight after the last day, so the half-open range includes that whole day.
  if (filter.modifiedTo && filter.modifiedTo->isValid())
    bounds.end = FileTimeOfLocalMidnight(filter.modifiedTo->addDays(1));
  return bounds;
}

}  // namespace tovrin
