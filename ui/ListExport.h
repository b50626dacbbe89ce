#pragma once

// The rows of the result list as a file a spreadsheet opens: CSV (UTF-8 with
// a byte order mark, which spreadsheet programs take as Chinese text) or TSV.

#include <QByteArray>
#include <QString>
#include <span>

#include "ui/ResultListModel.h"

namespace tovrin {

enum class ExportFormat { Csv, Tsv };

// TSV for a name ending in .tsv, .tab or .txt; CSV otherwise.
ExportFormat ExportFormatOf(const QString& path);

// A header line with the list's column headers and 大小（字节） (the size in
// bytes), then one line per row, in the order given. A field a spreadsheet
// would take as a formula (=, +, -, @ first) starts with an apostrophe, so
// that a crafted file name cannot run one. CSV: RFC 4180 quoting, CRLF line
// ends. TSV: tab, line ends and backslash escaped as tovrin-cli does, LF.
QByteArray ExportRows(const ResultListModel& items, std::span<const int> rows, ExportFormat format);

}  // namespace tovrin
