/*
 * Turns chosen rows of the result list into CSV or TSV bytes for a file. ExportFormatOf picks the
 * format from the file name. ExportRows writes a header and then one line per row, and passes each
 * text field through CsvField or TsvField. Both first defuse a leading formula character, then
 * quote or escape.
 */
#include "ui/ListExport.h"

namespace tovrin {

namespace {

// A leading tab or carriage return counts as well as =, +, - and @.
bool LooksLikeAFormula(const QString& field) {
  return !field.isEmpty() && (field[0] == u'=' || field[0] == u'+' || field[0] == u'-' ||
                              field[0] == u'@' || field[0] == u'\t' || field[0] == u'\r');
}

QString CsvField(QString field) {
  if (LooksLikeAFormula(field)) field.prepend(u'\'');
  // Quotes only when needed, so a"b becomes "a""b". Leading or trailing spaces are quoted so that
  // a reader keeps them.
  if (field.contains(u',') || field.contains(u'"') || field.contains(u'\n') ||
      field.contains(u'\r') || field.startsWith(u' ') || field.endsWith(u' ')) {
    field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + field + u'"';
  }
  return field;
}

QString TsvField(QString field) {
  if (LooksLikeAFormula(field)) field.prepend(u'\'');
  QString out;
  out.reserve(field.size());
  // Control characters become two-character escapes and a backslash is doubled, so one line holds
  // one row and fields split only on real tabs.
  for (const QChar c : field) {
    switch (c.unicode()) {
      case u'\t':
        out += QStringLiteral("\\t");
        break;
      case u'\n':
        out += QStringLiteral("\\n");
        break;
      case u'\r':
        out += QStringLiteral("\\r");
        break;
      case u'\\':
        out += QStringLiteral("\\\\");
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

ExportFormat ExportFormatOf(const QString& path) {
  const QString lower = path.toLower();
  // The match ignores case, so "List.TXT" is TSV.
  for (const char* suffix : {".tsv", ".tab", ".txt"})
    if (lower.endsWith(QLatin1String(suffix))) return ExportFormat::Tsv;
  return ExportFormat::Csv;
}

QByteArray ExportRows(const ResultListModel& items, std::span<const int> rows,
                      ExportFormat format) {
  const bool csv = format == ExportFormat::Csv;
  const QChar separator = csv ? u',' : u'\t';
  const QString end = csv ? QStringLiteral("\r\n") : QStringLiteral("\n");
  const auto field = [csv](const QString& text) { return csv ? CsvField(text) : TsvField(text); };
  QString text;
  // A byte order mark goes first, for CSV only.
  if (csv) text += QChar(0xFEFF);
  for (int c = 0; c < ResultListModel::kColumnCount; ++c) {
    text += field(ResultListModel::HeaderText(c));
    text += separator;
  }
  text += field(QStringLiteral("大小（字节）")) + end;  // size (bytes)
  for (int r : rows) {
    const TResultRow& row = items.Row(r);
    for (int c = 0; c < ResultListModel::kColumnCount; ++c) {
      text += field(ResultListModel::CellText(row, c));
      text += separator;
    }
    // The size is a plain number and is written without field escaping.
    text += QString::number(row.bytes) + end;
  }
  return text.toUtf8();
}

}  // namespace tovrin
