// tovrin-cli scan VOLUME: one tab-separated line per deleted file on stdout
// (after a header line), the volume summary and the end message on stderr.
// The rows are printed once the walk has ended: their state and path are
// known only then.

#include <unistd.h>

#include <QByteArray>
#include <chrono>
#include <cstdio>

#include "cli/Commands.h"
#include "scan/RowTexts.h"
#include "scan/ScanFlags.h"
#include "scan/uScanThread.h"

namespace tovrin {

namespace {

// A terminal has no window: rows go to stdout when the walk has ended, the
// labels and the end message to stderr, the progress bar to stderr when it is
// a terminal.
class TerminalScanWindow : public ScanWindow {
 public:
  TerminalScanWindow() : progressShown_(isatty(STDERR_FILENO) == 1) {}

  void SetCaption(ScanLabel, const QString& text) override { Line(text); }
  void SetDiskInfo(const TDISK_INFORMATION&, const std::string&) override {}
  // The walk is about to begin: the header of the rows.
  void ClearRows() override {
    std::fputs(
        "record\tlocation\tname\textension\tsize\tbytes\tcreated\tmodified\tpath\tstate\t"
        "clusters\tlost_clusters\tnow_in\n",
        stdout);
  }
  void AppendRows(std::vector<TResultRow>&& rows) override {
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
  }
  // The walk has ended: every row, in walk order, with its details.
  void SetRowDetails(std::vector<TRowDetails>&& details) override {
    auto next = details.begin();
    QByteArray out;
    out.reserve(static_cast<qsizetype>(rows_.size()) * 128);
    for (TResultRow& row : rows_) {
      // Both come in record order.
      while (next != details.end() && next->record < row.record) ++next;
      if (next != details.end() && next->record == row.record) ApplyDetails(row, *next);
      out += QByteArray::number(static_cast<qulonglong>(row.record));
      out += '\t';
      out += row.caption.toLatin1();
      out += '\t';
      AppendField(out, row.name);
      out += '\t';
      AppendField(out, row.ext);
      out += '\t';
      out += row.size.toLatin1();
      out += '\t';
      out += QByteArray::number(static_cast<qlonglong>(row.bytes));
      out += '\t';
      out += row.created.toUtf8();
      out += '\t';
      out += row.modified.toUtf8();
      out += '\t';
      if (row.detailed) AppendField(out, OriginalPathOf(row));
      out += '\t';
      out += StateWord(StateOf(row));
      out += '\t';
      out += QByteArray::number(static_cast<qulonglong>(row.clusters));
      out += '\t';
      out += QByteArray::number(static_cast<qulonglong>(row.lostClusters));
      out += '\t';
      AppendField(out, row.nowIn);
      out += '\n';
      if (out.size() > (qsizetype{1} << 20)) {
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        out.clear();
      }
    }
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    printed_ = static_cast<int64_t>(rows_.size());
    rows_ = {};
  }
  int64_t RowCount() override { return printed_ + static_cast<int64_t>(rows_.size()); }
  void SetProgressRange(int64_t maximum) override { progressMax_ = maximum; }
  void SetProgressPosition(int64_t position) override {
    if (!progressShown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (position != progressMax_ && now - drawnAt_ < std::chrono::milliseconds(100)) return;
    drawnAt_ = now;
    const int percent = progressMax_ > 0 ? static_cast<int>(position * 100 / progressMax_) : 100;
    std::fprintf(stderr, "\r%lld / %lld records (%d%%)", static_cast<long long>(position),
                 static_cast<long long>(progressMax_), percent);
    progressLine_ = true;
  }
  void SetScanButtonCaption(const QString&) override {}
  void SetButtonEnabled(ScanButton, bool) override {}
  void ShowMessage(const QString& text) override {
    std::fflush(stdout);
    Line(QStringLiteral("已删除数量：") + QString::number(RowCount()));
    Line(text);
  }

 private:
  // Tabs and line ends would break the line a name stands in; a backslash is
  // doubled so that the escapes read back unambiguously.
  static void AppendField(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    if (!utf8.contains('\t') && !utf8.contains('\n') && !utf8.contains('\r') &&
        !utf8.contains('\\')) {
      out += utf8;
      return;
    }
    for (const char c : utf8) {
      switch (c) {
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          out += c;
      }
    }
  }

  void Line(const QString& text) {
    if (progressLine_) std::fputc('\n', stderr);
    progressLine_ = false;
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
  }

  bool progressShown_;
  bool progressLine_ = false;
  int64_t progressMax_ = 0;
  std::vector<TResultRow> rows_;  // held until the walk ends
  int64_t printed_ = 0;
  std::chrono::steady_clock::time_point drawnAt_{};
};

}  // namespace

}  // namespace tovrin

namespace tovrin::cli {

int RunScan(Arguments args) {
  if (args.size() != 1) {
    PrintError("usage: tovrin-cli scan VOLUME");
    return kUsage;
  }
  static char stdoutBuffer[1 << 16];
  std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
  StopScan = false;
  TerminalScanWindow window;
  TScanThread scan(args[0], window);
  const ScanResult result = scan.Execute();
  std::fflush(stdout);
  if (result.outcome != ScanOutcome::Walked) {
    PrintError(result.detail);
    return kFailed;
  }
  return 0;
}

}  // namespace tovrin::cli
