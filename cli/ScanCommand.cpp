// tovrin-cli scan VOLUME: one tab-separated line per deleted file on stdout
// (after a header line), the volume summary and the count on stderr.

#include <unistd.h>

#include <QByteArray>
#include <chrono>
#include <cstdio>

#include "cli/Commands.h"
#include "scan/ScanFlags.h"
#include "scan/uScanThread.h"

namespace tovrin {

namespace {

// A terminal has no window: rows go to stdout as they come, the labels to
// stderr once the walk begins (a volume that cannot be walked gets its one
// error line alone), the progress bar to stderr when it is a terminal. The
// window's message boxes have no place here.
class TerminalScanWindow : public ScanWindow {
 public:
  TerminalScanWindow() : progressShown_(isatty(STDERR_FILENO) == 1) {}

  void SetCaption(ScanLabel, const QString& text) override { summary_.push_back(text); }
  void SetDiskInfo(const TDISK_INFORMATION&, const VolumeSource&) override {}
  // The walk is about to begin: the summary, and the header of the rows.
  void ClearRows() override {
    for (const QString& line : summary_) Line(line);
    summary_.clear();
    std::fputs("record\tlocation\tname\textension\tsize\tbytes\tcreated\tmodified\n", stdout);
  }
  void AppendRows(std::vector<TResultRow>&& rows) override {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(rows.size()) * 96);
    for (const TResultRow& row : rows) {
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
      out += '\n';
    }
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    rows_ += static_cast<int64_t>(rows.size());
  }
  int64_t RowCount() override { return rows_; }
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
  void ShowMessage(const QString&) override {}

  // A line on stderr, after the rows written so far.
  void Line(const QString& text) {
    std::fflush(stdout);
    if (progressLine_) std::fputc('\n', stderr);
    progressLine_ = false;
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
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

  bool progressShown_;
  bool progressLine_ = false;
  int64_t progressMax_ = 0;
  int64_t rows_ = 0;
  std::vector<QString> summary_;
  std::chrono::steady_clock::time_point drawnAt_{};
};

}  // namespace

}  // namespace tovrin

namespace tovrin::cli {

int RunScan(Arguments args) {
  const std::string usageLine = "usage: tovrin-cli scan VOLUME [--partition N]";
  VolumeOptions options;
  std::vector<std::string> rest;
  std::string wrong;
  if (!TakeVolumeOptions(args, false, options, rest, wrong)) {
    PrintError(wrong);
    return kUsage;
  }
  if (RefuseOptions(rest, usageLine)) return kUsage;
  if (rest.size() != 1) {
    PrintError(usageLine);
    return kUsage;
  }
  const std::optional<VolumeSource> volume = ResolveVolume(rest[0], options.partition);
  if (!volume) return kFailed;
  static char stdoutBuffer[1 << 16];
  std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
  StopScan = false;
  TerminalScanWindow window;
  TScanThread scan(*volume, window);
  const ScanResult result = scan.Execute();
  std::fflush(stdout);
  if (result.outcome != ScanOutcome::Walked) {
    PrintError(result.detail);
    return kFailed;
  }
  window.Line(QStringLiteral("found %1 deleted files").arg(result.rowsReported));
  return std::fflush(stdout) == 0 ? 0 : kFailed;
}

}  // namespace tovrin::cli
