// tovrin-cli scan VOLUME: one tab-separated line per deleted file on stdout
// (after a header line), the volume summary (in the locale's language) and
// the count on stderr. The
// rows are printed once the walk has ended: their state and path are known
// only then.

#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "cli/Commands.h"
#include "ntfs/VolumeLabel.h"
#include "scan/RowTexts.h"
#include "scan/ScanFlags.h"
#include "scan/uScanThread.h"

namespace tovrin {

namespace {

// A terminal has no window: rows go to stdout when the walk has ended, the
// labels to stderr once the walk begins (a volume that cannot be walked gets
// its one error line alone), the progress bar to stderr when it is a
// terminal. The window's message boxes have no place here.
class TerminalScanWindow : public ScanWindow {
 public:
  // summary: the volume's summary lines, asked for when the walk begins.
  explicit TerminalScanWindow(std::function<std::vector<std::string>()> summary)
      : progressShown_(isatty(STDERR_FILENO) == 1), summary_(std::move(summary)) {}

  // The window's captions are its own words: the summary is composed in the
  // user's language instead.
  void SetCaption(ScanLabel, const QString&) override {}
  void SetDiskInfo(const TDISK_INFORMATION&, const VolumeSource&) override {}
  // The walk is about to begin: the summary, and the header of the rows.
  void ClearRows() override {
    for (const std::string& line : summary_()) Line(QString::fromStdString(line));
    std::fputs(
        "record\tlocation\tname\textension\tsize\tbytes\tcreated\tmodified\tpath\tstate\t"
        "clusters\tlost_clusters\tnow_in\tunreadable_clusters\n",
        stdout);
  }
  // The rows' own columns are written out at once (and the rows let go);
  // the details are added when the walk has ended.
  void AppendRows(std::vector<TResultRow>&& rows) override {
    Writer w(text_);
    for (const TResultRow& row : rows) {
      w.Reserve(64 + Room(row.caption) + Room(row.name) + Room(row.ext) + Room(row.size) +
                Room(row.created) + Room(row.modified));
      HeldRow held;
      held.record = row.record;
      w.Decimal(row.record);
      w.Put('\t');
      w.Field(row.caption);
      w.Put('\t');
      held.nameStart = w.Size();
      w.Field(row.name);
      held.nameEnd = w.Size();
      w.Put('\t');
      w.Field(row.ext);
      w.Put('\t');
      w.Field(row.size);
      w.Put('\t');
      if (row.bytes < 0) w.Put('-');
      w.Decimal(row.bytes < 0 ? 0 - static_cast<uint64_t>(row.bytes)
                              : static_cast<uint64_t>(row.bytes));
      w.Put('\t');
      w.Field(row.created);
      w.Put('\t');
      w.Field(row.modified);
      held.end = w.Size();
      held_.push_back(held);
    }
  }
  // The walk has ended: every row, in walk order, with its details.
  void SetRowDetails(std::vector<TRowDetails>&& details) override {
    auto next = details.begin();
    QByteArray out;
    size_t start = 0;
    TResultRow row;  // the details, for the texts derived from them
    {
      Writer w(out);
      for (const HeldRow& held : held_) {
        // Both come in record order.
        while (next != details.end() && next->record < held.record) ++next;
        row.detailed = next != details.end() && next->record == held.record;
        if (row.detailed) ApplyDetails(row, *next);
        const QByteArray& folder = Converted(row.folder);
        const QByteArray& holder = Converted(row.nowIn);
        w.Reserve((held.end - start) + folder.size() + (held.nameEnd - held.nameStart) +
                  holder.size() + 80);
        w.Put(text_.constData() + start, held.end - start);
        w.Put('\t');
        if (row.detailed) {
          if (!folder.isEmpty()) {
            w.Put(folder.constData(), static_cast<size_t>(folder.size()));
            w.Put('/');
          }
          w.Put(text_.constData() + held.nameStart, held.nameEnd - held.nameStart);
        }
        w.Put('\t');
        w.Put(StateWord(StateOf(row)));
        w.Put('\t');
        w.Decimal(row.detailed ? row.clusters : 0);
        w.Put('\t');
        w.Decimal(row.detailed ? row.lostClusters : 0);
        w.Put('\t');
        if (row.detailed) w.Put(holder.constData(), static_cast<size_t>(holder.size()));
        w.Put('\t');
        w.Decimal(row.detailed ? row.unreadableClusters : 0);
        w.Put('\n');
        start = held.end;
        // Written a piece at a time into the same buffer: the whole list at
        // once would take as much fresh memory again as the rows.
        if (w.Size() >= kOutputPieceBytes) {
          w.Done();
          std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
          out.resize(0);
        }
      }
    }
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    printed_ = static_cast<int64_t>(held_.size());
    held_ = {};
    text_ = {};
    converted_.clear();
  }
  int64_t RowCount() override { return printed_ + static_cast<int64_t>(held_.size()); }
  void SetProgressRange(int64_t maximum) override { progressMax_ = maximum; }
  void SetProgressPosition(int64_t position) override {
    if (!progressShown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (position != progressMax_ && now - drawnAt_ < std::chrono::milliseconds(100)) return;
    drawnAt_ = now;
    const int percent = progressMax_ > 0 ? static_cast<int>(position * 100 / progressMax_) : 100;
    // "N / M records"
    std::fprintf(stderr, chinese_ ? "\r%lld / %lld 条记录 (%d%%)" : "\r%lld / %lld records (%d%%)",
                 static_cast<long long>(position), static_cast<long long>(progressMax_), percent);
    progressLine_ = true;
  }
  void SetScanButtonCaption(const QString&) override {}
  void SetButtonEnabled(ScanButton, bool) override {}
  void ShowMessage(const QString&) override {}
  void WarnShortImage(int64_t missingBytes) override {
    Line(QString::fromStdString("tovrin-cli: warning: " + cli::ShortImageText(missingBytes)));
  }

  // A line on stderr, after the rows written so far.
  void Line(const QString& text) {
    std::fflush(stdout);
    if (progressLine_) std::fputc('\n', stderr);
    progressLine_ = false;
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
  }

 private:
  static constexpr size_t kOutputPieceBytes = size_t{1} << 20;

  // A row's line so far, in text_ after the previous one's end.
  struct HeldRow {
    uint64_t record;
    size_t nameStart, nameEnd;  // its name, escaped, for the path
    size_t end;
  };

  // Writes into a byte array through a pointer: rows by the hundred thousand
  // cost no per-byte checks. Reserve() room for what follows first.
  class Writer {
   public:
    explicit Writer(QByteArray& out) : out_(out) {}
    ~Writer() { Done(); }
    void Reserve(size_t bytes) {
      const qsizetype need = static_cast<qsizetype>(Size() + bytes);
      if (at_ != nullptr && need <= end_) return;
      Done();
      if (out_.capacity() < need) out_.reserve(std::max(need, 2 * out_.capacity()));
      base_ = out_.size();
      out_.resize(out_.capacity());
      begin_ = at_ = out_.data() + base_;
      end_ = out_.size();
    }
    void Put(char c) { *at_++ = c; }
    void Put(const char* text) {
      while (*text) *at_++ = *text++;
    }
    void Put(const char* data, size_t n) {
      std::memcpy(at_, data, n);
      at_ += n;
    }
    void Decimal(uint64_t value) {
      char digits[20];
      size_t n = 0;
      do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
      } while (value != 0);
      while (n > 0) *at_++ = digits[--n];
    }
    // UTF-8, unpaired surrogates as U+FFFD. Tabs and line ends would break
    // the line a name stands in, a NUL the programs that read it; a
    // backslash is doubled so that the escapes read back unambiguously.
    // Needs 3 bytes of room per code unit.
    void Field(QStringView text) {
      for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) {
          if (c == '\t' || c == '\n' || c == '\r' || c == '\\' || c == 0) {
            *at_++ = '\\';
            c = c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : c == 0 ? '0' : '\\';
          }
          *at_++ = static_cast<char>(c);
          continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
          c = QChar::surrogateToUcs4(static_cast<char16_t>(c), text[++i].unicode());
        } else if (QChar::isSurrogate(c)) {
          c = 0xFFFD;
        }
        if (c < 0x800) {
          *at_++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
          *at_++ = static_cast<char>(0xE0 | (c >> 12));
          *at_++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
          *at_++ = static_cast<char>(0xF0 | (c >> 18));
          *at_++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
          *at_++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *at_++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    // Bytes in the array, what is written included.
    size_t Size() const {
      return at_ == nullptr ? static_cast<size_t>(out_.size())
                            : static_cast<size_t>(base_ + (at_ - begin_));
    }
    void Done() {
      if (at_ != nullptr) out_.resize(base_ + (at_ - begin_));
      at_ = begin_ = nullptr;
    }

   private:
    QByteArray& out_;
    char* begin_ = nullptr;
    char* at_ = nullptr;
    qsizetype end_ = 0;
    qsizetype base_ = 0;
  };

  static size_t Room(QStringView text) { return 3 * static_cast<size_t>(text.size()); }

  // A folder or holder path as a field, converted once: the rows of one
  // folder share one string.
  const QByteArray& Converted(const QString& text) {
    QByteArray& field = converted_[text.constData()];
    if (field.isEmpty() && !text.isEmpty()) {
      Writer w(field);
      w.Reserve(Room(text));
      w.Field(text);
    }
    return field;
  }

  bool progressShown_;
  bool chinese_ = cli::ChineseLocale();
  bool progressLine_ = false;
  int64_t progressMax_ = 0;
  QByteArray text_;  // the rows' own columns, held until the walk ends
  std::vector<HeldRow> held_;
  std::unordered_map<const QChar*, QByteArray> converted_;
  int64_t printed_ = 0;
  std::function<std::vector<std::string>()> summary_;
  std::chrono::steady_clock::time_point drawnAt_{};
};

}  // namespace

}  // namespace tovrin

namespace tovrin::cli {

std::string ShortImageText(int64_t missingBytes) {
  return "the image is " + std::to_string(MissingMegabytes(missingBytes)) +
         " MB shorter than its volume: the files at the volume's end cannot be restored whole";
}

std::string UnreadableRecordsText(const ScanResult& result) {
  return std::to_string(result.unreadableRecords) +
         (result.unreadableRecords == 1 ? " MFT record" : " MFT records") +
         " could not be read (bytes " + LocationText(result.firstUnreadableByte) + " to " +
         LocationText(result.lastUnreadableByte) + "): the files in them are not listed";
}

int RunScan(Arguments args) {
  int exitCode = 0;
  const std::optional<VolumeSource> volume = TakeOnlyAVolume(
      args, "usage: tovrin-cli scan VOLUME [--partition N] [--mapfile FILE]", exitCode);
  if (!volume) return exitCode;
  static char stdoutBuffer[1 << 16];
  std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);
  StopScan = false;
  const TScanThread* walking = nullptr;
  TerminalScanWindow window([&] {
    VolumeFile file(*volume);
    const BootSector boot = file.IsOpen() ? ReadBootSector(file.Handle()) : BootSector{};
    std::vector<std::string> lines =
        VolumeSummaryLines(boot, file.IsOpen() ? VolumeLabelOf(file.Handle()) : std::string());
    // Shown as the 64-bit product, as the window shows it.
    const uint64_t mftBytes =
        static_cast<uint64_t>(walking->MFTDataSpan) * walking->diskInfo.BytesPerCluster;
    for (std::string& line :
         MftSummaryLines(static_cast<int64_t>(mftBytes), walking->MFTRecordCount))
      lines.push_back(std::move(line));
    return lines;
  });
  TScanThread scan(*volume, window);
  walking = &scan;
  const ScanResult result = scan.Execute();
  std::fflush(stdout);
  if (result.outcome != ScanOutcome::Walked) {
    PrintError(result.detail);
    return kFailed;
  }
  // "Found N deleted files."
  window.Line((ChineseLocale() ? QStringLiteral("找到 %1 个已删除的文件")
                               : QStringLiteral("found %1 deleted files"))
                  .arg(result.rowsReported));
  // A list that lacks the files of records it could not read is not whole.
  if (result.unreadableRecords > 0)
    window.Line(QString::fromStdString("tovrin-cli: " + UnreadableRecordsText(result)));
  if (const std::string found = FoundUnreadableText(volume->path, result); !found.empty())
    window.Line(QString::fromStdString("tovrin-cli: " + found));
  return std::fflush(stdout) == 0 && result.unreadableRecords == 0 ? 0 : kFailed;
}

}  // namespace tovrin::cli
